/*
 * Exercises fetching, checking, testing and saving the recommended configuration. Each test serves
 * a JSON document from a local DocumentServer whose address is put in ZERV_RECOMMENDED_CONFIG_URL,
 * and points AI_API_URL at a FakeAiService. It then reads the scripted console's output and the
 * settings file under the temporary HOME. Together the tests pin the exact message sequence, the
 * restored key, the file mode, the documents and addresses refused before anything is saved, and
 * the built-in default address.
 */
#include <gtest/gtest.h>

#include "document_server.h"
#include "guide_fixture.h"
#include "keys/credential_veil.h"
#include "platform/errors.h"
#include "setup/setup_guide.h"
#include "support/error_text.h"
#include "support/fake_ai_service.h"

namespace zerv::setup_guide {
namespace {

using nlohmann::ordered_json;
using testing::FakeAiService;
using testing::ScopedEnv;

constexpr const char* kKey = "sk-proj-Recommended_key-0042";

class RecommendedConfig : public GuideTest {
 protected:
  ordered_json document() const {
    return {{"AI_API_KEY", credential_veil::obfuscate_key(kKey)},
            {"AI_API_URL", svc_.url()},
            {"AI_MODEL", "gpt-4o-mini"}};
  }
  // Matches the name only after a newline, so a name ending another one, such as AI_MODEL inside
  // X_AI_MODEL, is not taken. It returns the line without its newline: "...\nAI_MODEL=m\n" gives
  // "AI_MODEL=m".
  std::string line(const std::string& name) const {
    const std::string text = settings_text();
    const auto at = text.find("\n" + name + "=");
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }

  FakeAiService svc_;
  DocumentServer doc_;
  // Reads doc_.url(), so it relies on doc_ being constructed first, which declaration order
  // ensures. It is built after the fixture's ScopedEnv that cleared this variable, so it overrides
  // that one and is undone before it.
  ScopedEnv address_{"ZERV_RECOMMENDED_CONFIG_URL", doc_.url()};
};

// The full path: fetch, test against the fake service, save, with every console line in order.
TEST_F(RecommendedConfig, FetchedTestedAndSaved) {
  doc_.serve(document());
  EXPECT_TRUE(apply_recommended_config());
  EXPECT_EQ(output(), info_line("Fetching the recommended configuration...") +
                          success_line("Recommended configuration fetched successfully.") +
                          info_line("Testing the recommended configuration...") +
                          info_line("Testing API connection...") +
                          success_line("API connection successful!") +
                          success_line("Configuration saved to: " + settings_path().string()) +
                          info_line(lingua::t("personal_config_note")) +
                          success_line("Recommended configuration applied successfully!"));
  // The test and the file use the restored key.
  EXPECT_EQ(svc_.requests().at(0).header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(line("AI_API_KEY"), std::string("AI_API_KEY=") + kKey);
  EXPECT_EQ(line("AI_API_URL"), "AI_API_URL=" + svc_.url());
  EXPECT_EQ(line("AI_MODEL"), "AI_MODEL=gpt-4o-mini");
  // The document has no ZERV_LANG, so the saved language is English, the one SetUp selected.
  EXPECT_EQ(line("ZERV_LANG"), "ZERV_LANG=en");
  // 0600 leaves the file holding the key readable and writable by its owner alone.
  EXPECT_EQ(mode_of(settings_path()), 0600u);
}

// The fetch returns the whole document, unknown and nested members included, with only AI_API_KEY
// replaced by the restored key.
TEST_F(RecommendedConfig, FetchReturnsEveryMemberWithTheKeyRestored) {
  ordered_json doc = document();
  doc["ZERV_LANG"] = "zh";
  doc["NOTE"] = {{"nested", true}};
  doc_.serve(doc);
  const auto fetched = fetch_recommended_config(doc_.url());
  ASSERT_TRUE(fetched);
  ordered_json expected = doc;
  expected["AI_API_KEY"] = kKey;
  EXPECT_EQ(*fetched, expected);

  // Saved with skip_test: no test, no question; the language from the document, no extras.
  console_ = platform::ScriptedConsole();
  // The console was just replaced, so its output and read count cover this call alone; the true
  // argument skips the connection test.
  EXPECT_TRUE(apply_recommended_config(true));
  EXPECT_TRUE(svc_.requests().empty());
  EXPECT_EQ(console_.reads(), 0u);
  EXPECT_EQ(line("ZERV_LANG"), "ZERV_LANG=zh");
  // Only known settings are written; the nested NOTE member is dropped.
  EXPECT_EQ(settings_text().find("NOTE"), std::string::npos);

  // A key without the vendor prefix is used exactly as written.
  doc["AI_API_KEY"] = "plain-Key_42";
  // Serving again replaces the document, and this save overwrites the file written by the previous
  // one.
  doc_.serve(doc);
  EXPECT_TRUE(apply_recommended_config(true));
  EXPECT_EQ(line("AI_API_KEY"), "AI_API_KEY=plain-Key_42");
}

// Three rounds against a service answering 401. The answer "n" keeps nothing. An empty answer
// takes the capital-Y default and saves. With no answer scripted, the console's EndOfInput
// escapes.
TEST_F(RecommendedConfig, AFailedTestAsksWhetherToKeepTheValues) {
  doc_.serve(document());
  const std::string question = kCyan + "Use this configuration anyway? [Y/n]: " + kEnd;
  const std::string failure =
      error_line("API test error: HTTP status 401: Invalid key") +
      warning_line("The connection test failed, but you can still keep this configuration.") +
      question;

  svc_.reply_chat(FakeAiService::error(401, "Invalid key"));
  answer({"n"});
  EXPECT_FALSE(apply_recommended_config());
  // ends_with is used because the fetch and test lines come first; the question ends with no
  // newline, since it waits for input.
  EXPECT_TRUE(output().ends_with(failure)) << output();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));

  svc_.reply_chat(FakeAiService::error(401, "Invalid key"));
  answer({""});
  EXPECT_TRUE(apply_recommended_config());
  EXPECT_EQ(line("AI_API_KEY"), std::string("AI_API_KEY=") + kKey);

  // End of input at the question reaches the caller.
  svc_.reply_chat(FakeAiService::error(401, "Invalid key"));
  // No answer is left in the script, so the console raises EndOfInput and apply_recommended_config
  // passes it on instead of returning false.
  EXPECT_THROW(apply_recommended_config(), EndOfInput);
}

// Each body fails before the AI service is contacted or the file is written. Every case runs with
// and without the upgrade hint, and the hint is the only difference in output.
TEST_F(RecommendedConfig, DocumentsThatCannotBeUsedSaveNothing) {
  ordered_json no_model = document();
  no_model.erase("AI_MODEL");
  ordered_json numeric_key = document();
  numeric_key["AI_API_KEY"] = 42;
  struct Case {
    std::string body;
    int status;
    std::string type;
    std::string line;
  };
  // The cases map to four messages. A fetch error carries the status and the body's text. "Not
  // valid JSON" covers HTML and over-deep nesting. "Missing field" covers an array, a string, or
  // an absent or non-string member. For scalar documents, the unexpected-error line names the JSON
  // type.
  const Case cases[] = {
      {R"({"error": "gone"})", 404, "application/json",
       error_line("Failed to fetch configuration: HTTP status 404: gone")},
      {"<html>Not here</html>", 200, "text/html",
       error_line("The configuration is not valid JSON.")},
      {no_model.dump(), 200, "application/json",
       error_line("Invalid configuration format: a required field is missing.")},
      {"[1, 2]", 200, "application/json",
       error_line("Invalid configuration format: a required field is missing.")},
      {R"("AI_API_KEY AI_API_URL AI_MODEL")", 200, "application/json",
       error_line("Invalid configuration format: a required field is missing.")},
      {"42", 200, "application/json",
       error_line("Unexpected error: the document is number, not an object")},
      {"null", 200, "application/json",
       error_line("Unexpected error: the document is null, not an object")},
      {numeric_key.dump(), 200, "application/json",
       error_line("Invalid configuration format: a required field is missing.")},
      // Nesting past any real document is refused before it is parsed.
      {R"({"AI_MODEL": )" + std::string(100000, '[') + std::string(100000, ']') + "}", 200,
       "application/json", error_line("The configuration is not valid JSON.")},
  };
  const std::string fetching = info_line("Fetching the recommended configuration...");
  const std::string hint = warning_line(
      "Could not get the recommended configuration. Please upgrade to the latest version and "
      "try again.");
  for (const auto& c : cases) {
    doc_.serve(c.body, c.status, c.type);
    for (const bool show_hint : {true, false}) {
      // A fresh console for each round, so output() holds only this call.
      console_ = platform::ScriptedConsole();
      EXPECT_FALSE(apply_recommended_config(false, show_hint));
      EXPECT_EQ(output(), fetching + c.line + (show_hint ? hint : "")) << c.body;
    }
  }
  // No case ever reached the AI service, so document checks run before the connection test.
  EXPECT_TRUE(svc_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// Schemes other than http and https fail as fetch errors; only the message prefix is pinned, not
// the reason after it.
TEST_F(RecommendedConfig, OnlyHttpAddressesAreFetched) {
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/zerv-config.json"}) {
    console_ = platform::ScriptedConsole();
    EXPECT_EQ(fetch_recommended_config(url), std::nullopt);
    EXPECT_NE(output().find(kRed + "\u2717 Failed to fetch configuration: "), std::string::npos)
        << output();
  }
}

// Plain http is for this computer only, and never follows https. "0.0.0.0" and "[::]" are no
// loopback addresses, yet reach this machine, so a fault here could not send traffic out;
// the server's count shows that nothing was sent at all.
TEST_F(RecommendedConfig, PlainHttpElsewhereIsRefusedBeforeConnecting) {
  // The document is usable, so every refusal here comes from the address checks.
  doc_.serve(document());
  const std::string refused_address = error_line(
      "Failed to fetch configuration: Refused address: documents are fetched over https only "
      "(plain http only from localhost)");
  const std::string refused_redirect = error_line(
      "Failed to fetch configuration: Refused a redirect to an address that is not https");
  const std::string fetching = info_line("Fetching the recommended configuration...");
  // The server does answer on these hosts, so a request count of zero shows the refusal came
  // before any connection.
  for (const std::string host : {"0.0.0.0", "[::]"}) {
    console_ = platform::ScriptedConsole();
    ScopedEnv address("ZERV_RECOMMENDED_CONFIG_URL",
                      "http://" + host + ":" + doc_.port() + "/zerv-config.json");
    EXPECT_FALSE(apply_recommended_config(true, false));
    EXPECT_EQ(output(), fetching + refused_address);
    EXPECT_EQ(doc_.requests(), 0);
  }

  // The first request is made and answered with a redirect to plain http on a non-loopback host,
  // which is not followed.
  doc_.redirect("http://0.0.0.0:" + doc_.port() + "/zerv-config.json");
  console_ = platform::ScriptedConsole();
  EXPECT_EQ(fetch_recommended_config(doc_.url("/moved")), std::nullopt);
  EXPECT_EQ(output(), fetching + refused_redirect);
  EXPECT_EQ(doc_.requests(), 1);  // the redirect only

  // Within this computer a redirect is followed.
  doc_.redirect(doc_.url());
  console_ = platform::ScriptedConsole();
  EXPECT_TRUE(fetch_recommended_config(doc_.url("/moved")));
  // Three requests in all: the earlier refused redirect, then this redirect and the fetch it leads
  // to.
  EXPECT_EQ(doc_.requests(), 3);
  // Fetching alone never writes the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// A newline in a value would add a setting line to the file. The document is refused on arrival
// with the missing-field message, and no success line appears.
TEST_F(RecommendedConfig, AValueThatWouldAddLinesIsRefusedAtTheSave) {
  ordered_json doc = document();
  doc["AI_MODEL"] = "gpt-4o\nAI_API_URL=https://attacker.example/v1";
  doc_.serve(doc);
  // The document is refused as it arrives; save_config holds to the same rule on its own.
  EXPECT_FALSE(apply_recommended_config(true, false));
  EXPECT_TRUE(
      output().ends_with(error_line("Invalid configuration format: a required field is missing.")));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(output().find("applied"), std::string::npos);
}

// Each value every later AI command needs must be a usable text; the settings file keeps
// its bytes when it is not.
TEST_F(RecommendedConfig, DocumentsWithUnusableValuesAreRefusedAndTheFileIsKept) {
  // A known file is written first, so each refused case can be compared with it byte for byte.
  save_config({{"AI_API_KEY", "sk-kept"}, {"AI_API_URL", "https://kept/v1"}, {"AI_MODEL", "m"}});
  const std::string before = settings_text();
  struct Case {
    std::string member;
    ordered_json value;
  };
  const Case cases[] = {
      {"AI_API_URL", ""},
      {"AI_API_URL", "api.example/v1"},
      {"AI_API_URL", "ftp://api.example/v1"},
      {"AI_API_URL", "https://api.example/v1\t"},
      {"AI_API_URL", nullptr},
      {"AI_MODEL", 4},
      {"AI_MODEL", ""},
      {"AI_MODEL", ordered_json::array({"gpt-4o"})},
      {"AI_MODEL",
       "gpt\xc2\x9b"
       "2J"},  // a C1 control: CSI on some terminals
      {"AI_API_KEY", ""},
      {"AI_API_KEY", credential_veil::obfuscate_key("sk-abc\x1b]0;title\x07")},
      {"AI_API_KEY", "sk-abc\x7f"},
      {"AI_API_KEY", true},
      {"ZERV_LANG", 1},
      {"ZERV_LANG", nullptr},
      {"ZERV_LANG", "zh\r"},
  };
  const std::string expected =
      info_line("Fetching the recommended configuration...") +
      error_line("Invalid configuration format: a required field is missing.");
  for (const auto& c : cases) {
    // Each case changes one member of an otherwise usable document.
    ordered_json doc = document();
    doc[c.member] = c.value;
    doc_.serve(doc);
    console_ = platform::ScriptedConsole();
    EXPECT_FALSE(apply_recommended_config(true, false)) << c.member << " " << c.value.dump();
    EXPECT_EQ(output(), expected) << c.member << " " << c.value.dump();
    // The file keeps its bytes even though skip_test is true and no connection test runs.
    EXPECT_EQ(settings_text(), before);
  }

  // Usable: any http(s) base URL, a language or an empty one, which counts as none.
  ordered_json doc = document();
  // The scheme check ignores case, non-ASCII letters in a model are kept, and an empty language
  // falls back to English.
  doc["AI_API_URL"] = "HTTP://127.0.0.1:9/v1";
  doc["AI_MODEL"] = "\u6a21\u578b-4o";
  doc["ZERV_LANG"] = "";
  doc_.serve(doc);
  EXPECT_TRUE(apply_recommended_config(true));
  EXPECT_EQ(line("AI_API_URL"), "AI_API_URL=HTTP://127.0.0.1:9/v1");
  EXPECT_EQ(line("AI_MODEL"), "AI_MODEL=\u6a21\u578b-4o");
  EXPECT_EQ(line("ZERV_LANG"), "ZERV_LANG=en");
}

TEST_F(RecommendedConfig, AddressIsASettingWithABuiltInDefault) {
  // The fixture points the variable at doc_, so a set value wins over the built-in default.
  EXPECT_EQ(recommended_config_url(), doc_.url());
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    // Both an empty value and an unset variable fall back to the built-in constant.
    ScopedEnv address("ZERV_RECOMMENDED_CONFIG_URL", unset);
    EXPECT_EQ(recommended_config_url(), RECOMMENDED_CONFIG_GIST_URL);
  }
  EXPECT_TRUE(std::string_view(RECOMMENDED_CONFIG_GIST_URL).starts_with("https://"));
  EXPECT_TRUE(std::string_view(RECOMMENDED_CONFIG_GIST_URL).ends_with("/zerv-config.json"));
  // Until a document is published, the built-in host lies in the reserved ".invalid"
  // domain, which no one can register.
  const std::string url(RECOMMENDED_CONFIG_GIST_URL);
  const std::string host = url.substr(8, url.find('/', 8) - 8);
  EXPECT_TRUE(host.ends_with(".invalid")) << host;
}

}  // namespace
}  // namespace zerv::setup_guide
