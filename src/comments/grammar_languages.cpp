// The languages read by grammar: one row each (see grammar_guard.h). Adding a language is a
// row here and its grammar package in grammars/package.json and cmake/grammars.cmake.
#include <array>
#include <cctype>
#include <string_view>

#include "comments/grammar_guard.h"

extern "C" {
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_elm(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_haskell(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_julia(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_ocaml(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_r(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_scss(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_xml(void);
const TSLanguage* tree_sitter_zig(void);
}

namespace zerv::remark_planter {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::span<const std::string_view> kNone{};
constexpr std::span<const Directive> kNoDirectives{};

// Comment kinds.
constexpr std::array kComment{"comment"sv};
constexpr std::array kLineAndBlock{"line_comment"sv, "block_comment"sv};
constexpr std::array kJsComments{"comment"sv, "html_comment"sv};
constexpr std::array kCssComments{"comment"sv, "js_comment"sv};
constexpr std::array kDartComments{"comment"sv, "documentation_comment"sv};
constexpr std::array kHaskellComments{"comment"sv, "haddock"sv};
constexpr std::array kRustComments{"line_comment"sv, "block_comment"sv};
constexpr std::array kScalaComments{"comment"sv, "block_comment"sv};
constexpr std::array kSqlComments{"comment"sv, "marginalia"sv};
// A CREATE FUNCTION's dollar-quoted body: the grammar reads SQL statements there, but not
// PL/pgSQL's own (IF, LOOP, RAISE, assignments), whose comments are SQL's. A CREATE FUNCTION
// it cannot read at all (a clause it does not know) is one error node holding the body.
constexpr std::array kSqlRoutineBodies{"function_body"sv, "ERROR"sv};
constexpr std::array kSqlRoutineLanguages{"plpgsql"sv, "sql"sv};
constexpr std::array kSwiftComments{"comment"sv, "multiline_comment"sv};
constexpr std::array kXmlComments{"Comment"sv};

constexpr std::array kPythonDocstrings{"string"sv};

// Documentation markers.
constexpr std::array kSlashDocs{"///"sv, "//!"sv, "/**"sv, "/*!"sv};
constexpr std::array kHashDocs{"##"sv};
// Sphinx reads "#:" before an attribute as its documentation.
constexpr std::array kPythonDocs{"##"sv, "#:"sv};
// RDoc stops reading documentation at "#--" and resumes at "#++".
constexpr std::array kRubyDocs{"##"sv, "#--"sv, "#++"sv};
constexpr std::array kDashDocs{"--|"sv, "-- |"sv, "-- ^"sv, "--^"sv, "{-|"sv};
constexpr std::array kOcamlDocs{"(**"sv};
constexpr std::array kRDocs{"#'"sv};
constexpr std::array kLuaDocs{"---"sv};

// Directives: comments that a compiler, interpreter, linter or other tool reads. Where the
// tool reads only some of a comment (a linter's switch and rule names, and a reason beside
// them), group 1 holds what it reads; the rest may be reworded.
constexpr std::string_view kBuildTool = "a compiler, interpreter or build tool";
constexpr auto kAnywhere = true;

// clang-tidy (and cpplint): NOLINT anywhere on the line, with the checks it names.
constexpr Directive kNolint{R"((NOLINT(?:NEXTLINE|BEGIN|END)?(?:\([^)\n]*\))?))", "clang-tidy",
                            kAnywhere};
constexpr std::array kCDirectives{
    // GCC's -Wimplicit-fallthrough (level 3, its default): the whole comment, letter case as
    // listed, blanks and ".!" around it, and any text after a dash.
    Directive{R"((?://|/\*)(-fallthrough|@fallthrough@|lint -fallthrough[ \t]*|[ \t.!]*(?:)"
              R"((?:ELSE,? |INTENTIONAL(?:LY)? )?FALL(?:S | |-)?THR(?:OUGH|U)|)"
              R"((?:Else,? |Intentional(?:ly)? )?Fall(?:(?:s | |-)[Tt]|t)hr(?:ough|u)|)"
              R"((?:[Ee]lse,? |[Ii]ntentional(?:ly)? )?fall(?:s | |-)?thr(?:ough|u))[ \t.!]*))"
              R"((?:-[^\n]*?)?(?:\*/)?\z)",
              "GCC"},
    kNolint,
};
constexpr std::array kGoDirectives{
    Directive{R"(//go:[^\n]*)", kBuildTool},
    Directive{R"(//\s*\+build\b[^\n]*)", kBuildTool},
    Directive{R"(//line [^\n]*)", kBuildTool},
    Directive{R"(//export [^\n]*)", kBuildTool},
    Directive{R"(//extern [^\n]*)", kBuildTool},
    // The linters it names; a reason may follow after "//".
    Directive{R"(//\s*(nolint(?::[\w-]+(?:\s*,\s*[\w-]+)*)?)\b)", "golangci-lint"},
};
constexpr std::array kScriptDirectives{
    // TypeScript's triple-slash directives and its checking switches (a reason may follow).
    Directive{R"(///\s*<(?:reference|amd-module|amd-dependency)\b[^\n]*)", kBuildTool},
    Directive{R"((?://|/\*+)\s*(@ts-(?:ignore|expect-error|nocheck|check))\b)", "TypeScript"},
    // JSX pragmas read by the compilers.
    Directive{R"((?://|/\*+)\s*(@jsx(?:ImportSource|Runtime|Frag)?\b[ \t]*[^\s*]*))", kBuildTool},
    // Source maps read by browsers and bundlers.
    Directive{R"((?://|/\*)[#@]\s*source(?:Mapping)?URL=[^\n]*)", kBuildTool},
    // Bundler magic comments.
    Directive{R"(/\*\s*(?:webpack[A-Z]\w*|@vite-ignore)[^\n]*)", kBuildTool},
    // The ESLint switch and rules; a reason may follow after " -- ". A line comment holds
    // only the two that act on one line.
    Directive{R"(//\s*(eslint-disable(?:-next)?-line(?=\s|\z))"
              R"((?:(?!\s-{2,}\s|\s*\*/)[\s\S])*))",
              "ESLint"},
    Directive{
        R"(/\*\s*((?:eslint(?:-env|-enable|-disable(?:-next-line|-line)?)?|exported|globals?))"
        R"((?=\s|\*/))"
        R"((?:(?!\s-{2,}\s|\s*\*/)[\s\S])*))",
        "ESLint"},
    Directive{R"((?://|/\*)\s*(tslint:(?:enable|disable)[^\n*]*))", "TSLint"},
    Directive{R"((?://|/\*\*?)\s*(prettier-ignore)\s*(?:\*/)?\z)", "Prettier"},
    Directive{R"((?://|/\*)\s*(istanbul\s+ignore\s+(?:if|else|next|file))\b)", "Istanbul"},
};
constexpr std::array kPythonDirectives{
    Directive{R"(#\s*(type:[^#\n]*))", "mypy"},
    Directive{R"(#\s*(type:\s*ignore\b[^#\n]*))", "mypy", kAnywhere},
    // "noqa" and the codes after it, in any letter case as flake8 and Ruff read them.
    Directive{R"((?i)#\s*(noqa\b)"
              R"((?::\s?[A-Z]+[0-9]+(?:[,\s]+[A-Z]+[0-9]+)*)?)"
              ")",
              "flake8 and Ruff", kAnywhere},
    Directive{R"((?i)#\s*((?:flake8|ruff)\s*:\s*noqa\b)"
              R"((?::\s?[A-Z]+[0-9]+(?:[,\s]+[A-Z]+[0-9]+)*)?)"
              ")",
              "flake8 and Ruff", kAnywhere},
    Directive{R"(#[^\n]*?\b(pylint:[^;#\n]+))", "Pylint", kAnywhere},
};
constexpr std::array kRubyDirectives{
    // Magic comments: the whole comment, letter case and "-" or "_" as Ruby ignores them.
    Directive{R"((?i)#[ \t]*((?:frozen[-_]string[-_]literal|encoding|coding|warn[-_]indent|)"
              R"(warn[-_]past[-_]scope|shareable[-_]constant[-_]value)[ \t]*:[ \t]*\S+)[ \t]*\z)",
              "Ruby"},
    Directive{R"(#[^\n]*?(-\*-[^\n]*-\*-))", "Ruby"},
    Directive{R"(#\s*(rubocop\s*:\s*(?:disable|enable|todo)\b(?:[ \t]+(?:all|[\w/]+)"
              R"((?:[ \t]*,[ \t]*[\w/]+)*))?))",
              "RuboCop", kAnywhere},
};
constexpr std::array kShellDirectives{
    Directive{R"(#\s*(shellcheck\s+(?:disable|enable|source|source-path|shell|)"
              R"(external-sources|extended-analysis)=[^#\n]*))",
              "ShellCheck"},
};
constexpr std::array kHaskellDirectives{Directive{R"((?s)\{-#.*)", kBuildTool}};
constexpr std::array kSwiftDirectives{
    Directive{R"(//\s*swift-tools-version\s*:[^\n]*)", kBuildTool},
    // The switch and rules; a reason may follow after " - ".
    Directive{R"((swiftlint:(?:enable|disable)(?::(?:next|this|previous))?)"
              R"((?:[ \t]+(?![-*])[^\s*]+)*))",
              "SwiftLint", kAnywhere},
};
constexpr std::array kDartDirectives{
    Directive{R"(//\s*@dart\s*=[^\n]*)", kBuildTool},
    Directive{R"(//+[ ]*(ignore(?:_for_file)?:[ ]*[\w.=-]+(?:[ ]*,[ ]*[\w.=-]+)*))",
              "the Dart analyzer"},
};
constexpr std::array kScalaDirectives{Directive{R"(//>\s*using\b[^\n]*)", kBuildTool}};
constexpr std::array kSqlDirectives{
    // MySQL runs the text of "/*!" comments; optimizer hints are read by the database.
    Directive{R"((?s)/\*[!+].*)", kBuildTool},
    Directive{R"(--\s*(noqa\b[^\n]*))", "sqlfluff"},
};
constexpr std::array kHtmlDirectives{
    Directive{R"((?s)<!--\s*\[if\b.*)", kBuildTool},
    Directive{R"((?s)<!\[endif\].*)", kBuildTool},
};
constexpr std::array kPhpDirectives{
    Directive{R"((@phpstan-ignore(?:-next-line|-line)?(?![\w-])(?:[ \t]+[\w\\.-]+)"
              R"((?:[ \t]*,[ \t]*[\w\\.-]+)*)?))",
              "PHPStan", kAnywhere},
    Directive{R"((@psalm-(?:suppress|ignore-[\w-]+)(?![\w-])(?:[ \t]+[\w\\.-]+)"
              R"((?:[ \t]*,[ \t]*[\w\\.-]+)*)?))",
              "Psalm", kAnywhere},
};
constexpr std::array kKotlinDirectives{
    Directive{R"((?://|/\*)\s*(ktlint-(?:disable|enable)\b[^\n*]*))", "ktlint"},
};
constexpr std::array kJavaDirectives{
    Directive{R"((CHECKSTYLE[:.](?:OFF|ON)\b(?:\s*:\s*[\w|]+)?))", "Checkstyle", kAnywhere},
    Directive{R"((SUPPRESS CHECKSTYLE \w+))", "Checkstyle", kAnywhere},
};

// Suffixes of the languages read by more than one grammar, or only partly by one.
constexpr std::array kTypeScriptSuffixes{".ts"sv};
constexpr std::array kTsxSuffixes{".tsx"sv};
// zsh too: the bash grammar reads most of it, and what it cannot read is refused.
constexpr std::array kBashSuffixes{".sh"sv, ".bash"sv, ".zsh"sv};

const std::array<GrammarLanguage, 30> kRows{{
    {"python", kNone, tree_sitter_python, kComment, kPythonDocstrings, kPythonDocs,
     kPythonDirectives, false, true},
    {"php", kNone, tree_sitter_php, kComment, kNone, kSlashDocs, kPhpDirectives},
    {"csharp", kNone, tree_sitter_c_sharp, kComment, kNone, kSlashDocs, kNoDirectives},
    {"java", kNone, tree_sitter_java, kLineAndBlock, kNone, kSlashDocs, kJavaDirectives},
    {"javascript", kNone, tree_sitter_javascript, kJsComments, kNone, kSlashDocs,
     kScriptDirectives},
    {"typescript", kTypeScriptSuffixes, tree_sitter_typescript, kJsComments, kNone, kSlashDocs,
     kScriptDirectives},
    {"typescript", kTsxSuffixes, tree_sitter_tsx, kJsComments, kNone, kSlashDocs,
     kScriptDirectives},
    {"c", kNone, tree_sitter_c, kComment, kNone, kSlashDocs, kCDirectives},
    {"cpp", kNone, tree_sitter_cpp, kComment, kNone, kSlashDocs, kCDirectives},
    {"go", kNone, tree_sitter_go, kComment, kNone, kNone, kGoDirectives, true},
    {"rust", kNone, tree_sitter_rust, kRustComments, kNone, kSlashDocs, kNoDirectives},
    {"swift", kNone, tree_sitter_swift, kSwiftComments, kNone, kSlashDocs, kSwiftDirectives},
    {"kotlin", kNone, tree_sitter_kotlin, kLineAndBlock, kNone, kSlashDocs, kKotlinDirectives},
    {"scala", kNone, tree_sitter_scala, kScalaComments, kNone, kSlashDocs, kScalaDirectives},
    {"ruby", kNone, tree_sitter_ruby, kComment, kNone, kRubyDocs, kRubyDirectives, false, true},
    {"shell", kBashSuffixes, tree_sitter_bash, kComment, kNone, kHashDocs, kShellDirectives},
    {"sql", kNone, tree_sitter_sql, kSqlComments, kNone, kNone, kSqlDirectives, false, false,
     false, false, kSqlRoutineBodies, kSqlRoutineLanguages},
    {"html", kNone, tree_sitter_html, kComment, kNone, kNone, kHtmlDirectives},
    {"xml", kNone, tree_sitter_xml, kXmlComments, kNone, kNone, kNoDirectives},
    {"css", kNone, tree_sitter_css, kCssComments, kNone, kNone, kNoDirectives},
    {"scss", kNone, tree_sitter_scss, kCssComments, kNone, kSlashDocs, kNoDirectives},
    {"dart", kNone, tree_sitter_dart, kDartComments, kNone, kSlashDocs, kDartDirectives},
    {"lua", kNone, tree_sitter_lua, kComment, kNone, kLuaDocs, kNoDirectives},
    {"haskell", kNone, tree_sitter_haskell, kHaskellComments, kNone, kDashDocs, kHaskellDirectives,
     false, false, false, true},
    {"elixir", kNone, tree_sitter_elixir, kComment, kNone, kHashDocs, kNoDirectives},
    {"julia", kNone, tree_sitter_julia, kLineAndBlock, kNone, kHashDocs, kNoDirectives},
    {"zig", kNone, tree_sitter_zig, kComment, kNone, kSlashDocs, kNoDirectives},
    {"ocaml", kNone, tree_sitter_ocaml, kComment, kNone, kOcamlDocs, kNoDirectives, false, false,
     true},
    {"elm", kNone, tree_sitter_elm, kLineAndBlock, kNone, kDashDocs, kNoDirectives},
    {"r", kNone, tree_sitter_r, kComment, kNone, kRDocs, kNoDirectives},
}};

}  // namespace

std::span<const GrammarLanguage> grammar_languages() { return kRows; }

const GrammarLanguage* grammar_language_for(std::string_view language, std::string_view suffix) {
  for (const GrammarLanguage& row : kRows) {
    if (row.language != language) continue;
    if (row.suffixes.empty()) return &row;
    for (std::string_view listed : row.suffixes) {
      if (listed == suffix) return &row;
    }
  }
  return nullptr;
}

bool shows_cpp(std::string_view text) {
  const auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  const auto blanks_from = [&](std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
  };
  // Where the blanks before `at` on its line begin.
  const auto blanks_before = [&](std::size_t at) {
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    return at;
  };
  const auto starts_line = [&](std::size_t at) {
    at = blanks_before(at);
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
  };
  // `word` standing alone at `at`, and first on its line, or right after `lead` that is.
  const auto leads = [&](std::size_t at, std::string_view word, std::string_view lead) {
    if (at + word.size() < text.size() && is_word(text[at + word.size()])) return false;
    if (starts_line(at)) return true;
    const std::size_t gap = blanks_before(at);
    return !lead.empty() && gap < at && gap >= lead.size() &&
           text.substr(gap - lead.size(), lead.size()) == lead && starts_line(gap - lead.size());
  };
  for (std::size_t at = text.find("template"); at != std::string_view::npos;
       at = text.find("template", at + 1)) {
    const std::size_t next = blanks_from(at + 8);
    if (leads(at, "template", {}) && next < text.size() && text[next] == '<') return true;
  }
  for (std::size_t at = text.find("namespace"); at != std::string_view::npos;
       at = text.find("namespace", at + 1)) {
    // `namespace detail {`, `namespace {`, `inline namespace v1 {`, `namespace fs = std::x;`,
    // `using namespace std;`.
    if (!leads(at, "namespace", "using") && !leads(at, "namespace", "inline")) continue;
    std::size_t next = blanks_from(at + 9);
    std::size_t name = next;
    while (name < text.size() && (is_word(text[name]) || text[name] == ':')) ++name;
    const bool named = name > next;
    // The brace may stand on the next line.
    next = name;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])) != 0) ++next;
    if (next >= text.size()) continue;
    if (text[next] == '{' || (named && (text[next] == '=' || text[next] == ';'))) return true;
  }
  return false;
}

GrammarChoice grammars_for(std::string_view language, std::string_view suffix,
                           std::string_view text) {
  const GrammarLanguage* first = grammar_language_for(language, suffix);
  if (language != "c" || suffix != ".h") return {first, nullptr};
  const GrammarLanguage* cpp = grammar_language_for("cpp", suffix);
  // The C grammar's error recovery over a C++ header costs three to four times the C++
  // reading, for a reading with more of the file in error regions.
  if (shows_cpp(text)) return {cpp, nullptr};
  return {first, cpp};
}

}  // namespace zerv::remark_planter
