#include "comments/grammar_guard.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "comments/code_reading.h"
#include "platform/regex.h"

namespace zerv::remark_planter {
namespace {

using std::string_view_literals::operator""sv;

constexpr std::string_view kTooLarge = "the file is too large for its grammar to read";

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

// A tree cursor, deleted however its walk ends: a list that cannot grow ends it with
// bad_alloc.
struct OwnedCursor {
  explicit OwnedCursor(TSNode root) : cursor(ts_tree_cursor_new(root)) {}
  ~OwnedCursor() { ts_tree_cursor_delete(&cursor); }
  OwnedCursor(const OwnedCursor&) = delete;
  OwnedCursor& operator=(const OwnedCursor&) = delete;
  TSTreeCursor cursor;
};

// The nodes from the root down to the smallest one holding the bytes [start, end), each
// holding the next.
std::vector<TSNode> path_to(TSNode root, std::size_t start, std::size_t end) {
  std::vector<TSNode> path{root};
  OwnedCursor owned(root);
  TSTreeCursor& cursor = owned.cursor;
  while (ts_tree_cursor_goto_first_child_for_byte(&cursor, static_cast<std::uint32_t>(start)) >=
         0) {
    const TSNode child = ts_tree_cursor_current_node(&cursor);
    if (ts_node_start_byte(child) > start || ts_node_end_byte(child) < end) break;
    // A zero-width place at a node's end is not inside it.
    if (start == end && ts_node_end_byte(child) == start) break;
    path.push_back(child);
  }
  return path;
}

// A pragma is read by the compiler: a refusal inside one names it a directive.
constexpr std::string_view kPragmaWords = "a pragma, a directive that the compiler reads";

// What a node that is not a comment reads as, in words for a refusal; empty when its kind
// says nothing a reader would know. Kinds are matched by their words ("raw_string_literal"
// holds "string").
std::string_view kind_in_words(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kWords{{
      {"ERROR", "a region the grammar cannot read"},
      {"heredoc", "a heredoc"},
      {"nowdoc", "a nowdoc"},
      {"regex", "a regular expression"},
      {"jsx", "JSX"},
      {"template_string", "a template string"},
      {"char", "a character literal"},
      {"character", "a character literal"},
      {"symbol", "a symbol"},
      {"string", "a string"},
      {"expansion", "a parameter expansion"},
      {"pragma", kPragmaWords},
      {"attribute", "an attribute"},
      {"preproc", "a preprocessor directive"},
      {"raw_text", "raw text"},
  }};
  for (const auto& [key, words] : kWords) {
    if (key.find('_') != std::string_view::npos) {
      if (kind == key) return words;
      continue;
    }
    for (std::size_t at = kind.find(key); at != std::string_view::npos;
         at = kind.find(key, at + 1)) {
      const std::size_t end = at + key.size();
      if ((at == 0 || kind[at - 1] == '_') && (end == kind.size() || kind[end] == '_')) {
        return words;
      }
    }
  }
  return {};
}

// "a heredoc" or "a nowdoc" for a node of either kind (or one of their parts), else nothing.
std::string_view heredoc_words(TSNode node) {
  if (ts_node_is_null(node)) return {};
  const std::string_view words = kind_in_words(ts_node_type(node));
  return words == "a heredoc" || words == "a nowdoc" ? words : std::string_view{};
}

// How many bytes `old` and `updated` share at their start, and how many more at their end.
std::pair<std::size_t, std::size_t> changed_bytes(std::string_view old, std::string_view updated) {
  std::size_t head = 0;
  while (head < old.size() && head < updated.size() && old[head] == updated[head]) ++head;
  std::size_t tail = 0;
  while (tail < old.size() - head && tail < updated.size() - head &&
         old[old.size() - 1 - tail] == updated[updated.size() - 1 - tail]) {
    ++tail;
  }
  return {head, tail};
}

// What the grammar reads along `path`, in words: the outermost literal or other node that
// has a name a reader knows, else the innermost node's kind.
std::string what_the_grammar_reads(const std::vector<TSNode>& path) {
  for (const TSNode& node : path) {
    const std::string_view words = kind_in_words(ts_node_type(node));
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

// A comment (or docstring) as the grammar reads it.
struct CommentNode {
  TSNode node;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t end_row;  // the row of its last character (rows end at LF)
  // Read while the grammar was recovering from an error: the token before it is one the
  // grammar skipped, so the comment may be text that the language reads otherwise.
  bool in_error;
  bool docstring;
};

// The tokens of one subtree: tokens[begin, end) of its reading.
struct TokenSpan {
  const void* id;  // the subtree, as tree-sitter shares it between a tree and its re-reading
  std::uint32_t begin;
  std::uint32_t end;
};

// A whole reading, from one walk over the tree: its tokens and its comments, in order, and
// the tokens of each subtree with children (by id), for a re-reading to take over.
struct Reading {
  std::vector<Token> tokens;
  std::vector<CommentNode> comments;
  std::vector<TokenSpan> spans;

  // The tokens of `node` when this reading holds the very same subtree.
  const TokenSpan* span_of(TSNode node) const {
    const auto found = std::lower_bound(
        spans.begin(), spans.end(), node.id,
        [](const TokenSpan& span, const void* id) { return std::less<>()(span.id, id); });
    return found != spans.end() && found->id == node.id ? &*found : nullptr;
  }
};

// What the symbols of a row's grammar are to the guard, by symbol: bit 1 a comment kind, bit
// 2 a docstring kind. Kept for the row read last on this thread, which is nearly always the
// row of the next node asked about: a thread reads one file at a time.
enum SymbolRole : std::uint8_t { kCommentKind = 1, kDocstringKind = 2 };
bool has_role(const GrammarLanguage& row, TSNode node, SymbolRole role) {
  thread_local const GrammarLanguage* cached = nullptr;
  thread_local std::vector<std::uint8_t> roles;
  if (cached != &row) {
    cached = nullptr;
    const TSLanguage* language = row.grammar();
    roles.assign(ts_language_symbol_count(language), 0);
    for (TSSymbol symbol = 0; symbol < roles.size(); ++symbol) {
      const char* name = ts_language_symbol_name(language, symbol);
      if (name == nullptr) continue;
      if (listed(row.comment_kinds, name)) roles[symbol] |= kCommentKind;
      if (listed(row.docstring_kinds, name)) roles[symbol] |= kDocstringKind;
    }
    cached = &row;
  }
  const TSSymbol symbol = ts_node_symbol(node);  // an error's symbol is past the table
  return symbol < roles.size() && (roles[symbol] & role) != 0;
}

bool is_comment(const GrammarLanguage& row, TSNode node) {
  return has_role(row, node, kCommentKind);
}

// This thread's parser, reading `language`: one parser serves every file the thread reads,
// so its buffers are allocated once.
TSParser* parser_for(const TSLanguage* language) {
  thread_local ParserPtr parser(ts_parser_new());
  ts_parser_set_language(parser.get(), language);
  return parser.get();
}

// Where the walk stands: a node and what was seen among its children so far.
struct Frame {
  TSNode node;
  bool first;  // the first named child of its parent that is not a comment
  std::uint32_t named_seen = 0;
  std::uint32_t first_token = 0;  // where its tokens start in the reading
};

// True for a string that is the first statement of a module, class or function body and holds
// no interpolation: the language keeps it as documentation. `stack` ends with its parent.
bool is_docstring(const GrammarLanguage& row, TSNode node, const std::vector<Frame>& stack) {
  if (row.docstring_kinds.empty() || !has_role(row, node, kDocstringKind) || stack.size() < 2) {
    return false;
  }
  const Frame& statement = stack[stack.size() - 1];
  const Frame& body = stack[stack.size() - 2];
  if (ts_node_type(statement.node) != "expression_statement"sv || !statement.first ||
      ts_node_named_child_count(statement.node) != 1) {
    return false;
  }
  const std::string_view body_kind = ts_node_type(body.node);
  if (body_kind == "block"sv) {
    if (stack.size() < 3) return false;
    const std::string_view owner = ts_node_type(stack[stack.size() - 3].node);
    if (owner != "function_definition"sv && owner != "class_definition"sv) return false;
  } else if (body_kind != "module"sv) {
    return false;
  }
  for (std::uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
    if (ts_node_type(ts_node_named_child(node, i)) == "interpolation"sv) return false;
  }
  return true;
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

// Reads `tree`, the tree of `text`, in one walk. With `known`, the reading of the tree that
// `tree` re-read after an edit, a subtree the two share (tree-sitter reuses what the edit did
// not touch, text included) is not walked again: its tokens are copied from `known`. A
// docstring depends on the statements around it, so a language with docstrings is walked
// whole.
Reading read_tree(const GrammarLanguage& row, std::string_view text, TSTree* tree,
                  const Reading* known = nullptr) {
  const bool shares_subtrees = row.docstring_kinds.empty();
  if (!shares_subtrees) known = nullptr;
  Reading reading;
  // The subtrees' token spans are kept only for a first reading that a re-reading may use.
  const bool keep_spans = shares_subtrees && known == nullptr;
  const auto close = [&](std::vector<Frame>& stack) {
    const Frame& frame = stack.back();
    if (keep_spans) {
      reading.spans.push_back(
          {frame.node.id, frame.first_token, static_cast<std::uint32_t>(reading.tokens.size())});
    }
    stack.pop_back();
  };
  const TSNode root = ts_tree_root_node(tree);
  // Room for every node at once: growing the lists node by node costs more than the walk.
  const std::uint32_t nodes = ts_node_descendant_count(root);
  reading.tokens.reserve(nodes);
  if (keep_spans) reading.spans.reserve(nodes);
  std::vector<Frame> stack{{root, true}};
  // A comment is read in the parse state that the token before it left. A token whose node
  // is not an error was taken in by the grammar's own rules, which leave a state of a normal
  // parse, even when that node sits inside an error region; a token that sits directly in an
  // error node may have been skipped while recovering, and the comments after it were then
  // read in the recovery state, which takes any text for any token.
  bool after_skipped = false;
  OwnedCursor owned(root);
  TSTreeCursor& cursor = owned.cursor;
  // The root is visited first, as a child of nothing.
  bool at_root = true;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    bool enter = false;
    if (at_root) {
      enter = true;
      at_root = false;
    } else {
      Frame& parent = stack.back();
      const bool docstring = is_docstring(row, node, stack);
      if (is_comment(row, node) || docstring) {
        const std::string_view marker = doc_marker_of(row, node_text(text, node));
        if (!marker.empty()) {
          reading.tokens.push_back({Token::Kind::kDocComment, ts_node_symbol(node), marker});
        }
        const TSPoint last = ts_node_end_point(node);
        reading.comments.push_back({node, ts_node_start_byte(node), ts_node_end_byte(node),
                                    last.column == 0 && last.row > 0 ? last.row - 1 : last.row,
                                    after_skipped, docstring});
      } else {
        const bool first = ts_node_is_named(node) && parent.named_seen == 0;
        if (ts_node_is_named(node)) ++parent.named_seen;
        if (ts_node_is_missing(node)) {
          reading.tokens.push_back({Token::Kind::kMissing, ts_node_symbol(node), {}});
        } else {
          const bool error = ts_node_is_error(node);
          if (error) reading.tokens.push_back({Token::Kind::kError, 0, {}});
          const TokenSpan* shared = error || known == nullptr ? nullptr : known->span_of(node);
          if (ts_node_child_count(node) == 0) {
            reading.tokens.push_back(
                {Token::Kind::kLeaf, ts_node_symbol(node), node_text(text, node)});
            after_skipped = error || ts_node_is_error(parent.node);
          } else if (shared != nullptr) {
            // A re-reading: only its tokens are compared, so what its comments follow is
            // left as it stands.
            reading.tokens.insert(reading.tokens.end(), known->tokens.begin() + shared->begin,
                                  known->tokens.begin() + shared->end);
          } else {
            stack.push_back({node, first, 0, static_cast<std::uint32_t>(reading.tokens.size())});
            enter = true;
          }
        }
      }
    }
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) continue;
    if (enter) close(stack);
    // Up until a node has a next sibling.
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
      close(stack);
    }
    if (done) break;
  }
  if (keep_spans) {
    std::sort(reading.spans.begin(), reading.spans.end(),
              [](const TokenSpan& a, const TokenSpan& b) { return std::less<>()(a.id, b.id); });
  }
  return reading;
}

// The comments of `reading` that start in the bytes [start, end).
std::span<const CommentNode> comments_starting_in(const Reading& reading, std::size_t start,
                                                  std::size_t end) {
  const auto& all = reading.comments;
  const auto from =
      std::lower_bound(all.begin(), all.end(), start,
                       [](const CommentNode& c, std::size_t at) { return c.start < at; });
  auto to = from;
  while (to != all.end() && to->start < end) ++to;
  return {from, to};
}

// True for the comment right before `import "C"`: cgo reads it as C source.
bool precedes_cgo_import(const GrammarLanguage& row, std::string_view text, TSNode comment) {
  TSNode next = ts_node_next_named_sibling(comment);
  while (!ts_node_is_null(next) && is_comment(row, next)) next = ts_node_next_named_sibling(next);
  if (ts_node_is_null(next) || ts_node_type(next) != "import_declaration"sv) return false;
  return matches_at_start(R"(import\s*(\(\s*)?"C")", node_text(text, next));
}

// True when `text` leaves a string literal open: an odd number of double quotes, or a
// quoted-string opening such as "{|" or "{id|".
bool opens_a_string(std::string_view text) {
  if (std::count(text.begin(), text.end(), '"') % 2 == 1) return true;
  return platform::Regex::cached(R"(\{[a-z_]*\|)").search(text).has_value();
}

// Where the lines start, at LF, CRLF or a lone CR (`lone_cr`), or at LF alone.
std::vector<std::size_t> line_starts_of(std::string_view text, bool lone_cr) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' ||
        (lone_cr && text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

// The 1-based number of the line holding byte `at`.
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

struct GrammarGuard::Parsed {
  TreePtr tree;
  Reading reading;
  std::vector<std::size_t> line_starts;     // of lines as the planner numbers them
  std::vector<std::size_t> lf_line_starts;  // of rows as tree-sitter counts them

  TSPoint point_at(std::size_t at) const {
    const std::size_t row = line_number(lf_line_starts, at) - 1;
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(at - lf_line_starts[row])};
  }
};

GrammarGuard::GrammarGuard(const GrammarLanguage& row, std::string_view text,
                           std::size_t readable_bytes, const GrammarLanguage* alternative)
    : row_(&row),
      text_(text),
      readable_bytes_(readable_bytes),
      parsed_(std::make_unique<Parsed>()) {
  if (text.size() > readable_bytes_) return;
  const auto parse = [&](const GrammarLanguage& by) {
    return TreePtr(ts_parser_parse_string(parser_for(by.grammar()), nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size())));
  };
  parsed_->tree = parse(row);
  parsed_->reading = read_tree(row, text, parsed_->tree.get());
  if (alternative != nullptr && ts_node_has_error(ts_tree_root_node(parsed_->tree.get()))) {
    // The reading that leaves fewer comments in regions its grammar cannot read.
    const auto unreadable = [](const Reading& reading) {
      return std::count_if(reading.comments.begin(), reading.comments.end(),
                           [](const CommentNode& comment) { return comment.in_error; });
    };
    TreePtr other = parse(*alternative);
    Reading other_reading = read_tree(*alternative, text, other.get());
    if (unreadable(other_reading) < unreadable(parsed_->reading)) {
      row_ = alternative;
      parsed_->tree = std::move(other);
      parsed_->reading = std::move(other_reading);
    }
  }
  parsed_->line_starts = line_starts_of(text, true);
  parsed_->lf_line_starts = line_starts_of(text, false);
}

GrammarGuard::~GrammarGuard() = default;

bool GrammarGuard::is_directive(std::string_view comment, std::size_t line) const {
  const std::string_view head = first_line(comment);
  for (std::string_view pattern : row_->directives) {
    if (matches_at_start(pattern, head)) return true;
  }
  return row_->encoding_line && line <= 2 && python_encoding_declaration(head).has_value();
}

std::optional<std::string> GrammarGuard::refusal_for_comment(std::size_t start, std::size_t end,
                                                             std::string_view updated,
                                                             std::string_view written) const {
  if (!parsed_->tree) return std::string(kTooLarge);
  const std::string line = "line " + std::to_string(line_number(parsed_->line_starts, start));
  // The comment that starts last at or before `start`; comments do not nest.
  const auto& comments = parsed_->reading.comments;
  auto after = std::upper_bound(comments.begin(), comments.end(), start,
                                [](std::size_t at, const CommentNode& c) { return at < c.start; });
  const CommentNode* found = nullptr;
  if (after != comments.begin() && std::prev(after)->end > start) found = &*std::prev(after);
  bool inside = found != nullptr && found->end >= end;
  if (!inside) {
    // The comment as found may begin inside code ("${y#pre} # strip" read from "#pre"): the
    // edit still goes in when all it changes lies inside one real comment, after its start.
    const auto [from, to] = changed_bytes(text_.substr(start, end - start), written);
    auto holder =
        std::upper_bound(comments.begin(), comments.end(), start + from,
                         [](std::size_t at, const CommentNode& c) { return at <= c.start; });
    if (holder != comments.begin() && std::prev(holder)->end >= end - to) {
      found = &*std::prev(holder);
      inside = true;
    }
  }
  if (!inside) {
    // Name what the grammar reads where the replaced text starts.
    const std::vector<TSNode> at =
        path_to(ts_tree_root_node(parsed_->tree.get()), start, std::min(start + 1, text_.size()));
    if (found != nullptr) return line + " holds a comment that ends before the text replaced does";
    return line + " is inside " + what_the_grammar_reads(at);
  }
  if (found->in_error) return line + " is inside a region the grammar cannot read";
  // Some grammars read a comment inside a heredoc after an interpolation; the language
  // reads the heredoc's text there.
  if (const std::string_view words = heredoc_words(ts_node_parent(found->node)); !words.empty()) {
    return line + " is inside " + std::string(words);
  }
  const std::string_view whole = text_.substr(found->start, found->end - found->start);
  const std::string directive =
      line + " is a directive that a compiler, interpreter or build tool reads";
  if (found->start == 0 && whole.starts_with("#!")) return directive;
  const std::size_t number = line_number(parsed_->line_starts, found->start);
  if (is_directive(whole, number)) return directive;
  if (is_directive(written, number)) {
    return line +
           ": the edit would make it a directive that a compiler, interpreter or build "
           "tool reads";
  }
  if (row_->cgo_preamble && precedes_cgo_import(*row_, text_, found->node)) return directive;
  // The comment as it will read: only what changes lies inside it.
  const auto [head, tail] = changed_bytes(text_.substr(start, end - start), written);
  if (start + head >= found->start && end - tail <= found->end) {
    std::string rewritten(text_.substr(found->start, start + head - found->start));
    rewritten += written.substr(head, written.size() - head - tail);
    rewritten += text_.substr(end - tail, found->end - (end - tail));
    const std::string_view marker = doc_marker_of(*row_, whole);
    if (doc_marker_of(*row_, rewritten) != marker) {
      return line + (marker.empty() ? ": the edit would make it a documentation comment"
                                    : ": the edit changes its documentation marker \"" +
                                          std::string(marker) + "\"");
    }
  }
  if (row_->strings_in_comments && opens_a_string(updated)) {
    return line + ": the new text opens a string that the language reads inside comments";
  }
  if (found->docstring) {
    // A docstring is still a string: its new text must read as written.
    return python_string_refusal(whole.substr(0, whole.find_first_of("\"'")), updated);
  }
  return std::nullopt;
}

std::optional<std::string> GrammarGuard::refusal_for_addition(std::size_t at,
                                                              std::string_view written) const {
  if (!parsed_->tree) return std::string(kTooLarge);
  const std::size_t number = line_number(parsed_->line_starts, at);
  if (is_directive(written, number)) {
    return "line " + std::to_string(number) +
           ": the comment would be a directive that a compiler, interpreter or build tool reads";
  }
  const auto& comments = parsed_->reading.comments;
  auto after =
      std::upper_bound(comments.begin(), comments.end(), at,
                       [](std::size_t place, const CommentNode& c) { return place < c.start; });
  // A comment added inside a block comment only adds to its text.
  if (after != comments.begin() && std::prev(after)->end > at) return std::nullopt;
  const TSNode root = ts_tree_root_node(parsed_->tree.get());
  // The line ends with a heredoc's delimiter: the closing one must stand alone on its line
  // (some grammars read a comment after it, the language does not).
  if (at > 0) {
    for (TSNode node = ts_node_descendant_for_byte_range(root, static_cast<std::uint32_t>(at - 1),
                                                         static_cast<std::uint32_t>(at));
         !ts_node_is_null(node) && ts_node_end_byte(node) == at; node = ts_node_parent(node)) {
      if (const std::string_view words = heredoc_words(node); !words.empty()) {
        const bool closing = std::string_view(ts_node_type(node)).find("end") != std::string::npos;
        return "line " + std::to_string(number) + (closing ? " ends " : " is inside ") +
               std::string(words);
      }
    }
  }
  const std::vector<TSNode> path = path_to(root, at, at);
  for (const TSNode& node : path) {
    if (ts_node_start_byte(node) >= at) continue;
    const std::string_view words = kind_in_words(ts_node_type(node));
    if (!words.empty() && words != kPragmaWords && words != "an attribute" &&
        words != "a preprocessor directive") {
      return "line " + std::to_string(number) + " is inside " + std::string(words);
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
  std::vector<std::pair<std::size_t, std::string>> unsafe;
  // A rewrite the grammar could not read whole is not judged by parts.
  std::size_t rewritten_size = text_.size();
  for (const TextEdit& edit : edits) rewritten_size += edit.text.size() - (edit.end - edit.start);
  if (!parsed_->tree || rewritten_size > readable_bytes_) {
    for (std::size_t i = 0; i < edits.size(); ++i) unsafe.emplace_back(i, kTooLarge);
    return unsafe;
  }
  const Reading& old_reading = parsed_->reading;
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
      const TSPoint start = parsed_->point_at(it->start);
      TSInputEdit input{};
      input.start_byte = static_cast<std::uint32_t>(it->start);
      input.old_end_byte = static_cast<std::uint32_t>(it->end);
      input.new_end_byte = static_cast<std::uint32_t>(it->start + it->text.size());
      input.start_point = start;
      input.old_end_point = parsed_->point_at(it->end);
      input.new_end_point = point_after(it->text, start);
      ts_tree_edit(tree.get(), &input);
    }
    TreePtr reread(ts_parser_parse_string(parser_for(row_->grammar()), tree.get(), updated.data(),
                                          static_cast<std::uint32_t>(updated.size())));
    if (!reread) return false;
    const Reading reading = read_tree(*row_, updated, reread.get(), &old_reading);
    if (reading.tokens != old_reading.tokens) return false;
    // A rewritten comment must end on its own line, or where the old one ended: one that
    // runs on (an OCaml comment holding an opening quote) takes in the lines after it.
    std::ptrdiff_t shift = 0;
    for (const TextEdit& edit : subset) {
      const std::size_t start = edit.start + shift;
      const std::uint32_t own = parsed_->point_at(edit.start).row;
      const auto before = comments_starting_in(old_reading, edit.start, edit.end);
      for (const CommentNode& comment :
           comments_starting_in(reading, start, start + edit.text.size())) {
        if (comment.end_row != own &&
            std::none_of(before.begin(), before.end(),
                         [&](const CommentNode& old) { return old.end_row == comment.end_row; })) {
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
  if (all.empty() || reads_the_same(all)) return unsafe;
  const auto reason = [&](std::size_t index) {
    return "line " + std::to_string(line_number(parsed_->line_starts, edits[index].start)) +
           ": the rewrite would change what the grammar reads as code around it";
  };
  // Halves that read the same are safe; those that do not are split until each unsafe
  // edit stands alone, so a few unsafe edits among many cost a few re-reads each.
  std::vector<bool> safe(edits.size(), true);
  const auto split = [&](auto& self, std::size_t from, std::size_t to) -> void {
    if (to - from == 1) {
      safe[from] = false;
      return;
    }
    const std::size_t middle = from + (to - from) / 2;
    for (const auto& [a, b] : {std::pair{from, middle}, std::pair{middle, to}}) {
      std::vector<std::size_t> half(b - a);
      for (std::size_t i = a; i < b; ++i) half[i - a] = i;
      if (!reads_the_same(half)) self(self, a, b);
    }
  };
  split(split, 0, edits.size());
  std::vector<std::size_t> passing;
  for (std::size_t index : all) {
    if (safe[index]) {
      passing.push_back(index);
    } else {
      unsafe.emplace_back(index, reason(index));
    }
  }
  // Edits that are safe apart but not together: none of them goes in.
  if (!passing.empty() && (unsafe.empty() || !reads_the_same(passing))) {
    for (std::size_t index : passing) unsafe.emplace_back(index, reason(index));
  }
  std::sort(unsafe.begin(), unsafe.end());
  return unsafe;
}

}  // namespace zerv::remark_planter
