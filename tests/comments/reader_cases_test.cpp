// Injection into the shells' files and into the languages read by the hand-written reader:
// an edit goes in only where the reader shows a comment that starts at the line's start or
// after a blank, outside every literal it knows; otherwise it is refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comments/injection_checks.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

using ReaderCase = InjectionCase;

// zsh is read by the bash grammar: what it reads as code or cannot read stays as it is.
TEST(ReaderCases, ZshFilesAreReadByTheShellGrammar) {
  const std::string heredoc =
      "cat > _cargo <<EOF\n#compdef cargo\n_cargo() { _arguments '*: :_files' }\nEOF\n";
  const std::vector<ReaderCase> cases = {
      {"a # inside a nested expansion", "a.zsh", "v=${$(nvm current)#v}\necho $v\n", "1", "v2", "",
       "line 1 is inside a parameter expansion"},
      {"glob flag (#i)", "a.zsh", "[[ $answer = (#i)y* ]] && echo yes\n", "1", "i)n* ]] && echo no",
       "", "line 1 is inside a regular expression"},
      {"glob flag (#m)", "a.zsh", "print -r -- ${text//(#m)[0-9]##/<$MATCH>}\n", "1",
       "m)[a-z]##/<$MATCH>}", "", "line 1 is inside a parameter expansion"},
      {"#compdef in a heredoc body", "a.zsh", heredoc, "2", "compdef cargo rustc", "",
       "line 2 is inside a heredoc"},
      {"a comment after the heredoc", "a.zsh", heredoc + "# Done.\n", "5", "All done.",
       heredoc + "# All done.\n"},
      {"a comment after a command", "a.zsh", "autoload -Uz compinit # completion\n", "1",
       "completion system", "autoload -Uz compinit # completion system\n"},
      {"a comment after an expansion with #", "a.zsh", "x=${y#pre} # strip\n", "1",
       "pre} # strip it", "x=${y#pre} # strip it\n"},
  };
  check_injection_cases(cases);
}

// The languages still read by the hand-written reader: only a comment it reads at the line's
// start or after a blank, outside the quotes it tracks, is rewritten.
TEST(ReaderCases, HandReadLanguagesRewriteOnlyCommentsTheReaderPlaces) {
  const std::vector<ReaderCase> cases = {
      // Where the extraction's comment starts in code, an edit that changes only the real
      // comment after it goes in.
      {"fish: a # in a word and a comment after it", "a.fish", "set x a#b # note\n", "1",
       "b # note two", "set x a#b # note two\n"},
      {"fish: a # in a string and a comment after it", "a.fish", "echo \"a # b\" # note\n", "1",
       "b\" # note two", "echo \"a # b\" # note two\n"},
      {"fish: a # in a word alone", "a.fish", "echo a#b\n", "1", "b2", "",
       "the language would read the code of that line differently"},
      {"Erlang: a comment right after code", "a.erl", "f() -> ok,% note\n  done.\n", "1",
       "note two", "", "starts right after code"},
      {"Erlang: a comment after a blank", "a.erl", "f() -> ok, % note\n  done.\n", "1", "note two",
       "f() -> ok, % note two\n  done.\n"},
      {"Erlang: a % character literal before a comment", "a.erl", "f() -> $%. % note\n", "1",
       ". % note two", "f() -> $%. % note two\n"},
      {"Scheme: a comment right after a parenthesis", "a.scm", "(display 1);note\n", "1",
       "note two", "", "starts right after code"},
      {"F#: a block comment after a blank", "a.fs", "let x = 1 (* one *)\n", "1", "uno",
       "let x = 1 (* uno *)\n"},
      {"F#: a block comment right after code", "a.fs", "let x = f(* one *) 1\n", "1", "uno", "",
       "starts right after code"},
  };
  check_injection_cases(cases);
}

}  // namespace
}  // namespace zerv::remark_planter
