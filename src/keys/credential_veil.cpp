#include "keys/credential_veil.h"

#include <algorithm>

namespace zerv::credential_veil {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";
// Whoever publishes a veiled key must veil it with this same permutation.
constexpr std::string_view kSubstitutes =
    "S08jbvVtOnGRHYPUCNe9sTrMEgWKImzDolc6xy-QXwaidk71pf3Zq_5hAF2u4LJB";

constexpr CharTable make_forward() {
  CharTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i], kSubstitutes[i]};
  return table;
}

constexpr CharTable make_reverse(const CharTable& forward) {
  CharTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {forward[i].to, forward[i].from};
  return table;
}

constexpr bool is_permutation_of_alphabet(std::string_view text) {
  if (text.size() != kAlphabet.size()) return false;
  for (char c : kAlphabet) {
    if (std::count(text.begin(), text.end(), c) != 1) return false;
  }
  return true;
}
// Both strings must hold each alphabet character exactly once, or the build fails, since otherwise
// the two tables would not undo each other.
static_assert(is_permutation_of_alphabet(kAlphabet));
static_assert(is_permutation_of_alphabet(kSubstitutes));

constexpr CharTable kForward = make_forward();
constexpr CharTable kReverse = make_reverse(kForward);

// Linear search over all 64 pairs; a byte found in none comes back as it is.
char substitute(const CharTable& table, char c) {
  for (const CharPair& pair : table) {
    if (pair.from == c) return pair.to;
  }
  return c;
}

std::string translate(std::string_view text, const CharTable& table) {
  std::string out(text);
  // For "sk-abc", translation starts at index 3, so "sk-" stays in the clear.
  if (!text.starts_with(VENDOR_PREFIX)) return out;
  // Bytes of multi-byte UTF-8 characters are never table entries, so they pass unchanged.
  for (std::size_t i = VENDOR_PREFIX.size(); i < out.size(); ++i)
    out[i] = substitute(table, out[i]);
  return out;
}

}  // namespace

const CharTable OBFUSCATION_MAP = kForward;
const CharTable DEOBFUSCATION_MAP = kReverse;

std::string obfuscate_key(std::string_view key) { return translate(key, OBFUSCATION_MAP); }

std::string deobfuscate_key(std::string_view obfuscated_key) {
  return translate(obfuscated_key, DEOBFUSCATION_MAP);
}

}  // namespace zerv::credential_veil
