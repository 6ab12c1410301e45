/*
 * Dispatches the zerv command line through one table, kCommands, whose entries pair a one- or
 * two-word name with a usage fragment, a help line and a handler. run_cli answers help and version
 * first, checks the first word against next_words(""), runs a one-word command at once, and
 * otherwise takes the word as a group whose second word completes the name. Handlers get only the
 * arguments after the command's words, and run_command catches a lone -h/--help to print that
 * entry's usage. Unknown words get a suggestion from closest_name, which compares edit_distance
 * against a limit that grows with the typed length. Status 2 marks a usage error throughout.
 */
#include "app/commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <type_traits>

#include "ai_services/chat_gateway.h"
#include "ai_services/vector_gateway.h"
#include "app/git_commands.h"
#include "brief/brief_forge.h"
#include "comments/remark_harvest.h"
#include "comments/remark_planter.h"
#include "installer/first_launch.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "setup/setup_guide.h"
#include "spinner/spinner_kit.h"

namespace zerv::app {
namespace {

using platform::console;

// Rejects any argument with status 2, then maps the extraction's truth value to 0 or 1.
int run_comments_extract(const std::vector<std::string>& args) {
  if (!args.empty()) {
    console().write_error("zerv: 'comments extract' takes no arguments\n");
    return 2;
  }
  return remark_harvest::extract_comments() ? 0 : 1;
}

// True, after saying so, when a command that takes no arguments was given some.
bool refuses(std::string_view name, const std::vector<std::string>& args) {
  if (args.empty()) return false;
  console().write_error(fmt::format("zerv: '{}' takes no arguments\n", name));
  return true;
}

// The handler of a command that takes no arguments and runs `Action`, whose result (none,
// success or an Outcome) gives the exit status.
template <const char* Name, auto Action>
int without_arguments(const std::vector<std::string>& args) {
  // Status 2 is the usage-error status that every handler in this table uses.
  if (refuses(Name, args)) return 2;
  // Chosen at compile time: an Action that returns nothing counts as success, and any other result
  // goes to the exit_status overload of its type, bool or Outcome.
  if constexpr (std::is_void_v<decltype(Action())>) {
    Action();
    return 0;
  } else {
    return exit_status(Action());
  }
}

// Named arrays rather than literals, because a string literal cannot be a template argument of
// without_arguments. Each one must equal the name of its entry below, since refuses prints it.
constexpr char kBrief[] = "brief";
constexpr char kGitHistory[] = "git history";
constexpr char kGitCopyDiff[] = "git copy-diff";
constexpr char kGitCommit[] = "git commit";
constexpr char kGitPush[] = "git push";
constexpr char kGitReset[] = "git reset";
constexpr char kCommentsExtract[] = "comments extract";
constexpr char kCommentsInject[] = "comments inject";
constexpr char kSetup[] = "setup";
constexpr char kRecommendedConfig[] = "recommended-config";
constexpr char kFirstRun[] = "first-run";
constexpr char kDemoSpinner[] = "demo spinner";
constexpr char kDemoChat[] = "demo chat";
constexpr char kDemoEmbeddings[] = "demo embeddings";

// Saves the recommended configuration; fails (status 1) when nothing was saved.
int recommended_config(const std::vector<std::string>& args) {
  // Only exactly one argument, "--skip-test", is accepted: ["--skip-test", "x"] or ["-x"] both end
  // with status 2.
  const bool skip_test = args.size() == 1 && args[0] == "--skip-test";
  if (!args.empty() && !skip_test) {
    console().write_error("zerv: usage: zerv recommended-config [--skip-test]\n");
    return 2;
  }
  return setup_guide::apply_recommended_config(skip_test) ? 0 : 1;
}

// Returns nothing, so without_arguments reports status 0 for it.
void demo_spinner() { spinner_kit::run_demo(); }

// The order of the entries is the order of help_text and of a group's usage listing. A one-word
// name equal to a group's first word would shadow that group, because run_cli matches the one-word
// name first.
const Command kCommands[] = {
    {kBrief, "", "Turn a task or question into an enhanced prompt, answer, review or code search",
     without_arguments<kBrief, brief_forge::run_standalone>},
    {kGitHistory, "", "Page through the commit history", git_history},
    {kGitCopyDiff, "", "Copy staged, unstaged, all or one commit's changes to the clipboard",
     git_copy_diff},
    {kGitCommit, "", "Commit with an AI-written Conventional Commits message", git_commit},
    {kGitPush, "", "Push the current branch to its remote", git_push},
    {kGitReset, "", "Discard all tracked changes (hard reset to the last commit)", git_reset},
    {kCommentsExtract, "", "Extract source comments into .zerv/comments.json",
     run_comments_extract},
    {kCommentsInject, "", "Write edited comments from .zerv/comments.json back into the sources",
     without_arguments<kCommentsInject, remark_planter::inject_comments_from_files>},
    {kSetup, "", "Configure the AI service (key, base URL, model)",
     without_arguments<kSetup, setup_guide::main>},
    {kRecommendedConfig, "[--skip-test]", "Fetch, test and save the recommended configuration",
     recommended_config},
    {kFirstRun, "", "Check dependencies and start the configuration on a fresh installation",
     without_arguments<kFirstRun, first_launch::main>},
    {kDemoSpinner, "", "Show the loading animation styles",
     without_arguments<kDemoSpinner, demo_spinner>},
    // The service demonstrations end with status 1 when the service could not be used.
    {kDemoChat, "", "List models and send one chat request to the configured service",
     without_arguments<kDemoChat, chat_gateway::run_demo>},
    {kDemoEmbeddings, "", "Run the embeddings gateway self-test",
     without_arguments<kDemoEmbeddings, vector_gateway::test_vector_gateway>},
};

// Splits on single spaces: "git history" gives ["git", "history"], two spaces in a row give an
// empty word, and a trailing space gives no extra word.
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find(' ', start);
    if (end == std::string_view::npos) end = name.size();
    words.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Levenshtein distance over bytes, using one row: row[j] is the distance between a's first i bytes
// and b's first j, and diagonal keeps the previous row's value at j-1 before it is overwritten.
// For example, "comit" against "commit" gives 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Deletion, insertion, or substitution (free when the bytes are equal), whichever is
      // cheapest.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The distinct words that can follow `prefix` ("" for the first word).
std::vector<std::string> next_words(const std::string& prefix) {
  std::vector<std::string> out;
  for (const Command& c : kCommands) {
    const auto words = words_of(c.name);
    if (prefix.empty()) {
      out.push_back(words[0]);
    } else if (words.size() > 1 && words[0] == prefix) {
      out.push_back(words[1]);
    }
  }
  // Sorting and unique turn the five "git" entries into one word and leave the list in
  // alphabetical order, which the group usage line and the suggestions use.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool asks_for_help(const std::vector<std::string>& args) {
  // Only a lone flag counts as help: "git history --help x" reaches the handler unchanged.
  return args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
}

// Runs the command, or shows its usage line when its only argument asks for help.
int run_command(const Command& c, const std::vector<std::string>& args) {
  if (!asks_for_help(args)) return c.run(args);
  std::string usage(c.name);
  if (!c.arguments.empty()) usage += " " + std::string(c.arguments);
  // Help that was asked for goes to standard output with status 0.
  console().write(fmt::format("Usage: zerv {}\n  {}\n", usage, c.help));
  return 0;
}

// The prefix is put before the suggestion, so inside a group it reads as a whole command, for
// example "did you mean 'git commit'?".
int unknown(const std::string& what, const std::string& typed,
            const std::vector<std::string>& candidates, const std::string& prefix) {
  const std::string close = closest_name(typed, candidates);
  std::string message = fmt::format("zerv: unknown {} '{}'", what, lingua::shown(typed));
  if (!close.empty()) message += fmt::format(" (did you mean '{}{}'?)", prefix, close);
  message += "; see 'zerv --help'\n";
  console().write_error(message);
  return 2;
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return 0;
    case Outcome::failed:
      return 1;
    case Outcome::interrupted:
      return 130;
  }
  // Reached only by a value outside the enumerators listed above.
  return 1;
}

std::string closest_name(std::string_view typed, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = 0;
  // The limit is at least 2 and grows by one for every three typed bytes: "histroy" (7) allows 2,
  // which its distance of 2 from "history" meets, and a 12-byte word allows 4.
  const std::size_t limit = std::max<std::size_t>(2, typed.size() / 3);
  for (const auto& candidate : candidates) {
    const std::size_t d = edit_distance(typed, candidate);
    // The strict < keeps the earlier candidate on a tie, so with the sorted lists from next_words
    // the alphabetically first of the equally close names wins.
    if (d <= limit && (best.empty() || d < best_distance)) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

std::string help_text() {
  std::string text =
      "zerv - a terminal assistant for your project and an OpenAI-compatible AI service\n"
      "\n"
      "Usage: zerv <command> [arguments]\n"
      "\n"
      "Commands:\n";
  for (const Command& c : kCommands) {
    std::string left(c.name);
    if (!c.arguments.empty()) left += " " + std::string(c.arguments);
    // The 36-column left field aligns the help texts; a longer name and arguments push the help
    // text right instead of being cut.
    text += fmt::format("  {:<36}{}\n", left, c.help);
  }
  text +=
      "\n"
      "Options:\n"
      "  -h, --help                          Show this help\n"
      "  --version                           Show the version\n"
      "\n"
      "Environment: ZERV_LANG (en or zh), AI_API_KEY, AI_API_URL, AI_MODEL, DEFAULT_MODEL,\n"
      "EMBEDDING_API_KEY, EMBEDDING_API_URL, EMBEDDING_MODEL, ZERV_RECOMMENDED_CONFIG_URL.\n"
      "Settings saved by 'zerv setup' live in ~/.config/zerv/config; the environment wins.\n";
  return text;
}

int run_cli(const std::vector<std::string>& args) {
  // The bare word "help" also prints the help here, but only as the first word.
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    console().write(help_text());
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    console().write(fmt::format("zerv {}\n", ZERV_VERSION));
    return 0;
  }
  const std::string& first = args[0];
  const std::vector<std::string> firsts = next_words("");
  // A first word that starts no command is reported against all the first words.
  if (std::find(firsts.begin(), firsts.end(), first) == firsts.end()) {
    return unknown("command", first, firsts, "");
  }
  // A group word such as "git" never equals a full name, so it falls through to the group handling
  // below.
  for (const Command& c : kCommands) {
    if (c.name == first) return run_command(c, {args.begin() + 1, args.end()});
  }
  // A group of subcommands: "git history".
  const std::vector<std::string> seconds = next_words(first);
  // "zerv git" alone prints "Usage: zerv git <commit|copy-diff|history|push|reset>" and the
  // group's lines to standard error with status 2; an explicit -h or --help prints the same text
  // to standard output with status 0.
  if (args.size() < 2 || args[1] == "-h" || args[1] == "--help") {
    std::string text = fmt::format("Usage: zerv {} <{}>\n", first, fmt::join(seconds, "|"));
    for (const Command& c : kCommands) {
      if (words_of(c.name)[0] == first) text += fmt::format("  {:<36}{}\n", c.name, c.help);
    }
    if (args.size() < 2) {
      console().write_error(text);
      return 2;
    }
    console().write(text);
    return 0;
  }
  // The second word, joined with one space, must equal a two-word name exactly.
  const std::string full = first + " " + args[1];
  for (const Command& c : kCommands) {
    if (c.name == full) return run_command(c, {args.begin() + 2, args.end()});
  }
  return unknown(first + " command", args[1], seconds, first + " ");
}

}  // namespace zerv::app
