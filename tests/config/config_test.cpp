/*
 * Tests the Config accessors that read AI settings from the environment. Each case sets its
 * variables through a ScopedEnv, which restores them when the case's scope ends. Model names fall
 * back to fixed defaults only when the variable is unset or empty, other values come back exactly
 * as set, and validate_ai_config needs both key and URL to be non-empty.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace zerv::config {
namespace {

using testing::ScopedEnv;
using Env = std::optional<std::string>;

TEST(Config, ModelsFallBackToTheirDefaultsWhenUnsetOrEmpty) {
  struct Case {
    Env value;
    std::string default_model, embedding_model;
  };
  const Case cases[] = {
      {std::nullopt, "gpt-3.5-turbo", "BAAI/bge-m3"},
      {"", "gpt-3.5-turbo", "BAAI/bge-m3"},
      {"my-model", "my-model", "my-model"},
      {" ", " ", " "},
  };
  for (const auto& c : cases) {
    // Both variables get the same value, so one row covers both models; the single blank is kept
    // as it is, so no trimming happens.
    ScopedEnv a("DEFAULT_MODEL", c.value), b("EMBEDDING_MODEL", c.value);
    EXPECT_EQ(Config::DEFAULT_MODEL(), c.default_model);
    EXPECT_EQ(Config::EMBEDDING_MODEL(), c.embedding_model);
  }
}

TEST(Config, ValuesAreReadAtEachUseAndKeptUnchanged) {
  ScopedEnv key("AI_API_KEY", std::nullopt), url("AI_API_URL", "  http://x  ");
  ScopedEnv ekey("EMBEDDING_API_KEY", ""), eurl("EMBEDDING_API_URL", std::nullopt);
  EXPECT_EQ(Config::AI_API_KEY(), std::nullopt);
  EXPECT_EQ(Config::AI_API_URL(), "  http://x  ");
  EXPECT_EQ(Config::EMBEDDING_API_KEY(), "");
  EXPECT_EQ(Config::EMBEDDING_API_URL(), std::nullopt);
  // Set after the first read, this shows nothing is cached: the next call sees the new value.
  ScopedEnv later("AI_API_KEY", "sk-later");
  EXPECT_EQ(Config::AI_API_KEY(), "sk-later");
}

TEST(Config, ValidateNeedsANonEmptyKeyAndUrl) {
  struct Case {
    Env key, url;
    bool valid;
  };
  // A single blank counts as a value, because validation tests for empty and not for blank.
  const Case cases[] = {
      {"sk", "http://x", true},
      {" ", " ", true},
      {std::nullopt, "http://x", false},
      {"", "http://x", false},
      {"sk", std::nullopt, false},
      {"sk", "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScopedEnv key("AI_API_KEY", c.key), url("AI_API_URL", c.url);
    EXPECT_EQ(Config::validate_ai_config(), c.valid)
        << c.key.value_or("<unset>") << " " << c.url.value_or("<unset>");
  }
}

}  // namespace
}  // namespace zerv::config
