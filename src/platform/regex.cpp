#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/text.h"

namespace zerv::platform {
namespace {

// Python's white space, as PCRE2 class contents (PCRE2's own \s lacks U+001C..U+001F and
// adds U+180E).
constexpr std::string_view kSpaceRanges =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";
// Python's \w; PCRE2 10.43 and later add marks and connector punctuation to \w under UCP.
constexpr std::string_view kWordRanges = R"(\p{L}\p{N}_)";

constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;
constexpr std::size_t kBaseMatchLimit = 10'000'000;
constexpr std::size_t kMatchLimitPerByte = 10;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer));
}

// The match context and JIT stack of the calling thread; PCRE2 allows neither to be shared
// between threads that match at the same time.
class ThreadMatchContext {
 public:
  ThreadMatchContext()
      : context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (context_ == nullptr) throw std::bad_alloc();
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatchContext() {
    pcre2_match_context_free(context_);
    if (stack_ != nullptr) pcre2_jit_stack_free(stack_);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;

  pcre2_match_context* for_subject(std::size_t size) {
    const std::size_t limit = Regex::match_limit_for(size);
    pcre2_set_match_limit(context_, limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit));
    return context_;
  }

 private:
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

pcre2_match_context* match_context(std::size_t subject_size) {
  thread_local ThreadMatchContext context;
  return context.for_subject(subject_size);
}

class MatchData {
 public:
  explicit MatchData(const pcre2_code* code)
      : data_(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data_); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* get() const { return data_; }

 private:
  pcre2_match_data* data_;
};

// Installs the hooks of one find-all on the thread's match context, and takes them off
// again. A handler's exception cannot cross PCRE2's frames: it ends the match and is
// rethrown once pcre2_match has returned.
class CalloutScope {
 public:
  CalloutScope(pcre2_match_context* context, const RegexHooks& hooks)
      : context_(context), hooks_(hooks) {
    if (hooks_.on_callout || hooks_.deadline)
      pcre2_set_callout(context_, &CalloutScope::call, this);
  }
  ~CalloutScope() { pcre2_set_callout(context_, nullptr, nullptr); }
  CalloutScope(const CalloutScope&) = delete;
  CalloutScope& operator=(const CalloutScope&) = delete;

  bool past_deadline() const {
    return hooks_.deadline && std::chrono::steady_clock::now() > *hooks_.deadline;
  }
  // The same, read after every so many matches only: a text can hold millions.
  bool past_deadline_after_match() {
    constexpr unsigned kMatchesPerClockRead = 64;
    return ++matches_ % kMatchesPerClockRead == 0 && past_deadline();
  }
  void rethrow() {
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  static int call(pcre2_callout_block* block, void* data) {
    auto* self = static_cast<CalloutScope*>(data);
    // The clock is read now and then only: callouts can come millions of times.
    constexpr unsigned kCalloutsPerClockRead = 1024;
    if (++self->calls_ % kCalloutsPerClockRead == 0 && self->past_deadline()) {
      return PCRE2_ERROR_CALLOUT;
    }
    if (!self->hooks_.on_callout) return 0;
    try {
      return self->hooks_.on_callout(
          {block->callout_number, block->current_position, block->start_match});
    } catch (...) {
      self->error_ = std::current_exception();
      return PCRE2_ERROR_CALLOUT;
    }
  }

  pcre2_match_context* context_;
  const RegexHooks& hooks_;
  unsigned calls_ = 0;
  unsigned matches_ = 0;
  std::exception_ptr error_;
};

void require_utf8(std::string_view subject) {
  if (!is_valid_utf8(subject)) throw RegexError("regular expression subject is not valid UTF-8");
}

// Class contents inline inside a class, else as a class of their own.
void append_class(std::string& out, std::string_view ranges, bool in_class) {
  if (!in_class) out += '[';
  out += ranges;
  if (!in_class) out += ']';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

bool RegexMatch::matched(std::size_t group) const {
  return group < pairs_ && offsets_[2 * group] != PCRE2_UNSET;
}

std::string_view RegexMatch::group(std::size_t group) const {
  if (!matched(group)) return {};
  const std::size_t start = offsets_[2 * group], end = offsets_[2 * group + 1];
  if (end < start) return {};  // \K can move the start past the end
  return subject_.substr(start, end - start);
}

std::string Regex::translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == ']' && in_class) {
      in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '{' && !in_class && i + 1 < pattern.size() && pattern[i + 1] == ',') {
      // "{,n}" and "{,}" repeat from zero times up; PCRE2 10.42 reads them as literal text.
      std::size_t close = i + 2;
      while (close < pattern.size() && pattern[close] >= '0' && pattern[close] <= '9') ++close;
      if (close < pattern.size() && pattern[close] == '}') {
        out += "{0";
        out += pattern.substr(i + 1, close - i);
        i = close;
        continue;
      }
    }
    if (c != '\\' || i + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char e = pattern[++i];
    switch (e) {
      case 's':
        append_class(out, kSpaceRanges, in_class);
        break;
      case 'w':
        append_class(out, kWordRanges, in_class);
        break;
      // A negated class cannot be inlined into another class; there PCRE2's own
      // meaning stays.
      case 'S':
        out += in_class ? std::string("\\S") : "[^" + std::string(kSpaceRanges) + "]";
        break;
      case 'W':
        out += in_class ? std::string("\\W") : "[^" + std::string(kWordRanges) + "]";
        break;
      case 'Z':
        out += "\\z";
        break;
      case 'v':  // vertical tab only; PCRE2's \v is every vertical white space
        out += "\\x{0b}";
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        std::size_t n = 0;
        while (n < digits && i + 1 + n < pattern.size() && is_hex(pattern[i + 1 + n])) ++n;
        if (n != digits) throw RegexError("bad escape \\" + std::string(1, e) + " in pattern");
        out += "\\x{";
        out += pattern.substr(i + 1, digits);
        out += '}';
        i += digits;
        break;
      }
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

Regex::Regex(std::string_view pattern, unsigned flags)
    : pattern_(pattern), compiled_(new Compiled) {
  std::unique_ptr<Compiled> guard(compiled_);
  // ALT_CIRCUMFLEX: in multi-line mode (also when set inside the pattern), "^" matches
  // after a line feed that ends the subject too.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  if (flags & kRegexMultiline) options |= PCRE2_MULTILINE;
  if (flags & kRegexDotAll) options |= PCRE2_DOTALL;
  if (flags & kRegexIgnoreCase) options |= PCRE2_CASELESS;

  const std::string translated = translate_pattern(pattern);
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) throw std::bad_alloc();
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                  translated.size(), options, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (compiled_->code == nullptr) {
    throw RegexError("bad regular expression '" + pattern_ + "': " + pcre2_message(error));
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
  guard.release();
}

Regex::~Regex() { delete compiled_; }

const Regex& Regex::cached(std::string_view pattern, unsigned flags) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<Regex>> cache;
  std::string key = std::to_string(flags);
  key += '/';
  key += pattern;
  std::lock_guard lock(mutex);
  auto found = cache.find(key);
  if (found == cache.end()) {
    found = cache.emplace(std::move(key), std::make_unique<Regex>(pattern, flags)).first;
  }
  return *found->second;
}

std::size_t Regex::match_limit_for(std::size_t size) {
  return kBaseMatchLimit + kMatchLimitPerByte * size;
}

std::size_t Regex::capture_count() const {
  uint32_t count = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

RegexScan Regex::for_each_match(std::string_view subject,
                                const std::function<void(const RegexMatch&)>& visit,
                                std::size_t from, SubjectCheck check) const {
  return for_each_match(subject, visit, RegexHooks{}, from, check);
}

RegexScan Regex::for_each_match(std::string_view subject,
                                const std::function<void(const RegexMatch&)>& visit,
                                const RegexHooks& hooks, std::size_t from,
                                SubjectCheck check) const {
  if (check == SubjectCheck::kValidate) require_utf8(subject);
  MatchData data(compiled_->code);
  pcre2_match_context* context = match_context(subject.size());
  CalloutScope callouts(context, hooks);
  // The clock is read between matches and at callouts only now and then; a caller that
  // runs many short searches on one text (one per candidate) would never reach a read.
  if (callouts.past_deadline()) return RegexScan::kStopped;
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  std::size_t position = from;
  uint32_t options = PCRE2_NO_UTF_CHECK;
  while (position <= subject.size()) {
    const int rc =
        pcre2_match(compiled_->code, text, subject.size(), position, options, data.get(), context);
    callouts.rethrow();
    if (rc == PCRE2_ERROR_NOMATCH) return RegexScan::kComplete;
    if (rc < 0) return RegexScan::kStopped;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    const std::size_t pairs =
        rc == 0 ? pcre2_get_ovector_count(data.get()) : static_cast<std::size_t>(rc);
    visit(RegexMatch(subject, offsets, pairs));
    if (hooks.enough != nullptr && *hooks.enough) return RegexScan::kComplete;
    // The next match may start where this one ended, but must not be empty there when
    // this one was empty, or the search would stand still.
    const std::size_t start = offsets[0], end = offsets[1];
    options = PCRE2_NO_UTF_CHECK | (end <= start ? PCRE2_NOTEMPTY_ATSTART : 0);
    position = end < position ? position : end;
    if (callouts.past_deadline_after_match()) return RegexScan::kStopped;
  }
  return RegexScan::kComplete;
}

std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> Regex::search(
    std::string_view subject, std::size_t from) const {
  require_utf8(subject);
  if (from > subject.size()) return std::nullopt;
  MatchData data(compiled_->code);
  const int rc =
      pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                  from, PCRE2_NO_UTF_CHECK, data.get(), match_context(subject.size()));
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups(capture_count() + 1);
  const std::size_t pairs = rc == 0 ? pcre2_get_ovector_count(data.get()) : rc;
  for (std::size_t g = 0; g < groups.size() && g < pairs; ++g) {
    if (offsets[2 * g] != PCRE2_UNSET) groups[g] = {offsets[2 * g], offsets[2 * g + 1]};
  }
  return groups;
}

}  // namespace zerv::platform
