/*
 * Prints the assistant's coloured status lines and centred banners through platform::print. Each
 * status line is one print call: colour, symbol, text and a reset. print_header frames the centred
 * text between two rules, and each of its three lines opens with header colour plus bold and ends
 * with a reset.
 */
#include <string>

#include "platform/console.h"
#include "platform/text.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

constexpr std::size_t kBannerWidth = 60;

void status_line(std::string_view colour, std::string_view symbol, std::string_view text) {
  std::string line;
  line.append(colour).append(symbol).append(text).append(Colors::END);
  platform::print(line);
}

// Two separate sequences, header colour then bold, as every banner line opens them.
std::string banner_line(std::string_view text) {
  return std::string(Colors::HEADER).append(Colors::BOLD).append(text).append(Colors::END);
}

}  // namespace

void print_success(std::string_view text) { status_line(Colors::GREEN, "\u2713 ", text); }
void print_error(std::string_view text) { status_line(Colors::RED, "\u2717 ", text); }
void print_warning(std::string_view text) { status_line(Colors::YELLOW, "\u26a0 ", text); }
void print_info(std::string_view text) { status_line(Colors::CYAN, "\u2139 ", text); }

void print_header(std::string_view text) {
  // Centred by characters, not terminal cells; the odd blank goes behind.
  const std::size_t length = platform::cp_length(text);
  std::string centred(text);
  if (length < kBannerWidth) {
    // For a 10-character text, before = 25 and after = 25; for 11 characters, before = 24 and
    // after = 25. Text of 60 or more characters skips this branch and prints as it is, since the
    // unsigned subtraction would wrap.
    const std::size_t before = (kBannerWidth - length) / 2;
    const std::size_t after = kBannerWidth - length - before;
    centred = std::string(before, ' ') + centred + std::string(after, ' ');
  }
  platform::print("\n" + banner_line(BANNER_RULE));
  platform::print(banner_line(centred));
  platform::print(banner_line(BANNER_RULE) + "\n");
}

}  // namespace zerv::setup_guide
