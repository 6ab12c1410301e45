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

struct Section {
  std::string_view heading_key;
  std::string_view body_key;
  Body body;
};

struct Provider {
  std::string_view number;
  std::string_view title_key;
  std::string_view description_key;  // empty: no description line
  std::string_view endpoint;         // empty: the endpoint section shows body text instead
  Section sections[5];               // after the endpoint section; empty keys end the list
};

const Provider kProviders[] = {
    {"1. ",
     "openai_official_label",
     "openai_description",
     DEFAULT_API_URL,
     {{"provider_features", "openai_features", Body::split},
      {"provider_pricing", "openai_pricing", Body::split},
      {"provider_context", "openai_context", Body::whole},
      {"provider_models", "openai_models", Body::split},
      {"provider_note", "openai_note", Body::whole}}},
    {"2. ",
     "azure_openai_label",
     "azure_description",
     "https://{your-resource-name}.openai.azure.com",
     {{"provider_features", "azure_features", Body::split},
      {"provider_pricing", "azure_pricing", Body::split},
      {"provider_context", "azure_context", Body::whole},
      {"provider_models", "azure_models", Body::whole},
      {"provider_note", "azure_note", Body::whole}}},
    {"3. ",
     "anthropic_claude",
     "claude_description",
     "https://api.anthropic.com",
     {{"provider_features", "claude_features", Body::split},
      {"provider_pricing", "claude_pricing", Body::split},
      {"provider_context", "claude_context", Body::whole},
      {"provider_models", "claude_models", Body::split},
      {"provider_note", "claude_note", Body::whole}}},
    {"4. ",
     "google_gemini",
     "gemini_description",
     "https://generativelanguage.googleapis.com/v1beta",
     {{"provider_features", "gemini_features", Body::split},
      {"provider_pricing", "gemini_pricing", Body::split},
      {"provider_context", "gemini_context", Body::split},
      {"provider_models", "gemini_models", Body::split},
      {"provider_note", "gemini_note", Body::whole}}},
    {"5. ",
     "other_third_party_apis",
     "",
     "",
     {{"provider_note", "refer_provider_docs_note", Body::whole}}},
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

void show(const Provider& provider) {
  rule();
  platform::print("  " +
                  coloured(Colors::BLUE, std::string(provider.number) + t(provider.title_key)));
  if (!provider.description_key.empty()) {
    platform::print("  " + coloured(Colors::GREEN, t(provider.description_key)));
  }
  heading("provider_endpoint");
  if (provider.endpoint.empty()) {
    body(t("refer_provider_docs_note"), Body::whole);
  } else {
    body(provider.endpoint, Body::whole);
  }
  for (const Section& section : provider.sections) {
    if (section.heading_key.empty()) break;
    heading(section.heading_key);
    body(t(section.body_key), section.body);
  }
}

}  // namespace

void show_common_providers() {
  platform::print("\n" + coloured(Colors::BOLD, t("detailed_provider_info")));
  for (const Provider& provider : kProviders) show(provider);
  platform::print("\n" + coloured(Colors::CYAN, BANNER_RULE) + "\n");
}

}  // namespace zerv::setup_guide
