/*
 * Checks that a key, base URL and model reach a working chat service by sending one short chat
 * request and printing the outcome. Only a reply that parses as a JSON object with a non-empty
 * "choices" array counts as success. Any other reply, and any exception from the client or the
 * parser, prints an error line and gives false.
 */
#include <chrono>

#include "keys/credential_veil.h"
#include "localisation/lingua.h"
#include "platform/ai_client.h"
#include "platform/json.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {

bool test_api_connection(const std::string& api_key, const std::string& api_url,
                         const std::string& model) {
  using lingua::t;
  print_info(t("testing_api_connection"));
  try {
    platform::AiClient client(api_key, api_url);
    // A downloaded key arrives veiled: that form stays out of the error texts too.
    client.add_secret(credential_veil::obfuscate_key(api_key));
    const nlohmann::ordered_json request = {
        {"model", model},
        {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", t("hello")}}})},
        {"max_tokens", 10},
    };
    const std::string body = client.chat_completions(request, std::chrono::seconds(30));
    const auto reply = platform::parse_outside_json<nlohmann::ordered_json>(body);
    if (reply.is_discarded()) throw std::runtime_error("The service's reply is not JSON");
    // find is only called on an object; any other JSON value, such as an array or a number, is
    // treated as having no choices.
    const auto choices = reply.is_object() ? reply.find("choices") : reply.end();
    if (choices != reply.end() && choices->is_array() && !choices->empty()) {
      print_success(t("api_connection_successful"));
      return true;
    }
    print_error(t("api_connection_failed_http", "Unknown"));
    return false;
  } catch (const std::exception& error) {
    print_error(t("api_test_error", error.what()));
    return false;
  }
}

}  // namespace zerv::setup_guide
