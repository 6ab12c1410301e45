// Ignore rules in the form of git's .gitignore lines, matched the way git's wildmatch does,
// against path texts alone: nothing on disk is looked at.
//
//   GitignoreMatcher ignore({"build/", "*.log", "!keep.log"});
//   ignore.is_excluded("src/build/x.o");   // true
//   ignore.is_excluded("build");           // false: "build/" only covers what lies below
//
// A path is asked relative to the project root, names joined by "/", with no leading "./"
// and no trailing "/", for directories and files alike. A pattern matches a path when it
// matches the path itself or one of the directories above it; a pattern written with a
// trailing "/" matches only the directories above the path, never the path itself, since
// the text does not tell whether it names a directory. The last matching pattern decides:
// a plain one excludes, one led by "!" brings the path back.
//
// A path is tried only against the patterns whose fixed text it holds (a whole name, the
// start or the end of a name, the first name of a rooted pattern), and the patterns that
// have none, so that a long list costs little more than a short one.
//
// Pattern lines follow git: "#" starts a comment, trailing blanks are dropped unless the
// last one is escaped with "\", "\!" and "\#" stand for a leading "!" or "#". A pattern
// with no "/" but a trailing one matches a name at any depth; any other "/" anchors it at
// the root. "*" and "?" never match "/", "**" between slashes (or at either end) matches
// any number of directories, "[...]" classes work on characters (code points), with "!" or
// "^" to negate, ranges and the POSIX [:name:] classes. Matching is case-sensitive. A
// pattern that git can never match (an unclosed "[", a trailing "\") matches nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::platform {

class GitignoreMatcher {
 public:
  // Compiles the pattern lines, in order. Lines that are empty or comments add nothing.
  explicit GitignoreMatcher(const std::vector<std::string>& lines);
  ~GitignoreMatcher();
  GitignoreMatcher(GitignoreMatcher&&) noexcept;
  GitignoreMatcher& operator=(GitignoreMatcher&&) noexcept;

  // True when the last pattern that matches `path` excludes it.
  bool is_excluded(std::string_view path) const;

  // Number of patterns that took effect.
  std::size_t size() const;

 private:
  struct Pattern;
  struct Index;
  std::vector<Pattern> patterns_;
  // The patterns by their fixed texts, so that a path is tried only against the few that
  // can match it.
  std::unique_ptr<const Index> index_;
};

// git's wildmatch in pathname mode: true when `glob` matches the whole of `text`, where
// "*", "?" and classes never match "/".
bool wildmatch(std::string_view glob, std::string_view text);

}  // namespace zerv::platform
