#include "vcs/git_call.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/outside_text.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zerv::vcs_tasks {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const auto& a : args) text += " " + a;
  return text;
}

// Nothing when the current directory cannot be read (it was removed, for one).
bool current_directory_exists() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return true;
  return errno == ERANGE;
}

std::string decode(const std::string& bytes, Decoding decoding, const char* which) {
  std::optional<std::string> text;
  switch (decoding) {
    case Decoding::utf8:
      text = platform::read_text_strict(bytes);
      break;
    case Decoding::keep_line_ends:
      text = platform::decode_utf8_strict(bytes);
      break;
    case Decoding::locale:
      text = platform::decode_text(bytes, platform::locale_encoding());
      if (text) text = platform::translate_line_ends(*text);
      break;
    case Decoding::locale_lenient:
      return platform::translate_line_ends(
          platform::decode_text_lenient(bytes, platform::locale_encoding()));
    case Decoding::raw:
      return bytes;
  }
  if (!text) {
    const std::string encoding =
        decoding == Decoding::locale ? platform::locale_encoding() : std::string("UTF-8");
    throw GitDecodeError(std::string("git's ") + which + " cannot be decoded as " + encoding);
  }
  return *text;
}

}  // namespace

GitFailure::GitFailure(const std::vector<std::string>& args, int exit_code, std::string out,
                       std::string err)
    : std::runtime_error("'" + joined(args) + "' ended with exit status " +
                         std::to_string(exit_code)),
      exit_code_(exit_code),
      out_(std::move(out)),
      err_(std::move(err)) {}

namespace {

// git's output is read by the program, never shown through a pager: a user's colour setting
// of "always" must not put escape codes into diffs, hashes or subjects. The settings are
// added through git's environment, after any the caller already passes that way, so the
// command lines stay as they are.
std::vector<std::pair<std::string, std::optional<std::string>>> plain_output_settings() {
  static constexpr const char* kColourSwitches[] = {"color.ui", "color.diff", "color.branch",
                                                    "color.status", "color.showBranch"};
  long first = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) {
    char* end = nullptr;
    first = std::strtol(count, &end, 10);
    if (end == count || *end != '\0' || first < 0 || first > 10000) first = 0;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> settings;
  long index = first;
  for (const char* key : kColourSwitches) {
    settings.emplace_back("GIT_CONFIG_KEY_" + std::to_string(index), key);
    settings.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(index), "never");
    ++index;
  }
  settings.emplace_back("GIT_CONFIG_COUNT", std::to_string(index));
  return settings;
}

}  // namespace

GitOutput git_call(const std::vector<std::string>& args, Decoding decoding) {
  if (!current_directory_exists()) {
    throw GitMissing(std::string("cannot run git: the current directory is gone (") +
                     std::strerror(errno) + ")");
  }
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessResult result;
  try {
    result = platform::run_process(argv,
                                   {.inherit_stdin = true, .environment = plain_output_settings()});
  } catch (const platform::ProgramNotFound&) {
    throw GitMissing("cannot run git: program not found");
  }
  GitOutput output;
  output.out = decode(result.out, decoding, "output");
  output.err = decoding == Decoding::raw ? platform::read_text_lossy(result.err)
                                         : decode(result.err, decoding, "error output");
  if (result.exit_code != 0) {
    throw GitFailure(args, result.exit_code, std::move(output.out), std::move(output.err));
  }
  return output;
}

lingua::Whole failure_text(const std::exception& error, bool name_missing_git) {
  if (const auto* failure = dynamic_cast<const GitFailure*>(&error)) {
    return lingua::whole(redact_url_credentials(failure->error_text()));
  }
  if (name_missing_git && dynamic_cast<const GitMissing*>(&error)) {
    return lingua::whole(std::string(GIT_NOT_FOUND_TEXT));
  }
  return lingua::whole(redact_url_credentials(error.what()));
}

std::string redact_url_credentials(std::string_view text) {
  return platform::redact_address_credentials(text);
}

std::vector<std::string> outside_own_files(std::vector<std::string> args) {
  args.insert(args.end(), {"--", ".", ":(exclude,glob)**/[.]zerv/**", ":(exclude,glob)**/[.]zerv"});
  return args;
}

std::string without_own_files_sections(std::string_view diff) {
  // A section starts at its "diff --git" (or, in a merge, "diff --cc") line, which names its
  // paths with their prefixes, quoted when git quotes them: a ".zerv" name there is led by
  // "/", a blank or a quote, and followed by "/", a blank, a quote or the line's end. The
  // summary line of a submodule ends the section before it. Other lines start with a
  // marker of their own ("+", "-", " ", "@", "index", ...), never with these words.
  const auto names_own_directory = [](std::string_view names) {
    constexpr std::string_view kName = ".zerv";
    constexpr std::string_view kBounds = "/ \"";
    for (std::size_t at = names.find(kName); at != std::string_view::npos;
         at = names.find(kName, at + 1)) {
      const std::size_t after = at + kName.size();
      if ((at == 0 || kBounds.find(names[at - 1]) != std::string_view::npos) &&
          (after == names.size() || kBounds.find(names[after]) != std::string_view::npos)) {
        return true;
      }
    }
    return false;
  };
  std::string out;
  out.reserve(diff.size());
  bool dropping = false;
  for (std::size_t start = 0; start < diff.size();) {
    std::size_t end = diff.find('\n', start);
    end = end == std::string_view::npos ? diff.size() : end + 1;
    const std::string_view line = diff.substr(start, end - start);
    if (line.starts_with("diff --git ") || line.starts_with("diff --cc ") ||
        line.starts_with("diff --combined ")) {
      std::string_view names = line.substr(line.find(' ', 5) + 1);
      while (!names.empty() && (names.back() == '\n' || names.back() == '\r')) {
        names.remove_suffix(1);
      }
      dropping = names_own_directory(names);
    } else if (line.starts_with("Submodule ")) {
      dropping = false;
    }
    if (!dropping) out.append(line);
    start = end;
  }
  return out;
}

std::string shown_diff(std::string_view diff) {
  return lingua::shown(platform::translate_line_ends(diff));
}

std::string rule(char c, std::size_t width) { return std::string(width, c); }

void print_banner(std::string_view title) {
  platform::print("\n" + rule('=', 60));
  platform::print(title);
  platform::print(rule('=', 60));
}

void pause() {
  try {
    platform::input(lingua::t("press_enter_continue"));
  } catch (const EndOfInput&) {
    // The pause only waits: the end of input ends it as Enter would. A terminal's console has
    // ended the prompt's line already; after piped input it is still open.
    if (!::isatty(0)) platform::print();
  }
}

Outcome pause_then(Outcome outcome) {
  pause();
  return outcome;
}

std::string normalise_answer(std::string_view answer) {
  return platform::to_lower(platform::strip(answer));
}

bool is_yes(std::string_view answer, bool empty_means_yes) {
  return answer == "y" || answer == "yes" || answer == "是" || (empty_means_yes && answer.empty());
}

}  // namespace zerv::vcs_tasks
