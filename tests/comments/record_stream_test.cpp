/*
 * Checks a reader that walks a JSON file holding one top-level array. It gives each element as the
 * exact bytes the file holds, with their offset, and then a last step: END for a complete array,
 * BROKEN for anything else. elements_of drives one stream to that last step and turns it into a
 * list of strings, so each case is one expected list. The same lists must come out for every piece
 * size, under a nesting bound, and through the threaded ReadAhead wrapper.
 */
#include "comments/record_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace zerv::remark_harvest {
namespace {

using zerv::testing::TempDir;

// The elements a stream gives for `text`, read in pieces of `piece` bytes, then "END" or
// "BROKEN".
std::vector<std::string> elements_of(const TempDir& dir, const std::string& text, std::size_t piece,
                                     std::size_t max_depth = SIZE_MAX) {
  const fs::path path = dir.write("records.json", text);
  std::optional<platform::Descriptor> file = open_comments_file(path);
  EXPECT_TRUE(file.has_value());
  // The stream takes the descriptor by move; max_depth is the nesting bound and piece is the
  // number of bytes asked of each read.
  RecordStream stream(std::move(*file), path.string(), max_depth, piece);
  std::vector<std::string> out;
  while (true) {
    const RecordStream::Step step = stream.next();
    if (step == RecordStream::Step::kRecord) {
      // A record is a slice of the file, not a rebuilt value: for "[{\"a\": 1}" the first record
      // is the eight bytes from offset 1.
      EXPECT_EQ(text.substr(stream.offset(), stream.record().size()), stream.record());
      out.emplace_back(stream.record());
      continue;
    }
    out.push_back(step == RecordStream::Step::kEnd ? "END" : "BROKEN");
    // Asked again, it says the same.
    EXPECT_EQ(stream.next(), step);
    return out;
  }
}

TEST(RecordStream, GivesEachElementWhateverThePiecesItIsReadIn) {
  struct Case {
    std::string text;
    std::vector<std::string> elements;
  };
  const std::string long_text(5000, 'x');
  // Blanks (space, tab, CR, LF) may surround the array and its elements. Commas and brackets
  // inside strings, and an escaped quote, do not end an element. The 5000-byte strings make one
  // element span many reads, and one of them ends in an escaped backslash, so the quote after it
  // closes the string. Elements before a cut or a syntax error still come out before BROKEN, and a
  // leading UTF-8 byte-order mark breaks the file.
  const Case cases[] = {
      {"[]", {"END"}},
      {" \r\n[ \t]\n ", {"END"}},
      {"[\n  {\"file\": \"a\", \"comments\": []}\n]",
       {"{\"file\": \"a\", \"comments\": []}", "END"}},
      {"[{\"a\": \"}]\\\"\"},[1,[2]] , \"s,]\" ,7,true, null]",
       {"{\"a\": \"}]\\\"\"}", "[1,[2]]", "\"s,]\"", "7", "true", "null", "END"}},
      {"[\"" + long_text + "\\\\\", {\"k\": \"" + long_text + "\"}]",
       {"\"" + long_text + "\\\\\"", "{\"k\": \"" + long_text + "\"}", "END"}},
      // Cut short, anywhere.
      {"", {"BROKEN"}},
      {"[", {"BROKEN"}},
      {"[{\"a\": 1}", {"{\"a\": 1}", "BROKEN"}},
      {"[{\"a\": 1},", {"{\"a\": 1}", "BROKEN"}},
      {"[{\"a\": \"b", {"BROKEN"}},
      {"[{\"a\": \"b\\", {"BROKEN"}},
      {"[{\"a\": {}", {"BROKEN"}},
      {"[12", {"BROKEN"}},
      // No array of elements.
      {"{\"a\": 1}", {"BROKEN"}},
      {"[1 2]", {"1", "BROKEN"}},
      {"[1,]", {"1", "BROKEN"}},
      {"[,1]", {"BROKEN"}},
      {"[1] x", {"1", "BROKEN"}},
      {"[1]]", {"1", "BROKEN"}},
      {"\xEF\xBB\xBF[1]", {"BROKEN"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // A piece of 1 byte splits every token across reads; 1 << 20 takes each of these texts in one
    // read.
    for (const std::size_t piece : {1, 2, 3, 7, 64, 1 << 20}) {
      EXPECT_EQ(elements_of(dir, c.text, piece), c.elements) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(RecordStream, AnElementNestedPastTheBoundBreaksIt) {
  TempDir dir;
  // deep is four nested arrays around a string of four brackets, which do not count. As an element
  // it is four deep, within the bound 4. Wrapped in one more array it is five deep, so the stream
  // gives "{}" and then BROKEN.
  const std::string deep = std::string(4, '[') + "\"[[[[\"" + std::string(4, ']');
  for (const std::size_t piece : {1, 5, 1 << 20}) {
    EXPECT_EQ(elements_of(dir, "[" + deep + "]", piece, 4),
              (std::vector<std::string>{deep, "END"}));
    EXPECT_EQ(elements_of(dir, "[{}, [" + deep + "]]", piece, 4),
              (std::vector<std::string>{"{}", "BROKEN"}));
  }
}

// Read ahead on another thread, in batches, a stream gives what it gives read directly.
TEST(RecordStream, ReadAheadGivesTheSameRecords) {
  TempDir dir;
  const std::string big = "\"" + std::string(600000, 'x') + "\"";
  for (const std::string& text :
       std::vector<std::string>{"[" + big + ", 1, " + big + ", " + big + ", {}]",
                                "[" + big + ", " + big + ", [1", "[]", "[1, 2] 3"}) {
    // The direct read in the default piece size is the reference that the threaded read must
    // match.
    const std::vector<std::string> expected = elements_of(dir, text, RecordStream::kPiece);
    RecordStream stream(*open_comments_file(dir.write("records.json", text)), "records.json");
    std::vector<std::string> got;
    {
      ReadAhead ahead(stream);
      RecordStream::Step step;
      while ((step = ahead.next()) == RecordStream::Step::kRecord) {
        EXPECT_EQ(text.substr(ahead.offset(), ahead.record().size()), ahead.record());
        got.emplace_back(ahead.record());
      }
      got.push_back(step == RecordStream::Step::kEnd ? "END" : "BROKEN");
      EXPECT_EQ(ahead.next(), step);
    }
    EXPECT_EQ(got, expected) << text.substr(0, 20);
  }
  // Dropped half read, it stops its thread.
  RecordStream stream(*open_comments_file(dir.write("records.json", "[" + big + ", " + big + "]")),
                      "records.json");
  ReadAhead(stream).next();
}

// The result is empty for a missing target, a path below a regular file, a directory and a
// dangling link; a link that points to itself throws FileError instead.
TEST(RecordStream, OnlyAMissingFileCountsAsNone) {
  TempDir dir;
  EXPECT_FALSE(open_comments_file(dir.path() / "missing.json"));
  dir.write("file", "x");
  EXPECT_FALSE(open_comments_file(dir.path() / "file/below.json"));
  EXPECT_FALSE(open_comments_file(dir.path()));
  fs::create_symlink(dir.path() / "missing.json", dir.path() / "dangling.json");
  EXPECT_FALSE(open_comments_file(dir.path() / "dangling.json"));
  fs::create_symlink(dir.path() / "loop.json", dir.path() / "loop.json");
  EXPECT_THROW(open_comments_file(dir.path() / "loop.json"), platform::FileError);
}

TEST(RecordStream, SameContentsComparesEveryByte) {
  TempDir dir;
  // 3 << 20 is 3145728 bytes; the last two cases differ only by one trailing byte or in the final
  // byte, so equal length alone cannot decide.
  const std::string big(3 << 20, 'a');
  struct Case {
    std::string one, other;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},   {"[1]", "[1]", true},    {"[1]", "[1] ", false},
      {big, big, true}, {big, big + "b", false}, {big + "a", big + "b", false},
  };
  for (const Case& c : cases) {
    const auto one = open_comments_file(dir.write("one", c.one));
    const auto other = open_comments_file(dir.write("other", c.other));
    EXPECT_EQ(same_contents(*one, *other), c.same) << c.one.size() << " " << c.other.size();
  }
}

}  // namespace
}  // namespace zerv::remark_harvest
