// credential_veil: the reversible character substitution that veils an API key.
//
//   obfuscate_key("sk-abc")   -> "sk-" followed by the substituted "abc"
//   deobfuscate_key(veiled)   -> "sk-abc"
//
// The vendor prefix stays in the clear; every later character of the 64-character table
// alphabet (digits, capital and small letters, "_" and "-") is replaced through a fixed
// permutation, every other character passes unchanged. A text that does not begin with
// the prefix comes back unchanged. No key of its own is involved: the table alone turns a
// key into its veiled form and back, so this hides a key from a casual glance, nothing more.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zerv::credential_veil {

// The prefix with which the chat vendor's secret keys begin.
inline constexpr std::string_view VENDOR_PREFIX = "sk-";

struct CharPair {
  char from;
  char to;
};
using CharTable = std::array<CharPair, 64>;

// The forward table, a permutation of the table alphabet, and its reverse.
extern const CharTable OBFUSCATION_MAP;
extern const CharTable DEOBFUSCATION_MAP;

std::string obfuscate_key(std::string_view key);
std::string deobfuscate_key(std::string_view obfuscated_key);

}  // namespace zerv::credential_veil
