// The injection over a project: the records' files resolved inside the project, each
// record's entries gathered and matched to its comments, the files rewritten on many threads
// and put in place, and what happened counted. Reading the comments file, matching entries
// and rewriting one file live beside it (comments_file_reader, entry_matching, file_rewrite).
#include "comments/remark_planter.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "comments/comment_progress.h"
#include "comments/comments_file_reader.h"
#include "comments/entry_matching.h"
#include "comments/file_rewrite.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/int_text.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/walk.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;

constexpr std::array<CommentPrefix, 37> kCommentPrefixes = {{
    {"python", "#"}, {"javascript", "//"}, {"typescript", "//"}, {"java", "//"},    {"c", "//"},
    {"cpp", "//"},   {"csharp", "//"},     {"php", "//"},        {"go", "//"},      {"rust", "//"},
    {"swift", "//"}, {"kotlin", "//"},     {"scala", "//"},      {"ruby", "#"},     {"shell", "#"},
    {"sql", "--"},   {"dart", "//"},       {"lua", "--"},        {"haskell", "--"}, {"elixir", "#"},
    {"erlang", "%"}, {"lisp", ";"},        {"scheme", ";"},      {"racket", ";"},   {"julia", "#"},
    {"matlab", "%"}, {"nim", "#"},         {"zig", "//"},        {"odin", "//"},    {"vlang", "//"},
    {"elm", "--"},   {"purescript", "--"}, {"idris", "--"},      {"agda", "--"},    {"prolog", "%"},
    {"ocaml", "(*"}, {"fsharp", "//"},
}};

// What the injection of one record did.
struct RecordResult {
  std::size_t injected = 0;
  bool modified = false;
  std::vector<std::string> errors;
  // Until settled: the file's new text, not yet in place, and what its comments did.
  std::optional<RewrittenFile> written;
  std::vector<CommentOutcome> outcomes;
  std::vector<PlannedComment> planned;
  std::string file;
};

// Adds what happened to the planned comments of `file` to the record's result.
void count_outcomes(const std::vector<CommentOutcome>& outcomes,
                    const std::vector<PlannedComment>& planned, const std::string& file,
                    RecordResult& stats) {
  bool modified = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto where = [&] { return "at line " + planned[i].line.text() + " in " + file; };
    switch (outcomes[i].kind) {
      case CommentOutcome::kInjected:
        ++stats.injected;
        modified = true;
        break;
      case CommentOutcome::kUnchanged:
      case CommentOutcome::kSkipped:
        break;
      case CommentOutcome::kFailed:
        stats.errors.push_back("Failed to inject comment " + where() +
                               (outcomes[i].reason.empty() ? "" : ": " + outcomes[i].reason));
        break;
      case CommentOutcome::kRefused:
        stats.errors.push_back("Refused comment " + where() + ": " + outcomes[i].reason);
        break;
    }
  }
  if (modified) stats.modified = true;
}

}  // namespace

const std::span<const CommentPrefix> comment_prefixes = kCommentPrefixes;

std::optional<std::size_t> LineNumber::index() const {
  const auto value = platform::IntText{false, digits_}.magnitude();
  if (!value || *value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

RemarkPlanter::RemarkPlanter() = default;

std::optional<std::string> RemarkPlanter::get_language_comment_prefix(
    const fs::path& file_path) const {
  const auto language = RemarkHarvest::get_language(file_path);
  if (!language || language->empty()) return std::nullopt;
  for (const CommentPrefix& row : comment_prefixes) {
    if (row.language == *language) return std::string(row.prefix);
  }
  return std::nullopt;
}

std::optional<LineNumber> RemarkPlanter::validate_line_number(std::string_view line_str) {
  // Ranges such as "3-5" and negative numbers alike.
  if (line_str.find('-') != std::string_view::npos) return std::nullopt;
  // Plain digits without a leading zero are already in the form the parser gives.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!line_str.empty() && line_str.front() != '0' &&
      std::all_of(line_str.begin(), line_str.end(), is_digit)) {
    return LineNumber(std::string(line_str));
  }
  const auto number = platform::parse_int_text(line_str);
  if (!number || number->negative || number->is_zero()) return std::nullopt;
  return LineNumber(number->digits);
}

std::vector<CommentOutcome> RemarkPlanter::inject_comments_to_file(
    const fs::path& file_path, std::string_view language, std::string_view comment_prefix,
    std::span<const PlannedComment> comments) const {
  std::vector<CommentOutcome> outcomes;
  const auto written = rewrite_comments(file_path, language, comment_prefix, comments, outcomes);
  if (written) put_in_place(*written, outcomes, file_path.string());
  return outcomes;
}

bool RemarkPlanter::inject_comment_to_file(const fs::path& file_path, const LineNumber& line_num,
                                           std::string_view comment,
                                           std::string_view comment_prefix) const {
  const std::string_view language = RemarkHarvest::get_language(file_path).value_or("");
  const PlannedComment planned{line_num, std::string(comment), std::string(comment)};
  const auto outcome =
      inject_comments_to_file(file_path, language, comment_prefix, {&planned, 1}).front();
  return outcome.kind == CommentOutcome::kInjected || outcome.kind == CommentOutcome::kUnchanged;
}

InjectionStats RemarkPlanter::inject_comments(const std::vector<Json>& comments_data,
                                              const std::optional<fs::path>& current_dir) const {
  std::vector<CommentRecord> records;
  records.reserve(comments_data.size());
  for (const Json& record : comments_data) records.push_back(CommentRecord::from_json(record));
  return inject_comment_records(records, current_dir);
}

namespace {

// Whether a path whose lookup failed with `err` names no file a record could mean.
bool names_nothing(int err) {
  return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG || err == EACCES ||
         err == EPERM;
}

// Paths of the project's files, resolved with few system calls: each directory once, and a
// file's own name only when it is a link.
class ProjectPaths {
 public:
  struct Target {
    fs::path real;              // inside the project
    bool through_link = false;  // the file's own name is a link
  };

  explicit ProjectPaths(const fs::path& base) : base_(base), real_base_(fs::canonical(base)) {}

  // The real path of the file named `file` (relative to the project, or absolute) when
  // something exists there and it lies inside the project, else nothing: a path that
  // cannot be resolved (missing, too long, no permission) names no file. Throws FileError
  // when the system cannot tell (an input error, no memory for it).

  std::optional<Target> resolve(const std::string& file) {
    // The system would read such a name only up to the NUL, that is as another file.
    if (file.find('\0') != std::string::npos) return std::nullopt;
    const fs::path target = base_ / file;  // an absolute file stands for itself
    const fs::path name = target.filename();
    std::error_code ec;
    Target resolved;
    if (name.empty() || name == "." || name == "..") {
      resolved.real = fs::canonical(target, ec);
    } else {
      const std::optional<fs::path> real_parent = real_directory(target.parent_path());
      if (!real_parent) return std::nullopt;
      resolved.real = *real_parent / name;
      struct stat st {};
      if (::lstat(resolved.real.c_str(), &st) != 0) {
        if (names_nothing(errno)) return std::nullopt;
        throw platform::FileError("cannot query " + resolved.real.string() + ": " +
                                  std::strerror(errno));
      }
      if (S_ISLNK(st.st_mode)) {
        resolved.real = fs::canonical(resolved.real, ec);
        resolved.through_link = true;
      }
    }
    if (ec || !platform::relative_path_text(resolved.real, real_base_)) return std::nullopt;
    return resolved;
  }

  // A resolved path as messages show it: relative to the project.
  std::string shown(const fs::path& real) const {
    return platform::relative_path_text(real, real_base_).value_or(real.string());
  }

 private:
  // The real path of `directory`, resolved once (by whichever thread asks first); nothing
  // when it cannot be resolved.
  std::optional<fs::path> real_directory(const fs::path& directory) {
    {
      const std::lock_guard lock(mutex_);
      const auto found = directories_.find(directory.native());
      if (found != directories_.end()) return found->second;
    }
    std::error_code ec;
    std::optional<fs::path> real = fs::canonical(directory, ec);
    if (ec) real.reset();
    const std::lock_guard lock(mutex_);
    return directories_.try_emplace(directory.native(), std::move(real)).first->second;
  }

  fs::path base_;
  fs::path real_base_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<fs::path>> directories_;
};

// One record on its way in.
struct RecordJob {
  std::string file;
  std::vector<RecordEntry> entries;
  const CommentRecord* extracted = nullptr;  // the extracted record of the same file
  std::optional<EntryPlan> plan;
  std::optional<ProjectPaths::Target> target;
  std::optional<std::string> error;  // the record's error, when one is known before its entries
  bool unedited = false;             // the record is its file's extracted record, unedited
};

// Puts the edited entries of one record into a new text of its file (resolved as
// `job.target`), which settle() puts in place.
RecordResult inject_record(const RemarkPlanter& planter, RecordJob& job,
                           const ProjectPaths& paths) {
  RecordResult result;
  const std::string& file = job.file;
  const fs::path& real = job.target->real;
  const auto refuse_all = [&](const std::vector<PlannedComment>& planned, const std::string& why) {
    for (const PlannedComment& comment : planned) {
      result.errors.push_back("Refused comment at line " + comment.line.text() + " in " + file +
                              ": " + why);
    }
  };
  try {
    const std::optional<std::string_view> language = RemarkHarvest::get_language(file);
    if (job.extracted != nullptr) {
      job.plan = plan_entries(job.entries, origins_of(*job.extracted));
      std::vector<RecordEntry>().swap(job.entries);
      if (job.plan->edits_nothing()) return result;
    } else {
      // No extracted record for the file: the comments it holds now stand for the ones
      // extracted, so a record equal to them is left alone too.
      std::optional<std::string> bytes;
      std::string reason;
      try {
        if (platform::followed_kind(real) == platform::EntryKind::kRegular) {
          bytes = platform::read_file(real);
        }
      } catch (const platform::FileError& error) {
        reason = std::string(": ") + error.what();
      }
      if (!bytes) {
        for (const RecordEntry& entry : job.entries) {
          if (entry.content) {
            result.errors.push_back("Failed to inject comment at line " + entry.line.text() +
                                    " in " + file + reason);
          }
        }
        return result;
      }
      job.plan = plan_entries(job.entries, origins_in(*bytes, language.value_or("")));
      if (job.plan->edits_nothing()) return result;
    }
    for (const auto& [line, reason] : job.plan->refused_lines) {
      result.errors.push_back("Refused comment at line " + line + " in " + file + ": " + reason);
    }
    std::vector<PlannedComment>& planned = job.plan->planned;
    if (planned.empty()) return result;
    const auto prefix = planter.get_language_comment_prefix(file);
    if (!prefix) {
      result.errors.push_back("Unsupported file type: " + file);
      return result;
    }
    // A link is written through only when its target's own name gives the same language:
    // the comment's form is chosen by the link's name.
    if (job.target->through_link && RemarkHarvest::get_language(real) != language) {
      refuse_all(planned, "it is a link to " + paths.shown(real) + ", a file of another language");
      return result;
    }
    for (PlannedComment& comment : planned)
      comment.text = comment_text_for(comment.stored, *prefix);
    result.written = rewrite_comments(real, *language, *prefix, planned, result.outcomes);
    result.planned = std::move(planned);
    result.file = file;
  } catch (const std::exception& error) {
    // No memory for this file, or the like: its entries fail, the others go on. What the
    // rewrite had done so far is dropped with it: nothing of this file is put in place or
    // counted.
    result.written.reset();
    result.outcomes.clear();
    result.planned.clear();
    result.errors.push_back("Failed to inject the comments of " + file + ": " + reason_of(error));
  }
  return result;
}

// Whether a Ctrl-C arrived since the run began: none of its files is put in place after it.
class RunInterrupt {
 public:
  bool arrived() const { return platform::interrupts_received() != at_start_; }

 private:
  unsigned long at_start_ = platform::interrupts_received();
};

// Puts the new text of a record's file in place, once the disk holds it, and counts what its
// comments did; after a Ctrl-C, neither.
void settle(RecordResult& result, platform::TempSweep& sweep, const RunInterrupt& interrupt) {
  if (interrupt.arrived()) {
    result.written.reset();
    result.outcomes.clear();
    result.planned.clear();
    return;
  }
  if (result.written) {
    put_in_place(*result.written, result.outcomes, result.file, &sweep);
    result.written.reset();
  }
  count_outcomes(result.outcomes, result.planned, result.file, result);
  result.outcomes.clear();
  result.planned.clear();
}

// How many new files may be put in place at once, each holding two descriptors meanwhile,
// with room left for the rest of the process.
std::size_t files_in_hand_allowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const rlim_t spare = limit.rlim_cur > 128 ? limit.rlim_cur - 128 : 0;
  return std::max<std::size_t>(static_cast<std::size_t>(spare / 3), 1);
}

// The records whose new texts wait to be put in place, handed over by the threads that made
// them to threads that write them and wait for the disk: those waits, and the file system's
// work of making the new files, then never hold up the grammars' work. At most `capacity`
// records and kBytes of their texts are in hand at once; a thread that would go past that puts
// its record in place itself.
class Settling {
 public:
  Settling(std::vector<RecordResult>& results, platform::TempSweep& sweep, std::size_t capacity,
           const RunInterrupt& interrupt)
      : results_(results), sweep_(sweep), capacity_(capacity), interrupt_(interrupt) {}

  void hand_over(std::size_t j) {
    const std::size_t bytes = bytes_of(j);
    {
      const std::lock_guard lock(mutex_);
      if (!closed_ && waiting_.size() < capacity_ && bytes_ + bytes <= kBytes) {
        waiting_.push_back(j);
        bytes_ += bytes;
        ready_.notify_one();
        return;
      }
    }
    settle(results_[j], sweep_, interrupt_);
  }

  // Puts records in place as they come, until closed and none is left.
  void serve() {
    while (const std::optional<std::size_t> j = next(true)) put(*j);
  }

  // No more records come: the ones still waiting are put in place by whoever serves, the
  // calling thread among them.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    while (const std::optional<std::size_t> j = next(false)) put(*j);
  }

 private:
  static constexpr std::size_t kBytes = std::size_t{256} << 20;

  std::size_t bytes_of(std::size_t j) const {
    const RecordResult& result = results_[j];
    return result.written ? result.written->text.size() : 0;
  }

  std::optional<std::size_t> next(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) ready_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    const std::size_t j = waiting_.front();
    waiting_.pop_front();
    return j;
  }

  void put(std::size_t j) {
    const std::size_t bytes = bytes_of(j);
    try {
      settle(results_[j], sweep_, interrupt_);
    } catch (...) {
      release(bytes);
      throw;
    }
    release(bytes);
  }

  void release(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ -= bytes;
  }

  std::vector<RecordResult>& results_;
  platform::TempSweep& sweep_;
  const std::size_t capacity_;
  const RunInterrupt& interrupt_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::size_t> waiting_;
  std::size_t bytes_ = 0;  // of the texts waiting or being put in place
  bool closed_ = false;
};

}  // namespace

InjectionStats RemarkPlanter::inject_comment_records(
    const std::vector<CommentRecord>& records, const std::optional<fs::path>& current_dir,
    const std::vector<CommentRecord>* extracted) const {
  return inject_numbered(records, {}, current_dir, extracted);
}

InjectionStats RemarkPlanter::inject_loaded(const LoadedComments& loaded,
                                            const std::optional<fs::path>& current_dir) const {
  InjectionStats stats = inject_numbered(loaded.records, loaded.numbers, current_dir,
                                         loaded.with_extracted ? &loaded.extracted : nullptr);
  stats.skipped_multiline += loaded.skipped_multiline;
  return stats;
}

InjectionStats RemarkPlanter::inject_numbered(const std::vector<CommentRecord>& records,
                                              const std::vector<std::size_t>& numbers,
                                              const std::optional<fs::path>& current_dir,
                                              const std::vector<CommentRecord>* extracted) const {
  const fs::path base = current_dir.value_or(fs::current_path());
  InjectionStats stats;
  // The records as the extraction wrote them, by file: the first one of each file, in the
  // order of the extracted records, some of which may be records of the comments file.
  std::unordered_map<std::string_view, std::pair<std::size_t, const CommentRecord*>>
      extracted_by_file;
  const auto offer = [&](const CommentRecord& record, std::size_t place) {
    const Json* file = member(record.value, "file");
    if (file == nullptr || !file->is_string()) return;
    const auto [at, added] =
        extracted_by_file.try_emplace(file->get_ref<const std::string&>(), place, &record);
    if (!added && place < at->second.first) at->second = {place, &record};
  };
  if (extracted != nullptr) {
    for (std::size_t r = 0; r < extracted->size(); ++r) {
      offer((*extracted)[r], (*extracted)[r].extracted_place.value_or(r));
    }
    for (const CommentRecord& record : records) {
      if (record.extracted_place) offer(record, *record.extracted_place);
    }
  }

  // A record that is its file's first extracted record itself (the comments file holds it
  // byte for byte as extracted) has each entry name the comment of its own text: when no
  // content has white space around it, nothing is edited, and its entries are only checked
  // and counted, not gathered.
  const auto gather = [&](const CommentRecord& record, std::size_t number, RecordJob& job,
                          InjectionStats& stats) {
    if (job.extracted != &record) {
      gather_entries(record, number, &job.entries, stats);
      return;
    }
    InjectionStats counted_already;
    try {
      job.unedited = gather_entries(record, number, nullptr, stats);
    } catch (const std::runtime_error&) {
      // The entries before the faulty one, as gathered records have them.
      try {
        gather_entries(record, number, &job.entries, counted_already);
      } catch (const std::runtime_error&) {
      }
      throw;
    }
    if (!job.unedited) gather_entries(record, number, &job.entries, counted_already);
  };

  ProjectPaths paths(base);
  // First every record is read for its entries, up to one of the wrong shape: what comes
  // before it is still written, as if each record went in on its own. The records are read
  // on several threads, each into its own job, and taken in order.
  struct Gathered {
    std::optional<RecordJob> job;
    std::size_t skipped_multiline = 0;
    std::exception_ptr failure;
    bool shape = false;  // the failure is the record's wrong shape
  };
  std::vector<Gathered> gathered(records.size());
  platform::parallel_for(records.size(), [&](std::size_t r) {
    Gathered& out = gathered[r];
    const CommentRecord& record = records[r];
    const std::size_t number = numbers.empty() ? r + 1 : numbers[r];
    InjectionStats counted;
    try {
      try {
        if (!record.value.is_object()) {
          throw std::runtime_error(shape_error(number, "is not an object"));
        }
        const Json* file_value = member(record.value, "file");
        if (is_empty_value(file_value)) return;
        if (!file_value->is_string()) {
          throw std::runtime_error(shape_error(number, "has a \"file\" that is not text"));
        }
        RecordJob& job = out.job.emplace(RecordJob{file_value->get<std::string>()});
        const auto found = extracted_by_file.find(job.file);
        if (found != extracted_by_file.end()) job.extracted = found->second.second;
        try {
          gather(record, number, job, counted);
        } catch (const std::runtime_error&) {
          // A file that is missing or of a type without an injection form is reported as
          // such, whatever its entries are.
          const auto found = [&] {
            try {
              return paths.resolve(job.file).has_value();
            } catch (const platform::FileError&) {
              return true;  // the entries' fault is reported
            }
          };
          if (!found()) {
            job.error = "File not found: " + job.file;
          } else if (!get_language_comment_prefix(job.file)) {
            job.error = "Unsupported file type: " + job.file;
          } else {
            throw;
          }
        }
      } catch (const std::runtime_error&) {
        out.shape = true;
        throw;
      }
    } catch (...) {
      out.failure = std::current_exception();
    }
    out.skipped_multiline = counted.skipped_multiline;
  });
  std::vector<RecordJob> jobs;
  jobs.reserve(records.size());
  std::exception_ptr shape_failure;
  for (Gathered& out : gathered) {
    stats.skipped_multiline += out.skipped_multiline;
    if (out.job) jobs.push_back(std::move(*out.job));
    if (out.failure) {
      if (!out.shape) std::rethrow_exception(out.failure);
      shape_failure = out.failure;
      break;
    }
  }
  std::vector<Gathered>().swap(gathered);

  // Then each record that edits something is matched to its file's extracted comments and
  // its file resolved, on several threads, as the records do not depend on each other.
  std::vector<RecordResult> results(jobs.size());
  std::vector<std::size_t> editing;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    RecordJob& job = jobs[j];
    if (job.error) {
      results[j].errors.push_back(*job.error);
      continue;
    }
    if (job.unedited) continue;
    // Nothing but cleared entries: nothing edited, whatever the file.
    if (std::none_of(job.entries.begin(), job.entries.end(),
                     [](const RecordEntry& entry) { return entry.content.has_value(); })) {
      continue;
    }
    editing.push_back(j);
  }
  // Whether each record of `editing` goes on to be written.
  std::vector<char> to_write(editing.size(), 0);
  platform::parallel_for(editing.size(), [&](std::size_t e) {
    const std::size_t j = editing[e];
    RecordJob& job = jobs[j];
    // A record that edits nothing is left alone, whatever its file. Asked here only of a
    // record whose file cannot be written; the others are matched to their comments when
    // they are written, each by the thread that writes it, which uses the same memory again.
    const auto edits_nothing = [&] {
      if (job.extracted == nullptr) return false;
      job.plan = plan_entries(job.entries, origins_of(*job.extracted));
      return job.plan->edits_nothing();
    };
    try {
      job.target = paths.resolve(job.file);
    } catch (const platform::FileError& error) {
      if (!edits_nothing()) {
        results[j].errors.push_back("Failed to inject the comments of " + job.file + ": " +
                                    error.what());
      }
      return;
    }
    if (!job.target) {
      if (!edits_nothing()) results[j].errors.push_back("File not found: " + job.file);
      return;
    }
    to_write[e] = 1;
  });

  // Records that name the same file make one group: they go in one after another, in their
  // order.
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t e = 0; e < editing.size(); ++e) {
    if (!to_write[e]) continue;
    const std::size_t j = editing[e];
    const auto [at, added] = group_of.emplace(jobs[j].target->real.native(), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(j);
  }
  // Each file is read and rewritten by one thread per core; its new text is then written,
  // synced and renamed into place by one of many threads that mostly wait for the disk, their
  // waits overlapping with each other and with the grammars' work. Records of one file go in
  // one after another, each reading what the one before put in place. A file being put in
  // place holds two descriptors: the threads that do it stay well within what the process
  // may open.
  constexpr std::size_t kSettlers = 48;
  const std::size_t settlers = std::min(kSettlers, files_in_hand_allowed());
  platform::ProgressLine progress = remark_harvest::files_progress(groups.size());
  platform::TempSweep sweep;
  const RunInterrupt interrupt;
  Settling settling(results, sweep, 2 * kSettlers, interrupt);
  try {
    platform::parallel_for(
        2,
        [&](std::size_t part) {
          if (part == 1) {
            platform::parallel_for(
                settlers, [&](std::size_t) { settling.serve(); }, settlers);
            return;
          }
          try {
            platform::parallel_for(groups.size(), [&](std::size_t g) {
              const std::vector<std::size_t>& group = groups[g];
              for (std::size_t k = 0; k < group.size(); ++k) {
                const std::size_t j = group[k];
                results[j] = inject_record(*this, jobs[j], paths);
                if (k + 1 < group.size()) {
                  settle(results[j], sweep, interrupt);
                } else {
                  settling.hand_over(j);
                }
              }
              progress.advance();
            });
          } catch (...) {
            settling.close();
            throw;
          }
          settling.close();
        },
        2);
    // A Ctrl-C that came after the last file began still kept the files left from going in.
    if (interrupt.arrived()) throw Interrupted{};
  } catch (const Interrupted&) {
    InjectionInterrupted stop;
    stop.files_written = static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const RecordResult& r) { return r.modified; }));
    throw stop;
  }

  for (RecordResult& result : results) {
    stats.comments_injected += result.injected;
    if (result.modified) ++stats.files_modified;
    std::move(result.errors.begin(), result.errors.end(), std::back_inserter(stats.errors));
  }
  if (shape_failure) std::rethrow_exception(shape_failure);
  return stats;
}

}  // namespace zerv::remark_planter
