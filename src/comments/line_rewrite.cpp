/*
 * Splits source text into lines that keep their own endings, scans each line for comments by the
 * language's delimiter patterns, and rebuilds lines with replaced or appended comments.
 * split_source_lines and join_source_lines reproduce the text byte for byte. scan_line and
 * advance_states take a BlockState vector with one entry per line-spanning pattern, in pattern
 * order, which the caller carries from one line to the next. refusal_for_comment decides whether a
 * new text may be written as a comment, and overlaps_another_delimiter whether an edit would
 * disturb another comment's delimiters.
 */
#include "comments/line_rewrite.h"

#include <algorithm>
#include <stdexcept>

#include "comments/remark_harvest.h"
#include "platform/outside_text.h"
#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using platform::next_code_point;

// Code points treated as line breaks: LF, CR, VT, FF, 0x1C to 0x1E, NEL, and the Unicode line and
// paragraph separators.
bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A pattern's literal text: every backslash escapes the character after it.
std::string unescaped(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    out += pattern[i];
  }
  return out;
}

// The delimiters of a pattern of the form OPEN(.*)  or OPEN(.*?)CLOSE.
CommentStyle style_of(std::string_view pattern) {
  constexpr std::string_view kRest = "(.*)";
  constexpr std::string_view kShortest = "(.*?)";
  if (const std::size_t at = pattern.find(kShortest); at != std::string_view::npos) {
    return {unescaped(pattern.substr(0, at)), unescaped(pattern.substr(at + kShortest.size()))};
  }
  if (pattern.ends_with(kRest) && pattern.find(kRest) == pattern.size() - kRest.size()) {
    return {unescaped(pattern.substr(0, pattern.size() - kRest.size())), ""};
  }
  throw std::logic_error("comment pattern of an unknown form: " + std::string(pattern));
}

}  // namespace

std::vector<SourceLine> split_source_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  std::size_t start = 0;
  // "\r\n" is one two-byte ending, and a lone "\r" or "\n" is one byte. For example, "a\r\nb\nc"
  // gives ("a","\r\n"), ("b","\n"), ("c",""). Empty text gives no lines, and a final newline adds
  // no empty last line.
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), ""});
      break;
    }
    const std::size_t width = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back(
        {std::string(text.substr(start, end - start)), std::string(text.substr(end, width))});
    start = end + width;
  }
  return lines;
}

std::string join_source_lines(const std::vector<SourceLine>& lines) {
  std::size_t size = 0;
  for (const SourceLine& line : lines) size += line.text.size() + line.end.size();
  std::string out;
  out.reserve(size);
  for (const SourceLine& line : lines) {
    out += line.text;
    out += line.end;
  }
  return out;
}

// Every ending becomes "\n" and an unterminated last line gets none, so byte offsets differ from
// the source wherever "\r\n" occurs.
std::string translated_text(const std::vector<SourceLine>& lines) {
  std::string out;
  for (const SourceLine& line : lines) {
    out += line.text;
    if (!line.end.empty()) out += '\n';
  }
  return out;
}

// Returns the reason the text cannot be written as a comment, or nothing when it can.
std::optional<std::string> refusal_for_comment(std::string_view comment, const CommentStyle& style,
                                               const ContentRules& rules) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // ASCII, the common case, needs no decoding.
    const auto byte = static_cast<unsigned char>(comment[pos]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++pos;
    } else {
      c = next_code_point(comment, pos);
    }
    // A tab is accepted and skips the checks below.
    if (c == '\t') continue;
    if (is_line_break(c)) return "it contains a line break";
    // They make the text show in another order than the compiler reads it.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      return "it contains a bidirectional control character";
    }
    if (platform::is_control_code_point(c)) return "it contains a control character";
  }
  // Only closed styles are checked here, since a line comment has no closing text to collide with.
  if (!style.close.empty()) {
    // Either delimiter inside the text would end the comment early or leave it open.
    for (const std::string& marker : {style.close, style.open}) {
      if (comment.find(marker) != std::string_view::npos) return "it contains \"" + marker + "\"";
    }
  }
  if (rules.trigraphs && comment.find("?\?/") != std::string_view::npos) {
    return "it contains \"?\?/\", which the compiler may read as a backslash";
  }
  if (rules.java_escapes && comment.find("\\u") != std::string_view::npos) {
    return "it contains \"\\u\", which the compiler reads as a character escape";
  }
  // This applies only to line comments, because in a closed comment the closing text follows the
  // backslash.
  if (rules.trigraphs && style.close.empty() && comment.ends_with('\\')) {
    return "it ends with a backslash, which would continue it onto the next line";
  }
  return std::nullopt;
}

// Line patterns come first, then block patterns. That order fixes each pattern's index p in scan
// results and the order of block states. An unknown language gives no patterns, and a block
// pattern without a closing text throws.
std::vector<CommentPattern> comment_patterns_of(std::string_view language) {
  std::vector<CommentPattern> out;
  const remark_harvest::LanguagePatterns* entry =
      remark_harvest::RemarkHarvest::patterns_of(language);
  if (entry == nullptr) return out;
  for (std::string_view pattern : entry->single_line) out.push_back({style_of(pattern), false});
  for (std::string_view pattern : entry->multiline) {
    CommentStyle style = style_of(pattern);
    if (style.close.empty()) throw std::logic_error("block pattern without an end");
    out.push_back({std::move(style), true});
  }
  return out;
}

// The patterns mirror the extraction's regular expressions: a line pattern takes the rest of
// the line from the first opening text; a closed pattern takes the shortest text up to the
// first closing text after the opening one; the search goes on after each match.
ScannedLine scan_line(std::string_view line, std::span<const CommentPattern> patterns,
                      std::span<const BlockState> at_start, const std::vector<bool>& closes_later) {
  ScannedLine out;
  out.at_end.assign(at_start.begin(), at_start.end());
  const std::size_t size = line.size();
  std::size_t block = 0;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const std::string& open = patterns[p].style.open;
    const std::string& close = patterns[p].style.close;
    if (!patterns[p].spans_lines) {
      if (close.empty()) {
        // Only the first opener counts. "x = 1 // a // b" yields one comment whose text is " a //
        // b".
        const std::size_t at = line.find(open);
        if (at != std::string_view::npos) {
          out.comments.push_back({p, at, size, at + open.size(), size});
        }
        continue;
      }
      // The search repeats after each closed match and stops at the first opener with no close on
      // the line.
      std::size_t pos = 0;
      while (true) {
        const std::size_t at = line.find(open, pos);
        if (at == std::string_view::npos) break;
        const std::size_t shut = line.find(close, at + open.size());
        if (shut == std::string_view::npos) break;
        out.comments.push_back({p, at, shut + close.size(), at + open.size(), shut});
        pos = shut + close.size();
      }
      continue;
    }

    // `block` counts only line-spanning patterns, so closes_later and the states are indexed by it
    // rather than by p.
    const bool later = closes_later[block];
    BlockState state =
        at_start[block] == BlockState::kOutside ? BlockState::kOutside : BlockState::kInsideEarlier;
    std::size_t pos = 0;
    if (state == BlockState::kInsideEarlier) {
      const std::size_t shut = line.find(close);
      // With no close, the whole line is comment text that continues on both sides, and the block
      // stays open.
      if (shut == std::string_view::npos) {
        out.comments.push_back({p, 0, size, 0, size, true, true, later});
        out.at_end[block++] = state;
        continue;
      }
      out.comments.push_back({p, 0, shut + close.size(), 0, shut, true, false, true});
      pos = shut + close.size();
      state = BlockState::kOutside;
    }
    // After a close, or from the start of the line, new openers are sought. One left unclosed runs
    // to the line end, counts as real only when closes_later says it closes on a later line, and
    // sets kOpenedHere.
    while (true) {
      const std::size_t at = line.find(open, pos);
      if (at == std::string_view::npos) break;
      const std::size_t shut = line.find(close, at + open.size());
      if (shut == std::string_view::npos) {
        out.comments.push_back({p, at, size, at + open.size(), size, false, true, later});
        state = BlockState::kOpenedHere;
        break;
      }
      out.comments.push_back({p, at, shut + close.size(), at + open.size(), shut});
      pos = shut + close.size();
    }
    out.at_end[block++] = state;
  }
  return out;
}

void advance_states(std::string_view line, std::span<const CommentPattern> patterns,
                    std::vector<BlockState>& states) {
  std::size_t block = 0;
  for (const CommentPattern& pattern : patterns) {
    if (!pattern.spans_lines) continue;
    const std::string& open = pattern.style.open;
    const std::string& close = pattern.style.close;
    bool inside = states[block] != BlockState::kOutside;
    std::size_t pos = 0;
    while (true) {
      if (inside) {
        const std::size_t shut = line.find(close, pos);
        if (shut == std::string_view::npos) break;
        pos = shut + close.size();
        inside = false;
      } else {
        const std::size_t at = line.find(open, pos);
        if (at == std::string_view::npos) break;
        pos = at + open.size();
        inside = true;
      }
    }
    states[block++] = inside ? BlockState::kInsideEarlier : BlockState::kOutside;
  }
}

// The text between the delimiters, with surrounding blanks stripped.
std::string_view comment_text(const LineComment& comment, std::string_view line) {
  return platform::strip_view(
      line.substr(comment.text_start, comment.text_end - comment.text_start));
}

// Keeps only real comments wholly on this line that have non-empty text. The pointers point into
// `scanned` and are valid only while it lives.
std::vector<const LineComment*> listed_comments(const ScannedLine& scanned, std::string_view line) {
  std::vector<const LineComment*> out;
  for (const LineComment& comment : scanned.comments) {
    if (comment.continues_before || comment.continues_after || !comment.real) continue;
    if (!comment_text(comment, line).empty()) out.push_back(&comment);
  }
  return out;
}

bool overlaps_another_delimiter(const ScannedLine& scanned, const LineComment& comment,
                                std::size_t changed_start, std::size_t changed_end,
                                bool grammar_reads) {
  // A delimiter the edit leaves where it stands, with bytes it does not change on both
  // sides, is not cut; one it changes, or puts text right beside (after a closing text, that
  // text would leave the comment), may be.
  const auto changed = [&](std::size_t start, std::size_t end) {
    // The bounds are inclusive, so a delimiter at [10,12) touched by a change starting at 12
    // counts as changed, because the change puts text right beside it.
    return changed_start <= end && start <= changed_end;
  };
  const auto overlaps = [&](std::size_t start, std::size_t end) {
    // An empty delimiter, such as a line comment's missing close, never overlaps.
    return start < end && start < comment.end && comment.start < end && changed(start, end);
  };
  return std::any_of(scanned.comments.begin(), scanned.comments.end(), [&](const auto& other) {
    if (!other.real || &other == &comment) return false;
    // Where a grammar reads the file, a block that opens or closes on another line and
    // whose delimiter on this line lies wholly in the comment's text is the grammar's to
    // judge: "/*" in "// see a/*/b", closed lines later, may be text of the comment.
    if (grammar_reads && other.continues_after != other.continues_before &&
        (other.continues_after ? other.start : other.text_end) >= comment.text_start) {
      return false;
    }
    // A comment wholly inside the replaced one goes with it.
    if (!other.continues_before && !other.continues_after && comment.start <= other.start &&
        other.end <= comment.end) {
      return false;
    }
    // Two forms that share their opening text, such as Lua's "--" and "--[[".
    const bool shared_opener =
        other.start == comment.start && other.text_start <= comment.text_start;
    return (!shared_opener && overlaps(other.start, other.text_start)) ||
           overlaps(other.text_end, other.end);
  });
}

std::string code_outside_comments(std::string_view line, const ScannedLine& scanned) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const LineComment& comment : scanned.comments) {
    if (comment.real) spans.emplace_back(comment.start, comment.end);
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(line.size());
  auto add_piece = [&](std::string_view piece, bool after_comment) {
    const std::string_view text =
        after_comment ? platform::strip_view(piece) : platform::rstrip_view(piece);
    if (text.empty()) return;
    if (!out.empty()) out += '\n';
    out += text;
  };
  std::size_t pos = 0;
  bool after_comment = false;
  for (const auto& [start, end] : spans) {
    if (end <= pos) continue;
    if (start > pos) add_piece(line.substr(pos, start - pos), after_comment);
    pos = std::max(pos, end);
    after_comment = true;
  }
  add_piece(line.substr(std::min(pos, line.size())), after_comment);
  return out;
}

std::string written_comment(std::string_view text, const CommentStyle& style) {
  std::string out = style.open + " " + std::string(text);
  if (!style.close.empty()) out += " " + style.close;
  return out;
}

// Expects replacements in increasing order, each starting at or after the previous one's end. The
// reserved size is an upper bound, since replaced bytes are not subtracted.
std::string replaced_line(std::string_view line, std::span<const Replacement> replacements) {
  std::size_t size = line.size();
  for (const Replacement& replacement : replacements) size += replacement.text.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Replacement& replacement : replacements) {
    out.append(line.substr(pos, replacement.start - pos));
    out += replacement.text;
    pos = replacement.end;
  }
  out.append(line.substr(std::min(pos, line.size())));
  return out;
}

// Trailing blanks are dropped and one space is added before the comment, so "x = 1   " with "# n"
// gives "x = 1 # n". A blank line gives the comment alone, without indentation.
std::string appended_line(std::string_view line, std::string_view comment) {
  const std::string target = platform::rstrip(line);
  if (platform::strip_view(target).empty()) return std::string(comment);
  return target + " " + std::string(comment);
}

}  // namespace zerv::remark_planter
