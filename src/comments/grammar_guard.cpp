#include "comments/grammar_guard.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/mman.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "comments/code_reading.h"
#include "comments/grammar_memory.h"
#include "platform/interrupt.h"
#include "platform/regex.h"
#include "platform/text.h"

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
// comments, a comment that carries a documentation marker, or an error or missing node. Its
// text (empty for the last two) lies in the text read, where the token is.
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

// A token of a reading kept without its tree: its text lies in the text read.
struct CompactToken {
  std::uint32_t offset;
  std::uint32_t length;
  TSSymbol symbol;
  Token::Kind kind;
};

// The bytes a list holds.
template <typename T>
std::int64_t bytes_of(const std::vector<T>& list) {
  return static_cast<std::int64_t>(list.capacity() * sizeof(T));
}

// The comments of a reading, in order.
struct Reading {
  std::vector<CommentNode> comments;
};

// Byte ranges of a text, in order, apart from each other (neither overlapping nor touching).
struct ByteRange {
  std::uint32_t start;
  std::uint32_t end;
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
thread_local ParserPtr thread_parser;
TSParser* parser_for(const TSLanguage* language) {
  if (!thread_parser) thread_parser.reset(ts_parser_new());
  ts_parser_set_language(thread_parser.get(), language);
  return thread_parser.get();
}

// Where the reads of one file stand against its budget, for the runtime's progress callback:
// only the time spent reading counts, not the work on the file between reads.
struct ReadWatch {
  const ReadBudget* budget = nullptr;
  ReadBudget::Clock::duration allowed{};
  ReadBudget::Clock::duration spent{};    // by the reads before this one
  ReadBudget::Clock::time_point started;  // this one
  bool out_of_time = false;
  // The memory the grammar may hold for the file, what is held for it outside this read (its
  // first tree, the guard's lists, the text being read), and the reading thread's count of
  // the runtime's memory when this read began.
  std::int64_t memory_allowed = std::numeric_limits<std::int64_t>::max();
  std::int64_t memory_kept = 0;
  std::int64_t memory_start = 0;
  // What the last read that ended added: the tree it made.
  std::int64_t memory_added = 0;
  bool out_of_memory = false;
  // The watch of the file whose budget this one's reads share (a reading of another view of
  // the same file), or none.
  ReadWatch* account = nullptr;

  // The watch that keeps the time spent and allowed.
  ReadWatch& book() { return account != nullptr ? *account : *this; }
  bool over_budget(ReadBudget::Clock::time_point now) {
    const ReadWatch& kept_by = book();
    out_of_time = out_of_time || kept_by.spent + (now - started) > kept_by.allowed;
    return out_of_time;
  }
  bool over_memory() {
    out_of_memory = out_of_memory || memory_kept + (grammar_bytes_on_this_thread() -
                                                    memory_start) > memory_allowed;
    return out_of_memory;
  }
  // True when the work on the file should stop: an interrupt, or its time spent.
  bool should_stop() { return platform::interrupt_pending() || over_budget(budget->now()); }
};

// Thrown from work on a file's trees outside the runtime's reads (walking them, telling them
// of edits) when its watch says to stop: that work takes time with the tree's size too, and
// counts against the same budget.
struct WorkStopped {};

// The time from its making to its end counted as spent on the file's reads.
class ChargedSpan {
 public:
  explicit ChargedSpan(ReadWatch* watch) : watch_(watch) {
    if (watch_ != nullptr) watch_->started = watch_->budget->now();
  }
  ~ChargedSpan() {
    if (watch_ != nullptr) watch_->book().spent += watch_->budget->now() - watch_->started;
  }
  ChargedSpan(const ChargedSpan&) = delete;
  ChargedSpan& operator=(const ChargedSpan&) = delete;

 private:
  ReadWatch* watch_;
};

// Asked by the runtime every hundred or so steps of a read: true cancels it.
bool stop_reading(TSParseState* state) {
  auto* watch = static_cast<ReadWatch*>(state->payload);
  return watch->should_stop() || watch->over_memory();
}

const char* read_text(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const std::string_view& text = *static_cast<const std::string_view*>(payload);
  if (byte >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text.size() - byte);
  return text.data() + byte;
}

// `text` read by `language`'s grammar on this thread (see read_within).
// On a thread of its own (`own_thread`), the thread's parser is let go before the read's
// memory is counted, so that what is counted is the tree.
TreePtr read_here(const TSLanguage* language, const TSTree* old, std::string_view text,
                  ReadWatch& watch, bool own_thread) {
  watch.memory_start = grammar_bytes_on_this_thread();
  TSParser* parser = parser_for(language);
  const TSInput input{&text, read_text, TSInputEncodingUTF8, nullptr};
  TreePtr tree(ts_parser_parse_with_options(parser, old, input, {&watch, stop_reading}));
  // A cancelled read would otherwise be taken up again by the thread's next one.
  if (!tree) ts_parser_reset(parser);
  if (own_thread) thread_parser.reset();
  watch.memory_added = grammar_bytes_on_this_thread() - watch.memory_start;
  return tree;
}

// The runtime lets go of its parse stack recursively, one call per link of a stack node that
// other versions of the parse share, and those links can run as deep as the text has tokens
// ("$($($(" in PHP): a text longer than this is read on a thread of its own whose stack
// grows with the text, so that no input overflows it.
constexpr std::size_t kReadOnOwnStackBytes = 16 * 1024;
constexpr std::size_t kStackBytesPerTextByte = 256;
constexpr std::size_t kStackMarginBytes = std::size_t{8} << 20;

// Runs `work` on a new thread with a stack of `size` bytes, and waits for it. The stack is
// only reserved: the system gives it memory as it is used. SIGINT stays with the threads
// that watch for it.
void run_on_stack(std::size_t size, const std::function<void()>& work) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  size = (size + page - 1) / page * page;
  void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) throw std::bad_alloc();
  struct Unmap {
    void* at;
    std::size_t size;
    ~Unmap() { ::munmap(at, size); }
  } unmap{stack, size};
  ::mprotect(stack, page, PROT_NONE);  // a guard page below it
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
  } job{&work, nullptr};
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) throw std::bad_alloc();
  ::pthread_attr_setstack(&attributes, stack, size);
  pthread_t thread;
  const int started = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        platform::block_interrupt_in_this_thread();
        auto* job = static_cast<Job*>(argument);
        try {
          (*job->work)();
        } catch (...) {
          job->failure = std::current_exception();
        }
        return nullptr;
      },
      &job);
  ::pthread_attr_destroy(&attributes);
  if (started != 0) throw std::system_error(started, std::generic_category(), "pthread_create");
  ::pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

// `text` read by `language`'s grammar (taking up `old`, edited to match it, where given), or
// nothing when the read was cancelled or failed.
TreePtr read_within(const TSLanguage* language, const TSTree* old, std::string_view text,
                    ReadWatch& watch) {
  if (text.size() <= kReadOnOwnStackBytes) return read_here(language, old, text, watch, false);
  TreePtr tree;
  run_on_stack(kStackMarginBytes + kStackBytesPerTextByte * text.size(),
               [&] { tree = read_here(language, old, text, watch, true); });
  return tree;
}

// Where the walk stands: a node and what was seen among its children so far.
struct Frame {
  TSNode node;
  bool first;  // the first named child of its parent that is not a comment
  std::uint32_t named_seen = 0;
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

// A walk over a tree that gives its tokens one at a time, in order, and keeps its comments.
// With `ranges`, a subtree that neither reaches into nor touches one of them is stepped over:
// two readings are compared only where their trees may differ, and neither is held whole.
class TokenWalk {
 public:
  // `comments` receives the comments visited that start inside one of `keep` (all of them
  // without `keep`), or none when it is null.
  // With `watch`, the walk throws WorkStopped when it says to stop (a walk is as long as the
  // tree is deep and wide); the time is counted by the caller's ChargedSpan.
  TokenWalk(const GrammarLanguage& row, std::string_view text, const TSTree* tree, ReadWatch* watch,
            const std::vector<ByteRange>* ranges = nullptr,
            std::vector<CommentNode>* comments = nullptr,
            const std::vector<ByteRange>* keep = nullptr)
      : row_(row),
        text_(text),
        watch_(watch),
        ranges_(ranges),
        comments_(comments),
        keep_(keep),
        owned_(ts_tree_root_node(tree)) {
    stack_.push_back({ts_tree_root_node(tree), true});
  }

  // The next token, or nothing at the walk's end.
  std::optional<Token> next() {
    while (head_ == size_ && !done_) {
      head_ = size_ = 0;
      step();
    }
    if (head_ == size_) return std::nullopt;
    return queue_[head_++];
  }

  // The index of the range that `offset` (a token's start) lies in or touches first.
  std::size_t range_of(std::size_t offset) const {
    if (ranges_ == nullptr) return 0;
    return static_cast<std::size_t>(
        std::lower_bound(ranges_->begin(), ranges_->end(), offset,
                         [](const ByteRange& r, std::size_t at) { return r.end < at; }) -
        ranges_->begin());
  }

 private:
  // True when the bytes [start, end) reach into or touch one of the ranges.
  bool in_ranges(std::uint32_t start, std::uint32_t end) const {
    if (ranges_ == nullptr) return true;
    const std::size_t at = range_of(start);
    return at < ranges_->size() && (*ranges_)[at].start <= end;
  }

  void emit(const Token& token) { queue_[size_++] = token; }

  void keep_comment(const CommentNode& comment) {
    if (comments_ == nullptr) return;
    if (keep_ != nullptr) {
      const auto at = std::lower_bound(
          keep_->begin(), keep_->end(), comment.start,
          [](const ByteRange& r, std::uint32_t start) { return r.end <= start; });
      if (at == keep_->end() || at->start > comment.start) return;
    }
    comments_->push_back(comment);
  }

  void step() {
    if (watch_ != nullptr && ++steps_ % kStepsBetweenChecks == 0 && watch_->should_stop()) {
      throw WorkStopped{};
    }
    TSTreeCursor& cursor = owned_.cursor;
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    bool enter = false;
    if (at_root_) {
      enter = true;
      at_root_ = false;
    } else {
      Frame& parent = stack_.back();
      const bool docstring = is_docstring(row_, node, stack_);
      const bool comment = is_comment(row_, node) || docstring;
      if (!in_ranges(ts_node_start_byte(node), ts_node_end_byte(node))) {
        // Stepped over: only what the walk of its parent's later children needs of it.
        if (!comment && ts_node_is_named(node)) ++parent.named_seen;
      } else if (comment) {
        const std::string_view text = node_text(text_, node);
        const std::string_view marker = doc_marker_of(row_, text);
        if (!marker.empty()) {
          emit({Token::Kind::kDocComment, ts_node_symbol(node), text.substr(0, marker.size())});
        }
        const TSPoint last = ts_node_end_point(node);
        keep_comment({node, ts_node_start_byte(node), ts_node_end_byte(node),
                      last.column == 0 && last.row > 0 ? last.row - 1 : last.row,
                      after_skipped_, docstring});
      } else {
        const bool first = ts_node_is_named(node) && parent.named_seen == 0;
        if (ts_node_is_named(node)) ++parent.named_seen;
        if (ts_node_is_missing(node)) {
          emit({Token::Kind::kMissing, ts_node_symbol(node), node_text(text_, node).substr(0, 0)});
        } else {
          const bool error = ts_node_is_error(node);
          if (error) emit({Token::Kind::kError, 0, node_text(text_, node).substr(0, 0)});
          if (ts_node_child_count(node) == 0) {
            emit({Token::Kind::kLeaf, ts_node_symbol(node), node_text(text_, node)});
            after_skipped_ = error || ts_node_is_error(parent.node);
          } else {
            stack_.push_back({node, first, 0});
            enter = true;
          }
        }
      }
    }
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) return;
    if (enter) stack_.pop_back();
    // Up until a node has a next sibling.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        done_ = true;
        return;
      }
      stack_.pop_back();
    }
  }

  static constexpr std::size_t kStepsBetweenChecks = 1024;
  const GrammarLanguage& row_;
  std::string_view text_;
  ReadWatch* watch_;
  std::size_t steps_ = 0;
  const std::vector<ByteRange>* ranges_;
  std::vector<CommentNode>* comments_;
  const std::vector<ByteRange>* keep_;
  OwnedCursor owned_;
  std::vector<Frame> stack_;
  // The root is visited first, as a child of nothing.
  bool at_root_ = true;
  bool done_ = false;
  // A comment is read in the parse state that the token before it left. A token whose node
  // is not an error was taken in by the grammar's own rules, which leave a state of a normal
  // parse, even when that node sits inside an error region; a token that sits directly in an
  // error node may have been skipped while recovering, and the comments after it were then
  // read in the recovery state, which takes any text for any token.
  bool after_skipped_ = false;
  // Tokens found by the last step and not yet given: an error node's mark and its own leaf.
  std::array<Token, 2> queue_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The comments of `tree`, the tree of `text`, from one walk over it, its time counted and
// watched by `watch`.
Reading read_tree(const GrammarLanguage& row, std::string_view text, const TSTree* tree,
                  ReadWatch& watch) {
  Reading reading;
  const ChargedSpan span(&watch);
  TokenWalk walk(row, text, tree, &watch, nullptr, &reading.comments);
  while (walk.next()) {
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

// The preprocessor conditionals of a text, for a grammar that reads only their first
// branches: which branch of which conditional holds each line. Rows end at LF. A directive
// is a line with `#` in its first column, then blanks and a word (the preprocessor's
// traditional mode, which Haskell's uses, reads no other), continued over the next line by a
// backslash at its end.
class PreprocessorBranches {
 public:
  explicit PreprocessorBranches(std::string_view text) : starts_(line_starts_of(text, false)) {
    std::map<Path, std::uint32_t> known;
    const auto intern = [&](const Path& path) {
      const auto [at, added] = known.try_emplace(path, static_cast<std::uint32_t>(paths_.size()));
      if (added) paths_.push_back(path);
      return at->second;
    };
    Path current;
    std::uint32_t conditionals = 0;
    std::uint32_t current_index = intern(current);
    bool continued = false;
    row_path_.reserve(starts_.size());
    directive_.reserve(starts_.size());
    for (std::size_t row = 0; row < starts_.size(); ++row) {
      const std::size_t end = row + 1 < starts_.size() ? starts_[row + 1] - 1 : text.size();
      std::string_view line = text.substr(starts_[row], end - starts_[row]);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (continued) {
        // Part of the directive above, which holds the path around its conditional.
        row_path_.push_back(row_path_.back());
        directive_.push_back(1);
        continued = line.ends_with('\\');
        continue;
      }
      const Kind kind = kind_of(line);
      if (kind == Kind::kNone) {
        row_path_.push_back(current_index);
        directive_.push_back(0);
        continue;
      }
      Path around = current;
      if (kind == Kind::kStart) {
        current.emplace_back(conditionals++, 0);
      } else if (!current.empty()) {
        around.pop_back();
        if (kind == Kind::kElse) {
          ++current.back().second;
        } else {
          current.pop_back();
        }
      }
      row_path_.push_back(intern(around));
      directive_.push_back(1);
      current_index = intern(current);
      continued = line.ends_with('\\');
    }
  }

  // The branches holding row `row`, by index: every row a grammar reads has index 0.
  std::uint32_t path_of(std::size_t row) const {
    return row < row_path_.size() ? row_path_[row] : 0;
  }
  // True when every branch holding the rows of `path` is the first of its conditional.
  bool read_by_grammar(std::uint32_t path) const {
    return std::all_of(paths_[path].begin(), paths_[path].end(),
                       [](const auto& branch) { return branch.second == 0; });
  }
  // `text` with its bytes blanked to spaces, line ends kept, on every directive row and every
  // row of a branch other than the one of `path` in the conditionals holding `path`, or than
  // the first in the others: the text a grammar reads as the code of `path`'s branches.
  std::string view(std::string_view text, std::uint32_t path) const {
    const Path& wanted = paths_[path];
    std::vector<char> kept(paths_.size());
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      kept[i] = std::all_of(paths_[i].begin(), paths_[i].end(), [&](const auto& branch) {
        const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& other) {
          return other.first == branch.first;
        });
        return branch.second == (same == wanted.end() ? 0 : same->second);
      });
    }
    std::string out(text);
    for (std::size_t row = 0; row < starts_.size(); ++row) {
      if (!directive_[row] && kept[row_path_[row]]) continue;
      const std::size_t end = row + 1 < starts_.size() ? starts_[row + 1] : out.size();
      for (std::size_t at = starts_[row]; at < end; ++at) {
        if (out[at] != '\n' && out[at] != '\r') out[at] = ' ';
      }
    }
    return out;
  }

 private:
  enum class Kind : std::uint8_t { kNone, kStart, kElse, kEnd };
  using Path = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (conditional, branch)

  static Kind kind_of(std::string_view line) {
    if (!line.starts_with('#')) return Kind::kNone;
    std::size_t at = 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 ||
                                 line[end] == '_' || line[end] == '\'')) {
      ++end;
    }
    const std::string_view word = line.substr(at, end - at);
    if (word == "if" || word == "ifdef" || word == "ifndef") return Kind::kStart;
    if (word == "else" || word == "elif" || word == "elifdef" || word == "elifndef") {
      return Kind::kElse;
    }
    return word == "endif" ? Kind::kEnd : Kind::kNone;
  }

  std::vector<std::size_t> starts_;
  std::vector<Path> paths_;
  std::vector<std::uint32_t> row_path_;
  std::vector<char> directive_;
};

// True when `text` has a line starting with `#`.
bool has_hash_line(std::string_view text) {
  return text.starts_with('#') || text.find("\n#") != std::string_view::npos;
}

// The most branches of one file that get a reading of their own: each costs a reading of
// the whole file.
constexpr std::size_t kMostBranchReadings = 8;
// The comment of `comments` (read from `text`) that holds the edit of the bytes [start, end)
// to `written`, and true when it holds all the edit changes; else the comment found at
// `start` (or nothing) and false.
std::pair<const CommentNode*, bool> comment_holding(std::span<const CommentNode> comments,
                                                    std::string_view text, std::size_t start,
                                                    std::size_t end, std::string_view written) {
  // The comment that starts last at or before `start`; comments do not nest.
  auto after = std::upper_bound(comments.begin(), comments.end(), start,
                                [](std::size_t at, const CommentNode& c) { return at < c.start; });
  const CommentNode* found = nullptr;
  if (after != comments.begin() && std::prev(after)->end > start) found = &*std::prev(after);
  if (found != nullptr && found->end >= end) return {found, true};
  // The comment as found may begin inside code ("${y#pre} # strip" read from "#pre"): the
  // edit still goes in when all it changes lies inside one real comment, after its start.
  const auto [from, to] = platform::shared_ends(text.substr(start, end - start), written);
  auto holder =
      std::upper_bound(comments.begin(), comments.end(), start + from,
                       [](std::size_t at, const CommentNode& c) { return at <= c.start; });
  if (holder != comments.begin() && std::prev(holder)->end >= end - to) {
    return {&*std::prev(holder), true};
  }
  return {found, false};
}

// The language that a routine's clause among `node`'s children names, in lower case; empty
// when none does.
std::string routine_language(TSNode node, std::string_view text) {
  for (std::uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
    const TSNode clause = ts_node_named_child(node, i);
    const std::uint32_t count = ts_node_named_child_count(clause);
    if (ts_node_type(clause) != "function_language"sv || count == 0) continue;
    std::string name(node_text(text, ts_node_named_child(clause, count - 1)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  }
  return {};
}

// True when `node`'s children open a dollar-quoted routine body ("AS $$") before byte `at`
// that no dollar quote among them closes before it. The "AS" may be the node's own last
// sibling before it (an error node that starts at the body's dollar quote).
bool opens_body_before(TSNode node, std::uint32_t at) {
  bool open = false;
  const TSNode before = ts_node_prev_sibling(node);
  bool after_as = !ts_node_is_null(before) && ts_node_type(before) == "keyword_as"sv;
  for (std::uint32_t i = 0; i < ts_node_child_count(node); ++i) {
    const TSNode child = ts_node_child(node, i);
    if (ts_node_start_byte(child) >= at) break;
    const std::string_view kind = ts_node_type(child);
    if (kind == "dollar_quote") open = !open && after_as;
    after_as = kind == "keyword_as";
  }
  return open;
}

bool sql_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The language a routine names in a LANGUAGE clause within `clause`, in lower case; empty
// when none.
std::string sql_language_in(std::string_view clause) {
  static const auto& regex = platform::Regex::cached(R"((?i)\bLANGUAGE\s+'?([A-Za-z_0-9]+))");
  std::string name;
  regex.for_each_match(clause, [&](const platform::RegexMatch& match) {
    if (name.empty()) name = std::string(match.group(1));
  });
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// True when the dollar quote opened at `open` (its closing tag at `close`, or npos) holds
// code in a language whose comments SQL's are, as PostgreSQL reads the statement begun at
// `statement`: a routine's body after AS whose LANGUAGE clause, before or after it, names
// PL/pgSQL or SQL, or a DO block's (PL/pgSQL unless another language is named).
bool sql_code_body(std::string_view text, std::size_t statement, std::size_t open,
                   std::size_t close, std::size_t tag_size,
                   std::span<const std::string_view> languages) {
  std::size_t end = open;
  while (end > statement && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  std::size_t start = end;
  while (start > statement && sql_name_char(text[start - 1])) --start;
  std::string word(text.substr(start, end - start));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word != "as" && word != "do") return false;
  std::string language = sql_language_in(text.substr(statement, open - statement));
  if (language.empty() && close != std::string_view::npos) {
    const std::size_t after = close + tag_size;
    const std::size_t semicolon = text.find(';', after);
    language = sql_language_in(text.substr(
        after, (semicolon == std::string_view::npos ? text.size() : semicolon) - after));
  }
  if (language.empty() && word == "do") language = "plpgsql";
  return listed(languages, language);
}

// The starts of the "--" comments that PostgreSQL's lexer reads as comments in code: outside
// strings, quoted names and block comments, at the top level or inside the dollar-quoted
// bodies of routines whose language reads them the same way (sql_code_body). A dollar quote
// ends at the first copy of its tag, wherever that lies in the body's own reading. A file for
// MySQL's client (a DELIMITER command on a line) has no dollar quotes and reads backslash
// escapes in every string.
std::vector<std::uint32_t> sql_code_comment_starts(std::string_view text,
                                                   std::span<const std::string_view> languages) {
  std::vector<std::uint32_t> starts;
  bool mysql = false;
  platform::Regex::cached(R"((?im)^[ \t]*DELIMITER[ \t]+\S)")
      .for_each_match(text, [&](const platform::RegexMatch&) { mysql = true; });
  struct Quote {
    std::string tag;
    std::size_t close;  // where its closing tag starts, or npos
  };
  std::vector<Quote> bodies;  // the open dollar quotes, each a code body
  std::size_t statement = 0;
  std::size_t i = 0;
  const auto limit = [&] { return bodies.empty() ? text.size() : bodies.back().close; };
  while (i < text.size()) {
    if (!bodies.empty() && i >= bodies.back().close) {
      i = bodies.back().close + bodies.back().tag.size();
      bodies.pop_back();
      continue;
    }
    const std::size_t end = std::min(limit(), text.size());
    const char c = text[i];
    if (text.compare(i, 2, "--") == 0) {
      const std::size_t eol = std::min(text.find('\n', i), end);
      if (bodies.empty() || eol != end) {  // not when its body's closing tag cuts it
        starts.push_back(static_cast<std::uint32_t>(i));
      }
      i = eol;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      std::size_t depth = 0;
      for (; i < end; ++i) {
        if (text.compare(i, 2, "/*") == 0) {
          ++depth;
          ++i;
        } else if (text.compare(i, 2, "*/") == 0) {
          ++i;
          if (--depth == 0) break;
        }
      }
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      const bool escapes = mysql || (c == '\'' && i > 0 &&
                                     (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                                     (i < 2 || !sql_name_char(text[i - 2])));
      for (++i; i < end; ++i) {
        if (escapes && text[i] == '\\') {
          ++i;
        } else if (text[i] == c) {
          if (i + 1 < end && text[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
      ++i;
      continue;
    }
    if (c == '$' && !mysql && (i == 0 || !sql_name_char(text[i - 1]))) {
      std::size_t j = i + 1;
      if (j < end && std::isdigit(static_cast<unsigned char>(text[j])) == 0) {
        while (j < end && sql_name_char(text[j])) ++j;
      }
      if (j < end && text[j] == '$') {
        const std::string tag(text.substr(i, j + 1 - i));
        const std::size_t close = text.find(tag, j + 1);
        if (close == std::string_view::npos || close > end) break;  // unread to the end
        if (sql_code_body(text, statement, i, close, tag.size(), languages)) {
          bodies.push_back({tag, close});
          i = j + 1;
        } else {
          i = close + tag.size();  // a string
        }
        continue;
      }
    }
    if (c == ';' && bodies.empty()) statement = i + 1;
    ++i;
  }
  return starts;
}

// True when `comment`, found in a region the grammar cannot read, is a line comment inside
// the dollar-quoted body of a routine whose declared language the row lists: there the
// grammar met statements of that language, not text of another kind, and the hand-written
// reader judges the line. The body is a node of the row's kinds (a whole CREATE FUNCTION
// that the grammar could not read is an error node) that opens it before the comment.
//
// Or where the grammar's reading shows no such body, when a reading of the text by the
// language's lexical rules alone (`by_text`, sorted) finds the comment in code.
bool body_read_by_hand(const GrammarLanguage& row, std::string_view text,
                       const CommentNode& comment, std::span<const std::uint32_t> by_text) {
  if (row.procedural_bodies.empty() || !comment.in_error) return false;
  const std::string_view whole = text.substr(comment.start, comment.end - comment.start);
  if (!whole.starts_with("--") || whole.find('\n') != std::string_view::npos) return false;
  if (std::binary_search(by_text.begin(), by_text.end(), comment.start)) return true;
  for (TSNode node = ts_node_parent(comment.node); !ts_node_is_null(node);
       node = ts_node_parent(node)) {
    if (!listed(row.procedural_bodies, ts_node_type(node)) ||
        !opens_body_before(node, comment.start)) {
      continue;
    }
    // The language clause, before or after the body: beside it, beside the body node, or
    // beside the node holding both (an error node inside the body node).
    std::string language;
    TSNode holder = node;
    for (int up = 0; up < 3 && language.empty() && !ts_node_is_null(holder); ++up) {
      language = routine_language(holder, text);
      holder = ts_node_parent(holder);
    }
    return listed(row.procedural_languages, language);
  }
  return false;
}

}  // namespace

struct GrammarGuard::Parsed {
  TreePtr tree;
  Reading reading;
  std::int64_t tree_bytes = 0;  // what the first tree holds
  // When re-reading beside the first tree would pass the file's memory allowance (every line
  // of a large file edited: the runtime copies every node an edit touches), the first tree
  // is let go, its tokens kept instead, and the rewritten text read without it.
  std::vector<CompactToken> tokens;
  bool lean = false;
  // Why no edit can go in: the file is too large, or a read of it did not end.
  std::optional<std::string> unreadable;
  ReadBudget budget;
  double seconds = 0;  // the budget for the file
  ReadWatch watch;

  // Held for the file between reads: the first tree and the lists about it.
  std::int64_t kept = 0;
  // For a reading of another view of the file (a preprocessor branch), the file's own, whose
  // time and memory its reads share, and what of the owner's `kept` is this reading's.
  Parsed* owner = nullptr;
  std::int64_t lent = 0;

  // `text` read by `by`'s grammar (taking up `old`), or nothing, with the reason kept, when
  // the read did not end. `also_kept` is held for the file during this read besides `kept`.
  TreePtr read(const GrammarLanguage& by, const TSTree* old, std::string_view text,
               std::int64_t also_kept = 0) {
    TreePtr tree;
    watch.started = budget.now();
    watch.memory_kept = kept + also_kept + (owner != nullptr ? owner->kept - lent : 0);
    watch.memory_start = grammar_bytes_on_this_thread();
    watch.out_of_memory = false;
    if (!watch.over_budget(watch.started) && !watch.over_memory()) {
      ++reads;
      tree = read_within(by.grammar(), old, text, watch);
      watch.book().spent += budget.now() - watch.started;
    }
    if (!tree) reason_not_read = why_stopped();
    return tree;
  }
  // Why the last read, or the work on a tree after it, did not end.
  std::string why_stopped() const {
    if (watch.out_of_time) {
      return fmt::format("the grammar could not read the file in {:.1f} s", seconds);
    }
    if (watch.out_of_memory) {
      return fmt::format("the grammar could not read the file within {:.0f} MiB",
                         static_cast<double>(watch.memory_allowed) / (1 << 20));
    }
    if (platform::interrupt_pending()) return "the reading was interrupted";
    return "the grammar could not read the file";
  }
  std::size_t reads = 0;
  std::string reason_not_read;              // of the last read that did not end
  std::vector<std::size_t> line_starts;     // of lines as the planner numbers them
  std::vector<std::size_t> lf_line_starts;  // of rows as tree-sitter counts them
  // For a row with routine bodies, the line comments its lexical rules find in code.
  std::vector<std::uint32_t> comments_by_text;

  // The file's preprocessor branches, where its grammar reads only the first ones, and the
  // readings made of the others, by their path, each of a text that lives here.
  std::optional<PreprocessorBranches> branches;
  struct BranchReading {
    std::string text;
    std::unique_ptr<GrammarGuard> guard;
  };
  std::map<std::uint32_t, BranchReading> branch_readings;

  TSPoint point_at(std::size_t at) const {
    const std::size_t row = line_number(lf_line_starts, at) - 1;
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(at - lf_line_starts[row])};
  }
};

GrammarGuard::GrammarGuard(const GrammarLanguage& row, std::string_view text,
                           std::size_t readable_bytes, const GrammarLanguage* alternative,
                           const ReadBudget& budget)
    : row_(&row),
      text_(text),
      readable_bytes_(readable_bytes),
      parsed_(std::make_unique<Parsed>()) {
  if (text.size() > readable_bytes_) {
    parsed_->unreadable = std::string(kTooLarge);
    return;
  }
  parsed_->budget = budget;
  parsed_->seconds = budget.seconds_for(text.size());
  parsed_->watch.budget = &parsed_->budget;
  parsed_->watch.allowed = std::chrono::duration_cast<ReadBudget::Clock::duration>(
      std::chrono::duration<double>(parsed_->seconds));
  parsed_->watch.memory_allowed = static_cast<std::int64_t>(
      std::min<std::size_t>(budget.memory_for(text.size()), std::numeric_limits<std::int64_t>::max()));
  read_first(alternative);
}

GrammarGuard::GrammarGuard(const GrammarLanguage& row, std::string_view text,
                           const GrammarGuard& owner)
    : row_(&row),
      text_(text),
      readable_bytes_(owner.readable_bytes_),
      parsed_(std::make_unique<Parsed>()) {
  Parsed& file = *owner.parsed_;
  parsed_->owner = &file;
  parsed_->budget = file.budget;
  parsed_->seconds = file.seconds;
  parsed_->watch.budget = &parsed_->budget;
  parsed_->watch.account = &file.watch;
  parsed_->watch.memory_allowed = file.watch.memory_allowed;
  read_first(nullptr);
}

void GrammarGuard::read_first(const GrammarLanguage* alternative) {
  const std::string_view text = text_;
  const GrammarLanguage& row = *row_;
  const auto parse = [&](const GrammarLanguage& by) { return parsed_->read(by, nullptr, text); };
  parsed_->tree = parse(row);
  if (!parsed_->tree) {
    parsed_->unreadable = parsed_->reason_not_read;
    return;
  }
  const std::int64_t tree_bytes = parsed_->watch.memory_added;
  try {
    parsed_->reading = read_tree(row, text, parsed_->tree.get(), parsed_->watch);
  } catch (const WorkStopped&) {
    parsed_->unreadable = parsed_->why_stopped();
    parsed_->tree.reset();
    return;
  }
  parsed_->tree_bytes = tree_bytes;
  parsed_->kept = parsed_->tree_bytes + bytes_of(parsed_->reading.comments);
  if (alternative != nullptr && ts_node_has_error(ts_tree_root_node(parsed_->tree.get()))) {
    // The reading that leaves fewer comments in regions its grammar cannot read.
    const auto unreadable = [](const Reading& reading) {
      return std::count_if(reading.comments.begin(), reading.comments.end(),
                           [](const CommentNode& comment) { return comment.in_error; });
    };
    TreePtr other = parse(*alternative);
    const std::int64_t other_bytes = parsed_->watch.memory_added;
    // An alternative read (or its walk) that did not end leaves the reading already made.
    Reading other_reading;
    if (other) {
      try {
        other_reading = read_tree(*alternative, text, other.get(), parsed_->watch);
      } catch (const WorkStopped&) {
        other.reset();
      }
    }
    if (other && unreadable(other_reading) < unreadable(parsed_->reading)) {
      row_ = alternative;
      parsed_->tree = std::move(other);
      parsed_->reading = std::move(other_reading);
      parsed_->tree_bytes = other_bytes;
      parsed_->kept = other_bytes + bytes_of(parsed_->reading.comments);
    }
  }
  if (!row_->procedural_bodies.empty() && ts_node_has_error(ts_tree_root_node(parsed_->tree.get()))) {
    parsed_->comments_by_text = sql_code_comment_starts(text, row_->procedural_languages);
  }
  parsed_->line_starts = line_starts_of(text, true);
  parsed_->lf_line_starts = line_starts_of(text, false);
  parsed_->kept += bytes_of(parsed_->line_starts) + bytes_of(parsed_->lf_line_starts);
  if (row_->reads_first_branch_only && has_hash_line(text)) parsed_->branches.emplace(text);
}

const GrammarGuard* GrammarGuard::judge_of(std::size_t at, std::string& refusal) const {
  if (!parsed_->branches) return this;
  const std::uint32_t path =
      parsed_->branches->path_of(line_number(parsed_->lf_line_starts, at) - 1);
  if (parsed_->branches->read_by_grammar(path)) return this;
  auto found = parsed_->branch_readings.find(path);
  if (found == parsed_->branch_readings.end()) {
    if (parsed_->branch_readings.size() >= kMostBranchReadings) {
      refusal = fmt::format(
          "line {} is inside a preprocessor branch that the grammar does not read (of the "
          "file's branches, the first {} edited ones are read)",
          line_number(parsed_->line_starts, at), kMostBranchReadings);
      return nullptr;
    }
    found = parsed_->branch_readings.try_emplace(path).first;
    Parsed::BranchReading& reading = found->second;
    reading.text = parsed_->branches->view(text_, path);
    // Its time and memory are the file's: held beside the file's own reading, it counts
    // against the file's allowance, and so do the readings made after it.
    reading.guard.reset(new GrammarGuard(*row_, reading.text, *this));
    Parsed& branch = *reading.guard->parsed_;
    branch.lent = branch.kept + static_cast<std::int64_t>(reading.text.capacity());
    parsed_->kept += branch.lent;
  }
  return found->second.guard.get();
}

GrammarGuard::~GrammarGuard() = default;

const std::optional<std::string>& GrammarGuard::unreadable() const {
  // A re-read of a large file may have let the first tree go: it is read again for what is
  // asked after.
  if (!parsed_->unreadable && !parsed_->tree) {
    TreePtr tree = parsed_->read(*row_, nullptr, text_);
    if (!tree) {
      parsed_->unreadable = parsed_->reason_not_read;
      return parsed_->unreadable;
    }
    try {
      parsed_->reading = read_tree(*row_, text_, tree.get(), parsed_->watch);
    } catch (const WorkStopped&) {
      parsed_->unreadable = parsed_->why_stopped();
      return parsed_->unreadable;
    }
    parsed_->tree = std::move(tree);
    parsed_->kept += parsed_->watch.memory_added - bytes_of(parsed_->tokens);
    parsed_->tree_bytes = parsed_->watch.memory_added;
    parsed_->tokens = {};
    parsed_->lean = false;
  }
  return parsed_->unreadable;
}

std::size_t GrammarGuard::reads_made() const { return parsed_->reads; }

std::vector<GrammarGuard::FoundDirective> GrammarGuard::directives_in(std::string_view comment,
                                                                      std::size_t line) const {
  // An encoding declaration counts as a whole: the interpreter reads its line.
  static constexpr Directive kEncoding{"", "a compiler, interpreter or build tool"};
  if (comment.ends_with('\r')) comment.remove_suffix(1);
  std::vector<FoundDirective> found;
  const auto add = [&](const Directive& directive, const platform::RegexMatch& match) {
    const std::size_t group = match.matched(1) ? 1 : 0;
    found.push_back({&directive, std::string(platform::strip_view(match.group(group)))});
  };
  for (const Directive& directive : row_->directives) {
    if (directive.anywhere) {
      platform::Regex::cached(directive.pattern)
          .for_each_match(comment,
                          [&](const platform::RegexMatch& match) { add(directive, match); });
      continue;
    }
    const auto& regex = platform::Regex::cached("\\A(?:" + std::string(directive.pattern) + ")");
    bool first = true;
    regex.for_each_match(comment, [&](const platform::RegexMatch& match) {
      if (first) add(directive, match);
      first = false;
    });
  }
  const std::string_view head = first_line(comment);
  if (row_->encoding_line && line <= 2 && python_encoding_declaration(head).has_value()) {
    found.push_back({&kEncoding, std::string(head)});
  }
  return found;
}

std::optional<std::string> GrammarGuard::directive_refusal(std::string_view old,
                                                           std::string_view updated,
                                                           std::size_t line,
                                                           const std::string& where) const {
  const std::vector<FoundDirective> before = directives_in(old, line);
  const std::vector<FoundDirective> after = directives_in(updated, line);
  if (before == after) return std::nullopt;
  std::size_t same = 0;
  while (same < before.size() && same < after.size() && before[same] == after[same]) ++same;
  if (same < before.size()) {
    const FoundDirective& old_one = before[same];
    const bool changed = same < after.size() && after[same].directive == old_one.directive;
    return where + " is a directive that " + std::string(old_one.directive->reader) + " reads (\"" +
           old_one.words + "\"): the edit would " + (changed ? "change" : "remove") + " it";
  }
  const FoundDirective& new_one = after[same];
  return where + ": the edit would make it a directive that " +
         std::string(new_one.directive->reader) + " reads (\"" + new_one.words + "\")";
}

std::optional<std::string> GrammarGuard::refusal_for_comment(std::size_t start, std::size_t end,
                                                             std::string_view updated,
                                                             std::string_view written) const {
  if (unreadable()) return *unreadable();
  std::string branch_refusal;
  const GrammarGuard* judge = judge_of(start, branch_refusal);
  if (judge == nullptr) return branch_refusal;
  if (judge != this) return judge->refusal_for_comment(start, end, updated, written);
  const std::string line = "line " + std::to_string(line_number(parsed_->line_starts, start));
  const auto [found, inside] = comment_holding(parsed_->reading.comments, text_, start, end, written);
  if (!inside) {
    // Name what the grammar reads where the replaced text starts.
    const std::vector<TSNode> at =
        path_to(ts_tree_root_node(parsed_->tree.get()), start, std::min(start + 1, text_.size()));
    if (found != nullptr) return line + " holds a comment that ends before the text replaced does";
    return line + " is inside " + what_the_grammar_reads(at);
  }
  if (found->in_error && !body_read_by_hand(*row_, text_, *found, parsed_->comments_by_text)) {
    return line + " is inside a region the grammar cannot read";
  }
  // "#" inside "${...}" is an operator to the shell, whatever a grammar that met a form it
  // does not know (zsh's nested expansions) made of it.
  if (const TSNode parent = ts_node_parent(found->node);
      !ts_node_is_null(parent) && kind_in_words(ts_node_type(parent)) == "a parameter expansion") {
    return line + " is inside a parameter expansion";
  }
  // Some grammars read a comment inside a heredoc after an interpolation; the language
  // reads the heredoc's text there.
  if (const std::string_view words = heredoc_words(ts_node_parent(found->node)); !words.empty()) {
    return line + " is inside " + std::string(words);
  }
  const std::string_view whole = text_.substr(found->start, found->end - found->start);
  const std::string directive =
      line + " is a directive that a compiler, interpreter or build tool reads";
  if (found->start == 0 && whole.starts_with("#!")) return directive;
  if (row_->cgo_preamble && precedes_cgo_import(*row_, text_, found->node)) return directive;
  // The comment as it reads after the edit: the text before the replaced bytes inside it
  // (or, where the replaced text starts in code before it, the unchanged bytes up to its
  // start dropped), `written`, and the rest of it.
  const std::size_t comment_start = found->start;
  const std::size_t comment_end = found->end;
  std::string edited(
      text_.substr(comment_start, start > comment_start ? start - comment_start : 0));
  edited += written;
  if (end < comment_end) edited += text_.substr(end, comment_end - end);
  const std::size_t code_before = comment_start > start ? comment_start - start : 0;
  const std::size_t code_after = end > comment_end ? end - comment_end : 0;
  const std::string_view updated_comment =
      code_before + code_after <= edited.size()
          ? std::string_view(edited).substr(code_before, edited.size() - code_before - code_after)
          : std::string_view(edited);
  if (auto refusal = directive_refusal(whole, updated_comment,
                                       line_number(parsed_->line_starts, found->start), line)) {
    return refusal;
  }
  // The comment as it will read: only what changes lies inside it.
  const auto [head, tail] = platform::shared_ends(text_.substr(start, end - start), written);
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

bool GrammarGuard::read_by_hand(std::size_t start, std::size_t end,
                                std::string_view written) const {
  if (unreadable()) return false;
  const auto [found, inside] = comment_holding(parsed_->reading.comments, text_, start, end, written);
  return inside && body_read_by_hand(*row_, text_, *found, parsed_->comments_by_text);
}

std::optional<std::string> GrammarGuard::refusal_for_addition(std::size_t at,
                                                              std::string_view written) const {
  if (unreadable()) return *unreadable();
  std::string branch_refusal;
  const GrammarGuard* judge = judge_of(at, branch_refusal);
  if (judge == nullptr) return branch_refusal;
  if (judge != this) return judge->refusal_for_addition(at, written);
  const std::size_t number = line_number(parsed_->line_starts, at);
  if (const auto found = directives_in(written, number); !found.empty()) {
    return "line " + std::to_string(number) + ": the comment would be a directive that " +
           std::string(found.front().directive->reader) + " reads (\"" + found.front().words +
           "\")";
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
  std::size_t size = text.size();
  for (const TextEdit& edit : edits) size += edit.text.size() - (edit.end - edit.start);
  std::string out;
  out.reserve(size);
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
  if (!parsed_->branches || unreadable()) return unsafe_edits_here(edits);
  // Each edit is judged by the reading of its branch, together with the other edits there.
  std::vector<std::pair<std::size_t, std::string>> unsafe;
  std::map<const GrammarGuard*, std::vector<std::size_t>> by_judge;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    std::string refusal;
    const GrammarGuard* judge = judge_of(edits[i].start, refusal);
    if (judge == nullptr) {
      unsafe.emplace_back(i, std::move(refusal));
    } else {
      by_judge[judge].push_back(i);
    }
  }
  for (const auto& [judge, indexes] : by_judge) {
    std::vector<TextEdit> group;
    group.reserve(indexes.size());
    for (std::size_t index : indexes) group.push_back(edits[index]);
    for (auto& [at, reason] : judge->unsafe_edits_here(group)) {
      unsafe.emplace_back(indexes[at], std::move(reason));
    }
  }
  std::sort(unsafe.begin(), unsafe.end());
  return unsafe;
}

std::vector<std::pair<std::size_t, std::string>> GrammarGuard::unsafe_edits_here(
    std::span<const TextEdit> edits) const {
  std::vector<std::pair<std::size_t, std::string>> unsafe;
  // A rewrite the grammar could not read whole is not judged by parts.
  std::size_t rewritten_size = text_.size();
  for (const TextEdit& edit : edits) rewritten_size += edit.text.size() - (edit.end - edit.start);
  const auto refuse_all = [&](const std::string& reason) {
    unsafe.clear();
    for (std::size_t i = 0; i < edits.size(); ++i) unsafe.emplace_back(i, reason);
    return unsafe;
  };
  if (unreadable()) return refuse_all(*unreadable());
  if (rewritten_size > readable_bytes_) return refuse_all(std::string(kTooLarge));
  // A re-read beside the first tree takes up to two more trees' worth (the edited copy and
  // the new tree): past the allowance, the first tree gives way to its tokens.
  if (!parsed_->lean && parsed_->kept + 2 * parsed_->tree_bytes +
                                static_cast<std::int64_t>(rewritten_size) >
                            parsed_->watch.memory_allowed) {
    try {
      const ChargedSpan span(&parsed_->watch);
      TokenWalk walk(*row_, text_, parsed_->tree.get(), &parsed_->watch);
      while (const std::optional<Token> token = walk.next()) {
        parsed_->tokens.push_back({static_cast<std::uint32_t>(token->text.data() - text_.data()),
                                   static_cast<std::uint32_t>(token->text.size()), token->symbol,
                                   token->kind});
      }
    } catch (const WorkStopped&) {
      parsed_->tokens = {};
      parsed_->unreadable = parsed_->why_stopped();
      return refuse_all(*unreadable());
    }
    parsed_->tokens.shrink_to_fit();
    parsed_->tree.reset();
    parsed_->lean = true;
    parsed_->kept += bytes_of(parsed_->tokens) - parsed_->tree_bytes;
  }
  // A re-read that does not end (out of time) leaves no edit judged.
  struct NotRead {};
  const Reading& old_reading = parsed_->reading;
  // What one re-read of the text with `chosen` of the edits made tells of each: an edit is
  // blamed when the tokens of its own bytes read otherwise (`own`: its comment is no longer
  // one, or runs on past its line), or those after it up to the next chosen edit do
  // (`after`: it, or one before it, changed what follows).
  struct Verdict {
    bool same = true;
    std::vector<char> own;  // by place in `chosen`
    std::vector<char> after;
  };
  const auto judge = [&](const std::vector<std::size_t>& chosen) {
    const std::size_t count = chosen.size();
    std::vector<TextEdit> subset;
    subset.reserve(count);
    for (std::size_t index : chosen) subset.push_back(edits[index]);
    const std::string updated = applied_edits(text_, subset);
    const std::int64_t before_edit = grammar_bytes_on_this_thread();
    const bool lean = parsed_->lean;
    TreePtr tree(lean ? nullptr : ts_tree_copy(parsed_->tree.get()));
    // From the last edit back, so each one's place in the old text is its place in the text
    // the tree has been told of so far. Each edit takes as long as the tree is deep there.
    std::optional<ChargedSpan> span(&parsed_->watch);
    for (auto it = subset.rbegin(); !lean && it != subset.rend(); ++it) {
      if (parsed_->watch.should_stop()) throw WorkStopped{};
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
    span.reset();
    // The subset and the rewritten text are held while the re-read runs.
    TreePtr reread =
        parsed_->read(*row_, tree.get(), updated,
                      static_cast<std::int64_t>(updated.capacity() + bytes_of(subset)) +
                          grammar_bytes_on_this_thread() - before_edit);
    if (!reread) throw NotRead{};
    Verdict verdict{true, std::vector<char>(count, 0), std::vector<char>(count, 0)};
    std::vector<std::size_t> new_starts(count);
    std::vector<std::size_t> old_starts(count);
    std::vector<std::ptrdiff_t> shift_after(count);
    std::ptrdiff_t shift = 0;
    for (std::size_t i = 0; i < count; ++i) {
      old_starts[i] = subset[i].start;
      new_starts[i] =
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(subset[i].start) + shift);
      shift += static_cast<std::ptrdiff_t>(subset[i].text.size()) -
               static_cast<std::ptrdiff_t>(subset[i].end - subset[i].start);
      shift_after[i] = shift;
    }
    // Where the two readings may differ, in the new text: where the runtime finds the trees'
    // structure changed, and the edits' own bytes. Outside them every token reads as before
    // (the runtime keeps the same nodes there), so only these are walked and compared.
    std::vector<ByteRange> edited(count);
    for (std::size_t i = 0; i < count; ++i) {
      edited[i] = {static_cast<std::uint32_t>(new_starts[i]),
                   static_cast<std::uint32_t>(new_starts[i] + subset[i].text.size())};
    }
    span.emplace(&parsed_->watch);
    std::vector<ByteRange> new_ranges = edited;
    if (!lean) {
      std::uint32_t changed_count = 0;
      // Freed however the copying ends: a list that cannot grow ends it with bad_alloc.
      const std::unique_ptr<TSRange, void (*)(void*)> changed(
          ts_tree_get_changed_ranges(tree.get(), reread.get(), &changed_count),
          free_grammar_memory);
      new_ranges.reserve(new_ranges.size() + changed_count);
      for (std::uint32_t i = 0; i < changed_count; ++i) {
        new_ranges.push_back({changed.get()[i].start_byte, changed.get()[i].end_byte});
      }
    }
    std::sort(new_ranges.begin(), new_ranges.end(),
              [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
    std::size_t merged = 0;
    for (const ByteRange& range : new_ranges) {
      if (merged > 0 && range.start <= new_ranges[merged - 1].end) {
        new_ranges[merged - 1].end = std::max(new_ranges[merged - 1].end, range.end);
      } else {
        new_ranges[merged++] = range;
      }
    }
    new_ranges.resize(merged);
    // The same ranges in the old text: a place inside an edit's new bytes is taken to the
    // edit's old start (a range's start) or end (a range's end).
    const auto old_offset = [&](std::uint32_t at, bool range_end) -> std::uint32_t {
      const auto after = std::upper_bound(new_starts.begin(), new_starts.end(), at);
      if (after == new_starts.begin()) return at;
      const std::size_t i = static_cast<std::size_t>(after - new_starts.begin()) - 1;
      const std::size_t edit_end = new_starts[i] + subset[i].text.size();
      if (at < edit_end || (at == new_starts[i] && !range_end)) {
        return static_cast<std::uint32_t>(range_end ? subset[i].end : subset[i].start);
      }
      return static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(at) - shift_after[i]);
    };
    std::vector<ByteRange> old_ranges(new_ranges.size());
    for (std::size_t r = 0; r < new_ranges.size(); ++r) {
      old_ranges[r] = {old_offset(new_ranges[r].start, false), old_offset(new_ranges[r].end, true)};
    }
    // Where a token lies: 0 before the first edit, 2i + 1 in edit i's bytes, 2i + 2 after
    // them.
    const auto place_of = [&](std::size_t offset, bool old_text) -> std::size_t {
      const std::vector<std::size_t>& starts = old_text ? old_starts : new_starts;
      const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
      if (after == starts.begin()) return 0;
      const std::size_t i = static_cast<std::size_t>(after - starts.begin()) - 1;
      const std::size_t end = old_text ? subset[i].end : new_starts[i] + subset[i].text.size();
      return offset < end ? 2 * i + 1 : 2 * i + 2;
    };
    const auto blame = [&](std::size_t place) {
      verdict.same = false;
      if (place == 0) {
        verdict.after[0] = 1;
      } else {
        ((place % 2 == 1) ? verdict.own : verdict.after)[(place - 1) / 2] = 1;
      }
    };
    // The two readings walked side by side, token by token: each token is keyed by the range
    // it lies in and its place, and the tokens of each key must be the same on both sides.
    Reading reading;  // the re-reading's comments that start in an edit's bytes
    // Without the first tree (lean), its tokens stand for it, and both are compared whole.
    std::optional<TokenWalk> old_walk;
    if (!lean) old_walk.emplace(*row_, text_, parsed_->tree.get(), &parsed_->watch, &old_ranges);
    TokenWalk new_walk(*row_, updated, reread.get(), &parsed_->watch, lean ? nullptr : &new_ranges,
                       &reading.comments, &edited);
    std::size_t old_next = 0;  // of the kept tokens
    const auto next_old = [&]() -> std::optional<Token> {
      if (old_walk) return old_walk->next();
      if (old_next == parsed_->tokens.size()) return std::nullopt;
      const CompactToken& token = parsed_->tokens[old_next++];
      return Token{token.kind, token.symbol, text_.substr(token.offset, token.length)};
    };
    struct Side {
      TokenWalk* walk;  // null for the kept tokens
      std::string_view text;
      bool old_text;
      std::optional<Token> token{};
      std::pair<std::size_t, std::size_t> key{};  // range, place
      bool out_of_order = false;
    };
    Side sides[2] = {{old_walk ? &*old_walk : nullptr, text_, true}, {&new_walk, updated, false}};
    const auto pull = [&](Side& side) {
      if (side.token) return;
      side.token = side.old_text ? next_old() : side.walk->next();
      if (!side.token) return;
      const auto offset = static_cast<std::size_t>(side.token->text.data() - side.text.data());
      const std::pair<std::size_t, std::size_t> key{
          side.walk != nullptr ? side.walk->range_of(offset) : 0, place_of(offset, side.old_text)};
      side.out_of_order = side.out_of_order || key < side.key;
      side.key = key;
    };
    for (;;) {
      pull(sides[0]);
      pull(sides[1]);
      if (sides[0].out_of_order || sides[1].out_of_order) {
        // Tokens out of order: nothing can be told of any single edit.
        verdict.same = false;
        std::fill(verdict.after.begin(), verdict.after.end(), 1);
        break;
      }
      if (!sides[0].token && !sides[1].token) break;
      if (sides[0].token && sides[1].token && sides[0].key == sides[1].key) {
        if (*sides[0].token != *sides[1].token) blame(sides[0].key.second);
        sides[0].token.reset();
        sides[1].token.reset();
        continue;
      }
      // A token that the other side lacks.
      Side& alone =
          !sides[1].token || (sides[0].token && sides[0].key < sides[1].key) ? sides[0] : sides[1];
      blame(alone.key.second);
      alone.token.reset();
    }
    // A rewritten comment must end on its own line, or where the old one ended: one that
    // runs on (an OCaml comment holding an opening quote) takes in the lines after it.
    for (std::size_t i = 0; i < count; ++i) {
      const TextEdit& edit = subset[i];
      const std::uint32_t own = parsed_->point_at(edit.start).row;
      const auto before = comments_starting_in(old_reading, edit.start, edit.end);
      for (const CommentNode& comment :
           comments_starting_in(reading, new_starts[i], new_starts[i] + edit.text.size())) {
        if (comment.end_row != own &&
            std::none_of(before.begin(), before.end(),
                         [&](const CommentNode& old) { return old.end_row == comment.end_row; })) {
          verdict.same = false;
          verdict.own[i] = 1;
        }
      }
    }
    return verdict;
  };

  const auto reason = [&](std::size_t index) {
    return "line " + std::to_string(line_number(parsed_->line_starts, edits[index].start)) +
           ": the rewrite would change what the grammar reads as code around it";
  };
  // The first reading judges every edit at once; the edits it blames are left out and the
  // rest read again, which confirms them, or blames more: a few reads whatever the number of
  // refusals, never one per refusal.
  const auto judged = [&] {
    std::vector<std::size_t> chosen(edits.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    std::vector<char> refused(edits.size(), 0);
    // Blamed only for what follows them: an edit before may have changed that.
    std::vector<std::size_t> maybe_innocent;
    if (chosen.empty()) return unsafe;
    Verdict verdict = judge(chosen);
    if (verdict.same) return unsafe;
    for (std::size_t rounds = static_cast<std::size_t>(std::bit_width(edits.size())) + 1;;) {
      std::vector<std::size_t> kept;
      for (std::size_t k = 0; k < chosen.size(); ++k) {
        if (!verdict.own[k] && !verdict.after[k]) {
          kept.push_back(chosen[k]);
          continue;
        }
        refused[chosen[k]] = 1;
        if (!verdict.own[k]) maybe_innocent.push_back(chosen[k]);
      }
      // Edits that read otherwise together although none is blamed alone: none goes in.
      if (kept.size() == chosen.size() || --rounds == 0) {
        for (std::size_t index : kept) refused[index] = 1;
        kept.clear();
      }
      chosen = std::move(kept);
      if (chosen.empty()) break;
      verdict = judge(chosen);
      if (verdict.same) break;
    }
    if (!maybe_innocent.empty()) {
      std::vector<std::size_t> trial = chosen;
      trial.insert(trial.end(), maybe_innocent.begin(), maybe_innocent.end());
      std::sort(trial.begin(), trial.end());
      if (judge(trial).same) {
        for (std::size_t index : maybe_innocent) refused[index] = 0;
      }
    }
    for (std::size_t i = 0; i < edits.size(); ++i) {
      if (refused[i]) unsafe.emplace_back(i, reason(i));
    }
    return unsafe;
  };
  try {
    return judged();
  } catch (const NotRead&) {
    parsed_->unreadable = parsed_->reason_not_read;
    return refuse_all(*unreadable());
  } catch (const WorkStopped&) {
    parsed_->unreadable = parsed_->why_stopped();
    return refuse_all(*unreadable());
  }
}

}  // namespace zerv::remark_planter
