/*
 * Tests the key-veiling pair. Behind an exact leading sk- prefix, each character found in a table
 * over 64 letters, digits, underscore and hyphen is swapped for its entry, one direction per
 * function, and all other bytes are kept. The checks cover three things: both columns of the table
 * are the whole alphabet, texts without the prefix pass through, and each direction undoes the
 * other.
 */
#include "keys/credential_veil.h"

#include <gtest/gtest.h>

#include <set>

namespace zerv::credential_veil {
namespace {

// Both columns of the table must hold exactly these 64 characters, so the table maps one to one.
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

TEST(CredentialVeil, TablesArePermutationsOfTheAlphabetAndUndoEachOther) {
  std::set<char> keys, values;
  for (const auto& [from, to] : OBFUSCATION_MAP) {
    keys.insert(from);
    values.insert(to);
  }
  const std::set<char> alphabet(kAlphabet.begin(), kAlphabet.end());
  EXPECT_EQ(keys, alphabet);
  EXPECT_EQ(values, alphabet);
  // Behind the prefix each character becomes its entry and comes back.
  for (const auto& [from, to] : OBFUSCATION_MAP) {
    EXPECT_EQ(obfuscate_key(std::string("sk-") + from), std::string("sk-") + to);
    EXPECT_EQ(deobfuscate_key(std::string("sk-") + to), std::string("sk-") + from);
  }
  // More than 60 of the 64 entries must change their character.
  std::size_t moved = 0;
  for (const auto& [from, to] : OBFUSCATION_MAP) moved += from != to;
  EXPECT_GT(moved, 60u) << "a table that changes nothing veils nothing";
}

TEST(CredentialVeil, OnlyTableCharactersBehindTheExactPrefixChange) {
  // Texts that come back unchanged from both operations.
  const std::string unchanged[] = {
      "", "s", "sk", "sk-", "SK-abc123", " sk-abc123", "xsk-abc123", "abc sk-def", "pk-abc",
  };
  for (const auto& text : unchanged) {
    EXPECT_EQ(obfuscate_key(text), text);
    EXPECT_EQ(deobfuscate_key(text), text);
  }

  const std::string key = "sk-a.b c+/=\xc3\xa9\n_-Z";
  const std::string veiled = obfuscate_key(key);
  ASSERT_EQ(veiled.size(), key.size());
  EXPECT_EQ(veiled.substr(0, 3), "sk-");
  // A position after the prefix changes exactly when its byte is in the alphabet, so dots, blanks,
  // plus, slash, equals, newlines and multibyte bytes stay.
  for (std::size_t i = 3; i < key.size(); ++i) {
    const bool in_table = kAlphabet.find(key[i]) != std::string::npos;
    EXPECT_EQ(veiled[i] != key[i], in_table) << "position " << i;
  }
  EXPECT_EQ(deobfuscate_key(veiled), key);
}

TEST(CredentialVeil, BothDirectionsRoundTrip) {
  const std::string texts[] = {"sk-proj-AbCdEf0123456789_xyz-QRS", "sk-" + kAlphabet,
                               "sk-\xe4\xbd\xa0\xe5\xa5\xbd-key", "plain-text-key"};
  for (const auto& text : texts) {
    EXPECT_EQ(deobfuscate_key(obfuscate_key(text)), text);
    // Undoing first and then veiling also restores each text, including the one without the
    // prefix, which both directions leave alone.
    EXPECT_EQ(obfuscate_key(deobfuscate_key(text)), text);
  }
  EXPECT_NE(obfuscate_key(texts[0]), texts[0]);
}

}  // namespace
}  // namespace zerv::credential_veil
