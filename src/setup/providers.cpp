#include <string>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/text.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

using lingua::t;

constexpr std::string_view kIndent = "     ";

// How a section's text becomes body lines: cut at every newline, or one line as it is.
enum class Body { split, whole };

// A provider's sections after the endpoint read the texts "<prefix>_features",
// "<prefix>_pricing", "<prefix>_context", "<prefix>_models" and "<prefix>_note"; features and
// pricing hold one item per line, the note is one line, context and models differ.
struct Provider {
  std::string_view number;
  std::string_view title_key;
  std::string_view description_key;
  std::string_view endpoint;
  std::string_view prefix;
  Body context;
  Body models;
};

const Provider kProviders[] = {
    {"1. ", "openai_official_label", "openai_description", DEFAULT_API_URL, "openai", Body::whole,
     Body::split},
    {"2. ", "azure_openai_label", "azure_description",
     "https://{your-resource-name}.openai.azure.com", "azure", Body::whole, Body::whole},
    {"3. ", "anthropic_claude", "claude_description", "https://api.anthropic.com", "claude",
     Body::whole, Body::split},
    {"4. ", "google_gemini", "gemini_description",
     "https://generativelanguage.googleapis.com/v1beta", "gemini", Body::split, Body::split},
};

std::string coloured(std::string_view colour, std::string_view text) {
  return std::string(colour).append(text).append(Colors::END);
}

void rule() { platform::print("\n" + coloured(Colors::CYAN, BANNER_RULE)); }

void heading(std::string_view key) {
  // The note heading stands out from the other section headings.
  const auto colour = key == "provider_note" ? Colors::HEADER : Colors::YELLOW;
  platform::print("\n" + coloured(colour, t(key)));
}

void body(std::string_view text, Body kind) {
  if (kind == Body::whole) {
    platform::print(std::string(kIndent).append(text));
    return;
  }
  for (const std::string& piece : platform::split_lines_lf(text)) {
    platform::print(std::string(kIndent).append(piece));
  }
}

void title(std::string_view number, std::string_view key) {
  platform::print("  " + coloured(Colors::BLUE, std::string(number) + t(key)));
}

void section(std::string_view heading_key, std::string_view text, Body kind) {
  heading(heading_key);
  body(text, kind);
}

void show(const Provider& provider) {
  const auto text = [&](std::string_view what) {
    return t(std::string(provider.prefix) + "_" + std::string(what));
  };
  rule();
  title(provider.number, provider.title_key);
  platform::print("  " + coloured(Colors::GREEN, t(provider.description_key)));
  section("provider_endpoint", provider.endpoint, Body::whole);
  section("provider_features", text("features"), Body::split);
  section("provider_pricing", text("pricing"), Body::split);
  section("provider_context", text("context"), provider.context);
  section("provider_models", text("models"), provider.models);
  section("provider_note", text("note"), Body::whole);
}

// The last entry names no provider: no description, no address.
void show_others() {
  rule();
  title("5. ", "other_third_party_apis");
  section("provider_endpoint", t("refer_provider_docs_note"), Body::whole);
  section("provider_note", t("refer_provider_docs_note"), Body::whole);
}

}  // namespace

void show_common_providers() {
  platform::print("\n" + coloured(Colors::BOLD, t("detailed_provider_info")));
  for (const Provider& provider : kProviders) show(provider);
  show_others();
  platform::print("\n" + coloured(Colors::CYAN, BANNER_RULE) + "\n");
}

}  // namespace zerv::setup_guide
