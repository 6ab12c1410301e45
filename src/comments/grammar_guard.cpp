#include "comments/grammar_guard.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "comments/code_reading.h"
#include "platform/regex.h"

namespace zerv::remark_planter {
namespace {

using std::string_view_literals::operator""sv;

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;
struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;

bool listed(std::span<const std::string_view> kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::string_view node_text(std::string_view text, TSNode node) {
  const std::uint32_t start = std::min<std::uint32_t>(ts_node_start_byte(node), text.size());
  const std::uint32_t end = std::min<std::uint32_t>(ts_node_end_byte(node), text.size());
  return text.substr(start, end > start ? end - start : 0);
}

// The nodes from the root down to the smallest one holding the bytes [start, end), each
// holding the next.
std::vector<TSNode> path_to(TSNode root, std::size_t start, std::size_t end) {
  std::vector<TSNode> path{root};
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  while (ts_tree_cursor_goto_first_child_for_byte(&cursor, static_cast<std::uint32_t>(start)) >=
         0) {
    const TSNode child = ts_tree_cursor_current_node(&cursor);
    if (ts_node_start_byte(child) > start || ts_node_end_byte(child) < end) break;
    // A zero-width place at a node's end is not inside it.
    if (start == end && ts_node_end_byte(child) == start) break;
    path.push_back(child);
  }
  ts_tree_cursor_delete(&cursor);
  return path;
}

// What a node that is not a comment reads as, in words for a refusal; empty when its kind
// says nothing a reader would know.
std::string_view kind_in_words(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kWords{{
      {"ERROR", "a region the grammar cannot read"},
      {"heredoc", "a heredoc"},
      {"nowdoc", "a nowdoc"},
      {"regex", "a regular expression"},
      {"jsx", "JSX"},
      {"template", "a template string"},
      {"char", "a character literal"},
      {"symbol", "a symbol"},
      {"string", "a string"},
      {"expansion", "a parameter expansion"},
      {"pragma", "a pragma"},
      {"attribute", "an attribute"},
      {"preproc", "a preprocessor directive"},
      {"raw_text", "raw text"},
  }};
  for (const auto& [part, words] : kWords) {
    if (kind.find(part) != std::string_view::npos) return words;
  }
  return {};
}

// The innermost node of `path` whose kind says what it is, in words.
std::string what_the_grammar_reads(const std::vector<TSNode>& path) {
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const std::string_view words = kind_in_words(ts_node_type(*it));
    if (!words.empty()) return std::string(words);
  }
  std::string kind = ts_node_type(path.back());
  std::replace(kind.begin(), kind.end(), '_', ' ');
  return "code (" + kind + "), not a comment";
}

bool matches_at_start(std::string_view pattern, std::string_view text) {
  const auto& regex = platform::Regex::cached("(?:" + std::string(pattern) + ")");
  const auto found = regex.search(text);
  return found && (*found)[0] && (*found)[0]->first == 0;
}

// The first line of a comment's text.
std::string_view first_line(std::string_view text) {
  return text.substr(0, std::min(text.size(), text.find_first_of("\r\n")));
}

// One token of the text as the grammar reads it, for comparing two readings: a leaf outside
// comments, a comment that carries a documentation marker, or an error or missing node.
struct Token {
  enum class Kind : std::uint8_t { kLeaf, kDocComment, kError, kMissing };
  Kind kind;
  TSSymbol symbol;
  std::string_view text;
  bool operator==(const Token&) const = default;
};

}  // namespace

struct GrammarGuard::Parsed {
  ParserPtr parser;
  TreePtr tree;
  std::vector<std::size_t> line_starts;  // of lines as the planner numbers them
  mutable std::optional<std::vector<Token>> tokens;
};

namespace {

// Where the lines start, at LF, CRLF or a lone CR.
std::vector<std::size_t> line_starts_of(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

std::size_t line_number(const std::vector<std::size_t>& starts, std::size_t at) {
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                  starts.begin());
}

// A point as tree-sitter counts it: rows end at LF only, columns are bytes.
TSPoint point_after(std::string_view text, TSPoint from) {
  for (const char c : text) {
    if (c == '\n') {
      ++from.row;
      from.column = 0;
    } else {
      ++from.column;
    }
  }
  return from;
}

}  // namespace

GrammarGuard::GrammarGuard(const GrammarLanguage& row, std::string_view text)
    : row_(row), text_(text), parsed_(std::make_unique<Parsed>()) {
  parsed_->parser.reset(ts_parser_new());
  ts_parser_set_language(parsed_->parser.get(), row.grammar());
  parsed_->tree.reset(ts_parser_parse_string(parsed_->parser.get(), nullptr, text.data(),
                                             static_cast<std::uint32_t>(text.size())));
  parsed_->line_starts = line_starts_of(text);
}

GrammarGuard::~GrammarGuard() = default;

namespace {

bool is_comment(const GrammarLanguage& row, TSNode node) {
  return listed(row.comment_kinds, ts_node_type(node));
}

// True for a string that is the first statement of a module, class or function body and
// reads as plain text (no interpolation, not bytes): the language keeps it as documentation.
bool is_docstring(const GrammarLanguage& row, std::string_view text, TSNode node) {
  if (row.docstring_kinds.empty() || !listed(row.docstring_kinds, ts_node_type(node))) {
    return false;
  }
  const TSNode statement = ts_node_parent(node);
  if (ts_node_is_null(statement) || ts_node_type(statement) != "expression_statement"sv ||
      ts_node_named_child_count(statement) != 1) {
    return false;
  }
  const TSNode body = ts_node_parent(statement);
  if (ts_node_is_null(body)) return false;
  const std::string_view body_kind = ts_node_type(body);
  if (body_kind == "block"sv) {
    const TSNode owner = ts_node_parent(body);
    if (ts_node_is_null(owner)) return false;
    const std::string_view owner_kind = ts_node_type(owner);
    if (owner_kind != "function_definition"sv && owner_kind != "class_definition"sv) return false;
  } else if (body_kind != "module"sv) {
    return false;
  }
  for (std::uint32_t i = 0; i < ts_node_named_child_count(body); ++i) {
    const TSNode first = ts_node_named_child(body, i);
    if (is_comment(row, first)) continue;
    if (!ts_node_eq(first, statement)) return false;
    break;
  }
  for (std::uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
    if (ts_node_type(ts_node_named_child(node, i)) == "interpolation"sv) return false;
  }
  return true;
}

bool is_comment_like(const GrammarLanguage& row, std::string_view text, TSNode node) {
  return is_comment(row, node) || is_docstring(row, text, node);
}

// The documentation marker a comment opens with, or nothing.
std::string_view doc_marker_of(const GrammarLanguage& row, std::string_view comment) {
  std::string_view found;
  for (std::string_view marker : row.doc_markers) {
    if (comment.starts_with(marker) && marker.size() > found.size()) found = marker;
  }
  // "////" and "/***" are rulers, not documentation.
  if (!found.empty() && comment.size() > found.size() && comment[found.size()] == found.back() &&
      (found.back() == '/' || found.back() == '*')) {
    return {};
  }
  return found;
}

// True for the comment right before `import "C"`: cgo reads it as C source.
bool precedes_cgo_import(const GrammarLanguage& row, std::string_view text, TSNode comment) {
  TSNode next = ts_node_next_named_sibling(comment);
  while (!ts_node_is_null(next) && is_comment(row, next)) next = ts_node_next_named_sibling(next);
  if (ts_node_is_null(next) || ts_node_type(next) != "import_declaration"sv) return false;
  return matches_at_start(R"(import\s*(\(\s*)?"C")", node_text(text, next));
}

// The rows on which the comments that start in the bytes [start, end) end.
void comment_end_rows(const GrammarLanguage& row, std::string_view text, TSNode node,
                      std::size_t start, std::size_t end, std::vector<std::uint32_t>& rows) {
  for (TSNode child = ts_node_first_child_for_byte(node, static_cast<std::uint32_t>(start));
       !ts_node_is_null(child) && ts_node_start_byte(child) < end;
       child = ts_node_next_sibling(child)) {
    if (is_comment_like(row, text, child)) {
      if (ts_node_start_byte(child) < start) continue;
      const TSPoint last = ts_node_end_point(child);
      // A comment that takes in its line end ends on that line.
      rows.push_back(last.column == 0 && last.row > 0 ? last.row - 1 : last.row);
    } else {
      comment_end_rows(row, text, child, start, end, rows);
    }
  }
}

// True when `text` leaves a string literal open: an odd number of double quotes, or a
// quoted-string opening such as "{|" or "{id|".
bool opens_a_string(std::string_view text) {
  if (std::count(text.begin(), text.end(), '"') % 2 == 1) return true;
  return platform::Regex::cached(R"(\{[a-z_]*\|)").search(text).has_value();
}

// The tokens of a whole reading, in order.
std::vector<Token> tokens_of(const GrammarLanguage& row, std::string_view text, TSTree* tree) {
  std::vector<Token> tokens;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  bool descend = true;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    bool leaf = false;
    if (descend) {
      if (is_comment_like(row, text, node)) {
        const std::string_view marker = doc_marker_of(row, node_text(text, node));
        if (!marker.empty()) {
          tokens.push_back({Token::Kind::kDocComment, ts_node_symbol(node), marker});
        }
        leaf = true;
      } else if (ts_node_is_missing(node)) {
        tokens.push_back({Token::Kind::kMissing, ts_node_symbol(node), {}});
        leaf = true;
      } else {
        if (ts_node_is_error(node)) tokens.push_back({Token::Kind::kError, 0, {}});
        if (ts_node_child_count(node) == 0) {
          tokens.push_back({Token::Kind::kLeaf, ts_node_symbol(node), node_text(text, node)});
          leaf = true;
        }
      }
    }
    if (descend && !leaf && ts_tree_cursor_goto_first_child(&cursor)) continue;
    if (ts_tree_cursor_goto_next_sibling(&cursor)) {
      descend = true;
      continue;
    }
    if (!ts_tree_cursor_goto_parent(&cursor)) break;
    descend = false;
  }
  ts_tree_cursor_delete(&cursor);
  return tokens;
}

}  // namespace

bool GrammarGuard::is_directive(std::string_view comment, std::size_t line) const {
  const std::string_view head = first_line(comment);
  for (std::string_view pattern : row_.directives) {
    if (matches_at_start(pattern, head)) return true;
  }
  return row_.encoding_line && line <= 2 && python_encoding_declaration(head).has_value();
}

std::optional<std::string> GrammarGuard::refusal_for_comment(std::size_t start, std::size_t end,
                                                             std::string_view updated,
                                                             std::string_view written) const {
  const std::string line = "line " + std::to_string(line_number(parsed_->line_starts, start));
  const std::vector<TSNode> path = path_to(ts_tree_root_node(parsed_->tree.get()), start, end);
  std::size_t comment = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (ts_node_is_error(path[i])) return line + " is inside a region the grammar cannot read";
    if (comment == path.size() && is_comment_like(row_, text_, path[i])) comment = i;
  }
  if (comment == path.size()) {
    // Name what the grammar reads where the replaced text starts.
    const std::vector<TSNode> at =
        path_to(ts_tree_root_node(parsed_->tree.get()), start, std::min(start + 1, text_.size()));
    for (const TSNode& node : at) {
      if (is_comment_like(row_, text_, node)) {
        return line + " holds a comment that ends before the text replaced does";
      }
    }
    return line + " is inside " + what_the_grammar_reads(at);
  }
  const TSNode node = path[comment];
  const std::string_view whole = node_text(text_, node);
  const std::string directive =
      line + " is a directive that a compiler, interpreter or build tool reads";
  if (ts_node_start_byte(node) == 0 && whole.starts_with("#!")) return directive;
  const std::size_t number = line_number(parsed_->line_starts, ts_node_start_byte(node));
  if (is_directive(whole, number)) return directive;
  if (is_directive(written, number)) {
    return line +
           ": the edit would make it a directive that a compiler, interpreter or build "
           "tool reads";
  }
  if (row_.cgo_preamble && precedes_cgo_import(row_, text_, node)) return directive;
  if (row_.strings_in_comments && opens_a_string(updated)) {
    return line + ": the new text opens a string that the language reads inside comments";
  }
  if (!is_comment(row_, node)) {
    // A docstring is still a string: its new text must read as written.
    return python_string_refusal(whole.substr(0, whole.find_first_of("\"'")), updated);
  }
  return std::nullopt;
}

std::optional<std::string> GrammarGuard::refusal_for_addition(std::size_t at,
                                                              std::string_view written) const {
  const std::size_t number = line_number(parsed_->line_starts, at);
  if (is_directive(written, number)) {
    return "line " + std::to_string(number) +
           ": the comment would be a directive that a compiler, interpreter or build tool reads";
  }
  const std::vector<TSNode> path = path_to(ts_tree_root_node(parsed_->tree.get()), at, at);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const TSNode node = *it;
    if (ts_node_start_byte(node) >= at) continue;
    const std::string line = "line " + std::to_string(line_number(parsed_->line_starts, at));
    // A comment added inside a block comment only adds to its text.
    if (is_comment_like(row_, text_, node)) return std::nullopt;
    const std::string_view words = kind_in_words(ts_node_type(node));
    if (!words.empty() && words != "a pragma" && words != "an attribute" &&
        words != "a preprocessor directive") {
      return line + " is inside " + std::string(words);
    }
  }
  return std::nullopt;
}

std::string applied_edits(std::string_view text, std::span<const TextEdit> edits) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t copied = 0;
  for (const TextEdit& edit : edits) {
    out.append(text.substr(copied, edit.start - copied));
    out.append(edit.text);
    copied = edit.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<std::pair<std::size_t, std::string>> GrammarGuard::unsafe_edits(
    std::span<const TextEdit> edits) const {
  if (!parsed_->tokens) parsed_->tokens = tokens_of(row_, text_, parsed_->tree.get());
  // Whether the text with `chosen` of the edits made reads with the same tokens.
  const auto reads_the_same = [&](const std::vector<std::size_t>& chosen) {
    std::vector<TextEdit> subset;
    subset.reserve(chosen.size());
    for (std::size_t index : chosen) subset.push_back(edits[index]);
    const std::string updated = applied_edits(text_, subset);
    TreePtr tree(ts_tree_copy(parsed_->tree.get()));
    // From the last edit back, so each one's place in the old text is its place in the text
    // the tree has been told of so far.
    for (auto it = subset.rbegin(); it != subset.rend(); ++it) {
      const TSPoint start = point_after(text_.substr(0, it->start), {0, 0});
      TSInputEdit input{};
      input.start_byte = static_cast<std::uint32_t>(it->start);
      input.old_end_byte = static_cast<std::uint32_t>(it->end);
      input.new_end_byte = static_cast<std::uint32_t>(it->start + it->text.size());
      input.start_point = start;
      input.old_end_point = point_after(text_.substr(it->start, it->end - it->start), start);
      input.new_end_point = point_after(it->text, start);
      ts_tree_edit(tree.get(), &input);
    }
    TreePtr reread(ts_parser_parse_string(parsed_->parser.get(), tree.get(), updated.data(),
                                          static_cast<std::uint32_t>(updated.size())));
    if (!reread || tokens_of(row_, updated, reread.get()) != *parsed_->tokens) return false;
    // A rewritten comment must end on its own line, or where the old one ended: one that
    // runs on (an OCaml comment holding an opening quote) takes in the lines after it.
    const TSNode old_root = ts_tree_root_node(parsed_->tree.get());
    const TSNode new_root = ts_tree_root_node(reread.get());
    std::ptrdiff_t shift = 0;
    std::vector<std::uint32_t> before, after;
    for (const TextEdit& edit : subset) {
      before.clear();
      after.clear();
      const std::size_t start = edit.start + shift;
      comment_end_rows(row_, text_, old_root, edit.start, edit.end, before);
      comment_end_rows(row_, updated, new_root, start, start + edit.text.size(), after);
      const std::uint32_t own = point_after(text_.substr(0, edit.start), {0, 0}).row;
      for (const std::uint32_t ends : after) {
        if (ends != own && std::find(before.begin(), before.end(), ends) == before.end()) {
          return false;
        }
      }
      shift += static_cast<std::ptrdiff_t>(edit.text.size()) -
               static_cast<std::ptrdiff_t>(edit.end - edit.start);
    }
    return true;
  };

  std::vector<std::size_t> all(edits.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<std::pair<std::size_t, std::string>> unsafe;
  if (all.empty() || reads_the_same(all)) return unsafe;
  const auto reason = [&](std::size_t index) {
    return "line " + std::to_string(line_number(parsed_->line_starts, edits[index].start)) +
           ": the rewrite would change what the grammar reads as code around it";
  };
  std::vector<std::size_t> passing;
  for (std::size_t index : all) {
    if (reads_the_same({index})) {
      passing.push_back(index);
    } else {
      unsafe.emplace_back(index, reason(index));
    }
  }
  if (passing.size() > 1 && !reads_the_same(passing)) {
    for (std::size_t index : passing) unsafe.emplace_back(index, reason(index));
  }
  std::sort(unsafe.begin(), unsafe.end());
  return unsafe;
}

}  // namespace zerv::remark_planter
