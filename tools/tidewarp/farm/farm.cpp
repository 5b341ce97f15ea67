#include "farm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "cluster_program.h"
#include "errors.h"
#include "farm_record.h"
#include "frame_chunk.h"
#include "frame_pattern.h"
#include "output_file.h"
#include "render_command.h"
#include "sbatch_options.h"
#include "sequence_on_disk.h"
#include "signals.h"
#include "terminal_text.h"
#include "value_parsing.h"

namespace tidewarp {

const char* const kFarmUsage =
    "usage: tidewarp farm slurm (--chunks N | --frames-per-task F) [--throttle M] [--wait]\n"
    "                           [--resubmit] [--logs DIR] [SBATCH_OPTION...] -- render INPUT "
    "-o OUTPUT --frames FIRST-LAST [options]\n"
    "       tidewarp farm status [--json] JOB|LOG_FOLDER\n"
    "       tidewarp farm wait [--json] JOB|LOG_FOLDER";

namespace {

// The signals that end a wait. The farm blocks them and takes them when it looks (between
// polls of the queue), so that an interruption is reported with what it leaves running;
// the cluster's programs run with them unblocked.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// An interrupting signal taken while the farm waited or worked.
struct Interrupted {
  int sig = 0;
};

// Waits up to `milliseconds` for an interrupting signal; throws Interrupted when one came.
void PauseUnlessInterrupted(long milliseconds) {
  const sigset_t set = InterruptSignals();
  const struct timespec timeout { milliseconds / 1000, (milliseconds % 1000) * 1000000 };
  for (;;) {
    const int sig = ::sigtimedwait(&set, nullptr, &timeout);
    if (sig > 0) throw Interrupted{sig};
    if (errno != EINTR || milliseconds == 0) return;
  }
}

const char* SignalName(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int64_t PositiveNumber(const std::string& option, const std::string& text) {
  const auto value = WholeNumber<int64_t>(text);
  if (!value || *value < 1) {
    throw UsageError("farm " + option + " '" + text + "' is not a whole number of 1 or more");
  }
  return *value;
}

std::string ToolPath() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw FarmError("cannot find the tool's own path in /proc/self/exe");
  return std::string(exe, static_cast<size_t>(n));
}

std::string WorkingFolder() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    throw FileError(std::string("cannot find the current folder: ") + std::strerror(errno));
  }
  return cwd;
}

// The render's options as `tidewarp render` would take them.
RenderOptions ResolveRender(const std::vector<std::string>& render_args) {
  CLI::App render{"render", "tidewarp render"};
  RenderArgs args;
  AddRenderOptions(render, args);
  std::vector<std::string> reversed(render_args.rbegin(), render_args.rend());
  try {
    render.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    throw UsageError("farm: the render's command line: " + message);
  }
  if (args.chunk_opt->count() > 0) {
    throw UsageError("farm: the render's --chunk is the farm's to give, one to each task");
  }
  return args.Resolve();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsJobId(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// A field of a line of `scontrol -o show job`: NAME=VALUE up to the next space.
std::string JobField(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return std::string();
  const size_t start = at + name.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

struct TaskState {
  std::string state, exit_code;
  int restarts = 0;
};

// The states of the array's tasks as the controller still knows them (it forgets finished
// jobs after MinJobAge): ArrayTaskId=K ... JobState=S ... ExitCode=E, one line a task.
std::map<int64_t, TaskState> TaskStates(const std::string& job) {
  std::map<int64_t, TaskState> states;
  ProgramRun shown;
  try {
    shown = RunProgram({"scontrol", "-o", "show", "job", job});
  } catch (const FarmError&) {
    return states;  // the states are a help to the report, not its substance
  }
  if (shown.status != 0) return states;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) {
    const auto task = WholeNumber<int64_t>(JobField(line, "ArrayTaskId"));
    if (!task) continue;
    TaskState& s = states[*task];
    s.state = JobField(line, "JobState");
    s.exit_code = JobField(line, "ExitCode");
    s.restarts = WholeNumber<int>(JobField(line, "Restarts")).value_or(0);
  }
  return states;
}

// The task ids an array's "%K" names: 7, 3-5, [0-9%2] or [1,4-6].
void MarkTasks(std::string ids, const std::string& state, int64_t chunks,
               std::map<int64_t, std::string>& queued) {
  ids.erase(std::remove_if(ids.begin(), ids.end(), [](char c) { return c == '[' || c == ']'; }),
            ids.end());
  ids = ids.substr(0, ids.find('%'));
  std::istringstream parts(ids);
  for (std::string part; std::getline(parts, part, ',');) {
    const size_t dash = part.find('-');
    const auto from = WholeNumber<int64_t>(part.substr(0, dash));
    const auto to = dash == std::string::npos ? from : WholeNumber<int64_t>(part.substr(dash + 1));
    if (!from || !to) continue;
    for (int64_t k = std::max<int64_t>(*from, 0); k <= std::min(*to, chunks - 1); ++k) {
      queued[k] = state;
    }
  }
}

// The tasks of `job` the controller lists as pending or running, by task id, with their
// states; none when the job is over. A controller that does not answer is asked `tries`
// times, half a second apart, before that is a FarmError.
std::map<int64_t, std::string> QueuedTasks(const std::string& job, int64_t chunks, int tries) {
  for (int failures = 0;;) {
    const ProgramRun queued = RunProgram({"squeue", "-h", "-r", "-j", job, "-o", "%K %T"});
    if (queued.status == 0) {
      std::map<int64_t, std::string> tasks;
      std::istringstream lines(queued.out);
      for (std::string ids, state; lines >> ids >> state;) {
        std::transform(state.begin(), state.end(), state.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        MarkTasks(ids, state, chunks, tasks);
      }
      return tasks;
    }
    // A job the controller has already forgotten is over.
    if ((queued.out + queued.err).find("Invalid job id") != std::string::npos) return {};
    if (++failures >= tries) {
      throw FarmError("squeue -j " + job + " failed:\n" + Trimmed(queued.err + queued.out));
    }
    PauseUnlessInterrupted(500);
  }
}

// What the frames of one chunk are on disk, and where its task is.
struct ChunkReport {
  int64_t index = 0, first = 0, last = 0;
  std::string state;  // the task's queue state (pending, running, ...), done or incomplete
  std::vector<FrameRun> missing, older;
  int64_t written = 0;
  bool has_task = false;
  TaskState task;
};

struct JobReport {
  const FarmRecord* record = nullptr;
  bool finished = false;
  std::vector<ChunkReport> chunks;
};

void AddToRuns(std::vector<FrameRun>& runs, int64_t frame) {
  const int f = static_cast<int>(frame);
  if (!runs.empty() && int64_t{runs.back().last} + 1 == frame) {
    runs.back().last = f;
  } else {
    runs.push_back(FrameRun{f, f});
  }
}

bool OlderThan(const struct timespec& t, int64_t ns) {
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec < ns;
}

std::string FramePath(const FarmRecord& record, const std::optional<FramePattern>& pattern,
                      int64_t frame) {
  const std::string path = pattern ? pattern->Format(static_cast<int>(frame)) : record.output;
  return path[0] == '/' ? path : record.workdir + "/" + path;
}

// A chunk's log, as the submission named it when this runs where the tasks do (a relative
// log folder is the tasks' folder's), else from the tasks' folder.
std::string LogPath(const FarmRecord& record, int64_t chunk) {
  char cwd[4096];
  const bool elsewhere = record.logs[0] != '/' && (::getcwd(cwd, sizeof cwd) == nullptr ||
                                                   record.workdir != std::string(cwd));
  return (elsewhere ? record.workdir + "/" : std::string()) + record.logs + "/chunk_" +
         std::to_string(chunk) + ".log";
}

JobReport Report(const FarmRecord& record, int tries) {
  JobReport report;
  report.record = &record;
  const std::map<int64_t, std::string> queued = QueuedTasks(record.job, record.chunks, tries);
  report.finished = queued.empty();
  const std::map<int64_t, TaskState> states = TaskStates(record.job);
  const std::optional<FramePattern> pattern = FramePattern::Find(record.output, "OUTPUT");
  const int64_t frames = record.last - record.first + 1;
  for (int64_t k = 0; k < record.chunks; ++k) {
    const auto [from, count] =
        ChunkFrames(FrameChunk{static_cast<int>(k), static_cast<int>(record.chunks),
                               static_cast<int>(record.first), static_cast<int>(frames)});
    ChunkReport chunk;
    chunk.index = k;
    chunk.first = from;
    chunk.last = int64_t{from} + count - 1;
    for (int64_t f = chunk.first; f <= chunk.last; ++f) {
      struct stat s {};
      // A folder or any other non-file named like a frame is not a frame.
      if (::stat(FramePath(record, pattern, f).c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
        AddToRuns(chunk.missing, f);
      } else if (OlderThan(s.st_mtim, record.submitted_ns)) {
        AddToRuns(chunk.older, f);
      } else {
        ++chunk.written;
      }
    }
    if (const auto q = queued.find(k); q != queued.end()) {
      chunk.state = q->second;
    } else {
      chunk.state = chunk.missing.empty() && chunk.older.empty() ? "done" : "incomplete";
    }
    if (const auto s = states.find(k); s != states.end()) {
      chunk.has_task = true;
      chunk.task = s->second;
    }
    report.chunks.push_back(std::move(chunk));
  }
  return report;
}

// "20 to 24, 30": the runs of frames, the first few of them.
std::string RunsText(const std::vector<FrameRun>& runs) {
  constexpr size_t kListed = 8;
  std::string text;
  for (size_t i = 0; i < runs.size() && i < kListed; ++i) {
    text += (i > 0 ? ", " : "") + std::to_string(runs[i].first) +
            (runs[i].last > runs[i].first ? " to " + std::to_string(runs[i].last) : "");
  }
  if (runs.size() > kListed) text += " and " + std::to_string(runs.size() - kListed) + " runs more";
  return text;
}

std::string ChunkLine(const JobReport& report, const ChunkReport& chunk) {
  const FarmRecord& record = *report.record;
  std::string text = "chunk " + std::to_string(chunk.index) + "/" + std::to_string(record.chunks) +
                     " (frames " +
                     RunText({static_cast<int>(chunk.first), static_cast<int>(chunk.last)}) + "):";
  if (chunk.state != "incomplete") {
    text += " " + chunk.state;
    if (chunk.state != "done") {
      text += ", " + std::to_string(chunk.written) + " of " +
              std::to_string(chunk.last - chunk.first + 1) + " frames written";
    }
    text += ";";
  }
  if (!chunk.missing.empty() && chunk.state == "incomplete") {
    text += " frames " + RunsText(chunk.missing) + " missing;";
  }
  if (!chunk.older.empty()) {
    text += " frames " + RunsText(chunk.older) +
            " older than this render (remove them to render them);";
  }
  if (chunk.has_task) {
    text += " task " + chunk.task.state + ", exit " + chunk.task.exit_code + ", " +
            std::to_string(chunk.task.restarts) + " requeued;";
  }
  return text + " log " + LogPath(record, chunk.index);
}

bool Incomplete(const ChunkReport& chunk) {
  return chunk.state == "incomplete" || !chunk.older.empty();
}

nlohmann::json RunsJson(const std::vector<FrameRun>& runs) {
  nlohmann::json list = nlohmann::json::array();
  for (const FrameRun& run : runs) list.push_back({run.first, run.last});
  return list;
}

nlohmann::json ReportJson(const JobReport& report) {
  const FarmRecord& record = *report.record;
  nlohmann::json chunks = nlohmann::json::array();
  for (const ChunkReport& chunk : report.chunks) {
    nlohmann::json c = {{"chunk", chunk.index},
                        {"first", chunk.first},
                        {"last", chunk.last},
                        {"state", chunk.state},
                        {"written", chunk.written},
                        {"missing", RunsJson(chunk.missing)},
                        {"older", RunsJson(chunk.older)},
                        {"log", LogPath(record, chunk.index)}};
    if (chunk.has_task) {
      c["task"] = {{"state", chunk.task.state},
                   {"exit_code", chunk.task.exit_code},
                   {"requeued", chunk.task.restarts}};
    }
    chunks.push_back(std::move(c));
  }
  return {{"job", record.job},   {"finished", report.finished}, {"first", record.first},
          {"last", record.last}, {"output", record.output},     {"workdir", record.workdir},
          {"logs", record.logs}, {"chunks", std::move(chunks)}};
}

// The report's text, to stderr as --wait has always given it: the incomplete chunks, then
// one line for the job. Returns the exit code.
int PrintWaitReport(const JobReport& report) {
  const FarmRecord& record = *report.record;
  int bad = 0;
  bool missing = false, older = false;
  std::string first_older;
  for (const ChunkReport& chunk : report.chunks) {
    if (!Incomplete(chunk)) continue;
    ++bad;
    missing = missing || !chunk.missing.empty();
    if (!chunk.older.empty() && first_older.empty()) {
      const std::optional<FramePattern> pattern = FramePattern::Find(record.output, "OUTPUT");
      first_older = pattern ? pattern->Format(chunk.older.front().first) : record.output;
    }
    older = older || !chunk.older.empty();
    std::fprintf(stderr, "tidewarp: error: %s\n", Printable(ChunkLine(report, chunk)).c_str());
  }
  const std::string range =
      RunText({static_cast<int>(record.first), static_cast<int>(record.last)});
  if (bad == 0) {
    std::fprintf(stderr, "tidewarp farm: all %lld frames of %s written by this render\n",
                 static_cast<long long>(record.last - record.first + 1), range.c_str());
    return kExitOk;
  }
  std::string text = std::to_string(bad) + " of " + std::to_string(record.chunks) +
                     " chunks of job " + record.job + " are incomplete";
  if (missing) text += "; submitting the same command again renders only the missing frames";
  if (older) {
    text +=
        "; the frames older than this render's first submission are another render's, and "
        "-n keeps a frame that exists: remove them (such as " +
        first_older + ") and submit the same command again to render them";
  }
  std::fprintf(stderr, "tidewarp: error: %s\n", Printable(text).c_str());
  return kExitFarm;
}

// `farm status`'s text, to stdout: every chunk, then the job. Returns the exit code.
int PrintStatus(const JobReport& report) {
  int done = 0, bad = 0;
  int64_t written = 0;
  for (const ChunkReport& chunk : report.chunks) {
    std::printf("%s\n", Printable(ChunkLine(report, chunk)).c_str());
    done += chunk.state == "done" ? 1 : 0;
    bad += Incomplete(chunk) ? 1 : 0;
    written += chunk.written;
  }
  const FarmRecord& record = *report.record;
  std::printf("job %s: %s; %d of %lld chunks done, %d incomplete; %lld of %lld frames written\n",
              record.job.c_str(), report.finished ? "finished" : "queued or running", done,
              static_cast<long long>(record.chunks), bad, static_cast<long long>(written),
              static_cast<long long>(record.last - record.first + 1));
  return bad > 0 ? kExitFarm : kExitOk;
}

// Waits until the controller lists no task of the record's job as pending or running.
void WaitForJob(const FarmRecord& record) {
  while (!QueuedTasks(record.job, record.chunks, 10).empty()) PauseUnlessInterrupted(500);
}

// The record of a job given as a log folder (or its job.json) or as a job id (the array's,
// or one task's, JOB_K or its own id), whose task script the controller names while it
// knows the job.
FarmRecord FindRecord(const std::string& given) {
  const size_t underscore = given.find('_');
  const bool is_id = IsJobId(given.substr(0, underscore)) &&
                     (underscore == std::string::npos || IsJobId(given.substr(underscore + 1)));
  if (!is_id) {
    struct stat s {};
    const std::string path =
        ::stat(given.c_str(), &s) == 0 && S_ISDIR(s.st_mode) ? FarmRecordPath(given) : given;
    return ReadFarmRecord(path);
  }
  const ProgramRun shown = RunProgram({"scontrol", "-o", "show", "job", given});
  const std::string line = shown.out.substr(0, shown.out.find('\n'));
  // Command=PATH WorkDir=...: the path may hold spaces, so it ends where WorkDir begins.
  const size_t at = line.find(" Command=");
  const size_t end = at == std::string::npos ? at : line.find(" WorkDir=", at);
  if (shown.status != 0 || end == std::string::npos) {
    throw FarmError("the cluster does not know job " + given +
                    " (it forgets finished jobs after a while): name the job's log folder "
                    "instead, such as `tidewarp farm status out/tidewarp_farm`" +
                    (shown.err.empty() ? std::string() : "\n" + Trimmed(shown.err)));
  }
  const std::string script = line.substr(at + 9, end - at - 9);
  const std::string folder = script.substr(0, script.rfind('/'));
  const std::string array = JobField(line, "ArrayJobId");
  const std::string job = array.empty() ? given.substr(0, underscore) : array;
  FarmRecord record = ReadFarmRecord(FarmRecordPath(folder));
  if (record.job != job) {
    throw FarmError("job " + job + "'s log folder " + folder + " holds the record of job " +
                    record.job +
                    ", submitted from the same folder since; name the folder to "
                    "see that one");
  }
  return record;
}

// Holds an exclusive lock on a file in the log folder, so that two submissions from it do
// not both find no job running and both submit.
class SubmissionLock {
 public:
  explicit SubmissionLock(const std::string& logs) {
    const std::string path = logs + "/submit.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
      throw FileError("cannot lock " + path + ": " + std::strerror(errno));
    }
  }
  ~SubmissionLock() { ::close(fd_); }
  SubmissionLock(const SubmissionLock&) = delete;
  SubmissionLock& operator=(const SubmissionLock&) = delete;

 private:
  int fd_ = -1;
};

// Refuses to submit while the job last submitted from this log folder still has tasks
// queued or running: they write the same outputs.
void RefuseWhileRunning(const std::string& logs, const std::vector<std::string>& render) {
  struct stat s {};
  const std::string path = FarmRecordPath(logs);
  if (::stat(path.c_str(), &s) != 0) return;
  FarmRecord earlier;
  try {
    earlier = ReadFarmRecord(path);
  } catch (const FileError& e) {
    std::fprintf(stderr, "tidewarp: warning: %s; not checked for a job still running\n",
                 Printable(e.what()).c_str());
    return;
  }
  const std::map<int64_t, std::string> queued = QueuedTasks(earlier.job, earlier.chunks, 3);
  if (queued.empty()) return;
  const bool same = earlier.render == render;
  throw FarmError("job " + earlier.job + (same ? ", of this render," : ", of another render,") +
                  " is still running (" + std::to_string(queued.size()) + " of " +
                  std::to_string(earlier.chunks) + " tasks queued or running) and writes " +
                  (same ? "these outputs" : "from the log folder " + logs) +
                  "; `tidewarp farm wait " + earlier.job +
                  "` waits for it, `tidewarp farm status " + earlier.job +
                  "` shows its chunks, `scancel " + earlier.job +
                  "` cancels it; --resubmit submits this render all the same");
}

int ReportInterrupted(const Interrupted& interrupted, const std::string& job) {
  std::fprintf(stderr,
               "\ntidewarp farm: interrupted by %s: stopped waiting; job %s still runs on the "
               "cluster: `tidewarp farm wait %s` waits for it again, `scancel %s` cancels it\n",
               SignalName(interrupted.sig), job.c_str(), job.c_str(), job.c_str());
  return 128 + interrupted.sig;
}

// `farm status` and `farm wait`: JOB|LOG_FOLDER and --json.
int RunJobCommand(const std::vector<std::string>& args) {
  const bool waits = args[0] == "wait";
  bool json = false;
  std::string given;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      throw UsageError("farm " + args[0] + ": unknown option " + Quoted(args[i]));
    } else if (given.empty()) {
      given = args[i];
    } else {
      throw UsageError("farm " + args[0] + " takes one job id or log folder");
    }
  }
  if (given.empty()) throw UsageError("farm " + args[0] + " needs a job id or a log folder");
  const FarmRecord record = FindRecord(given);
  try {
    if (waits) WaitForJob(record);
    const JobReport report = Report(record, waits ? 10 : 3);
    if (json) {
      std::printf(
          "%s\n",
          ReportJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      bool bad = false;
      for (const ChunkReport& chunk : report.chunks) bad = bad || Incomplete(chunk);
      return bad ? kExitFarm : kExitOk;
    }
    return waits ? PrintWaitReport(report) : PrintStatus(report);
  } catch (const Interrupted& interrupted) {
    return ReportInterrupted(interrupted, record.job);
  }
}

}  // namespace

FarmOptions ParseFarmArguments(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "slurm") {
    throw UsageError(
        "farm: the scheduler comes first, and the one the farm knows is slurm (or status or "
        "wait, for a job already submitted)");
  }
  FarmOptions farm;
  size_t i = 1;
  auto value = [&](const std::string& option, const std::string& arg) {
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) return arg.substr(equals + 1);
    if (i + 1 >= args.size()) throw UsageError("farm " + option + " needs a value");
    return args[++i];
  };
  bool separated = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string name = arg.substr(0, arg.find('='));
    if (arg == "--") {
      separated = true;
      ++i;
      break;
    }
    if (name == "--chunks") {
      farm.chunks = PositiveNumber(name, value(name, arg));
    } else if (name == "--frames-per-task") {
      farm.frames_per_task = PositiveNumber(name, value(name, arg));
    } else if (name == "--throttle") {
      farm.throttle = PositiveNumber(name, value(name, arg));
    } else if (arg == "--wait") {
      farm.wait = true;
    } else if (arg == "--resubmit") {
      farm.resubmit = true;
    } else if (name == "--logs") {
      farm.logs = value(name, arg);
    } else {
      farm.sbatch.push_back(arg);
    }
  }
  CheckSbatchOptions(farm.sbatch);
  if (!separated || i >= args.size() || args[i] != "render") {
    throw UsageError("farm: the render follows '--', as in `-- render IN -o OUT --frames 1-100`");
  }
  farm.render.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if ((farm.chunks > 0) == (farm.frames_per_task > 0)) {
    throw UsageError("farm: give one of --chunks N and --frames-per-task F");
  }
  return farm;
}

int RunFarm(const FarmOptions& farm) {
  const RenderOptions render = ResolveRender(farm.render);
  const int64_t first = render.frame, frames = render.frames, last = first + frames - 1;
  const int64_t tasks = farm.chunks > 0 ? farm.chunks
                                        : frames / farm.frames_per_task +
                                              (frames % farm.frames_per_task != 0 ? 1 : 0);
  const int64_t chunks = std::min(frames, tasks);

  const std::string output_folder = render.output.find('/') == std::string::npos
                                        ? std::string(".")
                                        : render.output.substr(0, render.output.rfind('/'));
  const std::string logs = farm.logs.empty() ? output_folder + "/tidewarp_farm" : farm.logs;
  if (::mkdir(logs.c_str(), 0755) != 0 && errno != EEXIST) {
    throw FileError("cannot make the farm's log folder " + logs + ": " + std::strerror(errno));
  }
  FarmRecord record;
  record.workdir = WorkingFolder();
  record.logs = logs;
  record.render = farm.render;
  record.output = render.output;
  record.first = first;
  record.last = last;
  record.chunks = chunks;
  record.job = "0";
  FarmRecordText(record);  // refuses what the record cannot hold, before anything is submitted

  // Held from the check to the record of the job submitted, not while it is waited for.
  std::optional<SubmissionLock> lock;
  lock.emplace(logs);
  if (!farm.resubmit) RefuseWhileRunning(logs, farm.render);

  // The render's command line, kept with the time it was first submitted: a frame older
  // than that is from another render. Submitted again unchanged (to complete what is
  // missing), the render keeps its first time, so the frames of earlier runs count.
  std::vector<std::string> command = {ToolPath(), "render"};
  command.insert(command.end(), farm.render.begin(), farm.render.end());
  std::string command_text;
  for (const std::string& a : command) command_text += ShellQuoted(a) + " ";
  command_text += "--chunk \"$SLURM_ARRAY_TASK_ID/" + std::to_string(chunks) + "\"";
  if (!render.no_clobber) command_text += " -n";
  const std::string stamp = logs + "/render.txt";
  if (ReadText(stamp) != command_text + "\n") WriteFileAtomically(stamp, command_text + "\n", 0644);
  struct stat stamped {};
  if (::stat(stamp.c_str(), &stamped) != 0) {
    throw FileError("cannot read " + stamp + ": " + std::strerror(errno));
  }
  record.submitted_ns = int64_t{stamped.st_mtim.tv_sec} * 1000000000 + stamped.st_mtim.tv_nsec;

  const std::string n = std::to_string(chunks);
  const std::string script = logs + "/task.sh";
  WriteFileAtomically(
      script,
      "#!/bin/sh\n"
      "# One task of a tidewarp farm: chunk $SLURM_ARRAY_TASK_ID of " +
          n +
          ", rendered with -n, so that\n"
          "# a task run again renders only the frames that are missing. A failed task "
          "asks Slurm once\n"
          "# to requeue it.\n" +
          command_text +
          "\n"
          "status=$?\n"
          "if [ \"$status\" -ne 0 ] && [ \"${SLURM_RESTART_COUNT:-0}\" -lt 1 ]; then\n"
          "  echo \"tidewarp farm: chunk $SLURM_ARRAY_TASK_ID/" +
          n +
          " failed (exit $status); requeued once\" >&2\n"
          "  scontrol requeue \"${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}\" && sleep "
          "600\n"
          "fi\n"
          "exit \"$status\"\n",
      0755);

  PauseUnlessInterrupted(0);  // an interruption until now: nothing submitted
  std::vector<std::string> sbatch = {
      "sbatch",
      "--parsable",
      "--requeue",
      "--open-mode=append",
      "--job-name=tidewarp",
      "--array=0-" + std::to_string(chunks - 1) +
          (farm.throttle > 0 ? "%" + std::to_string(farm.throttle) : std::string()),
      "--output=" + logs + "/chunk_%a.log"};
  sbatch.insert(sbatch.end(), farm.sbatch.begin(), farm.sbatch.end());
  sbatch.push_back(script);
  const ProgramRun submitted = RunProgram(sbatch);
  // --parsable: "JOBID" or "JOBID;CLUSTER" on standard output; what sbatch says on standard
  // error is its own (warnings, or the cause of a refusal).
  const std::string reply = Trimmed(submitted.out);
  const std::string job = reply.substr(0, reply.find(';'));
  if (submitted.status != 0 || !IsJobId(job) || reply.find('\n') != std::string::npos) {
    const std::string said = Trimmed(submitted.err + "\n" + submitted.out);
    throw FarmError("sbatch refused the job" +
                    (submitted.status > 0 ? " (exit " + std::to_string(submitted.status) + ")"
                                          : std::string()) +
                    (said.empty() ? std::string() : ":\n" + said));
  }
  if (!Trimmed(submitted.err).empty()) {
    std::fprintf(stderr, "tidewarp: warning: sbatch said, submitting job %s:\n%s\n", job.c_str(),
                 PrintableLines(submitted.err, "  ").c_str());
  }
  std::printf("%s\n", job.c_str());
  std::fflush(stdout);
  record.job = job;
  WriteFarmRecord(FarmRecordPath(logs), record);
  lock.reset();
  std::fprintf(stderr,
               "tidewarp farm: job %s, frames %s in %lld chunks, logs %s/chunk_K.log; `tidewarp "
               "farm status %s` shows its chunks\n",
               job.c_str(), RunText({static_cast<int>(first), static_cast<int>(last)}).c_str(),
               static_cast<long long>(chunks), Printable(logs).c_str(), job.c_str());
  try {
    if (!farm.wait) {
      PauseUnlessInterrupted(0);
      return kExitOk;
    }
    WaitForJob(record);
    return PrintWaitReport(Report(record, 10));
  } catch (const Interrupted& interrupted) {
    return ReportInterrupted(interrupted, job);
  }
}

int FarmCommand(const std::vector<std::string>& args) {
  const auto is_help = [](const std::string& arg) { return arg == "--help" || arg == "-h"; };
  // `farm --help` and `farm slurm --help`: either is where a user looks.
  if ((args.size() == 1 && is_help(args[0])) ||
      (args.size() == 2 && (args[0] == "slurm" || args[0] == "status" || args[0] == "wait") &&
       is_help(args[1]))) {
    std::printf("%s\n", kFarmUsage);
    return kExitOk;
  }
  // The farm renders nothing itself: an interruption is taken where it waits, and reported
  // with the job it leaves running.
  const sigset_t interrupts = InterruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  signals::PassToWaiter();
  try {
    if (!args.empty() && (args[0] == "status" || args[0] == "wait")) return RunJobCommand(args);
    return RunFarm(ParseFarmArguments(args));
  } catch (const Interrupted& interrupted) {
    // Where a job is running, the commands take the interruption themselves.
    std::fprintf(stderr, "\ntidewarp farm: interrupted by %s: no job submitted\n",
                 SignalName(interrupted.sig));
    return 128 + interrupted.sig;
  } catch (const UsageError& e) {
    Fail(kExitUsage, e.what());
    std::fprintf(stderr, "%s\n", kFarmUsage);
    return kExitUsage;
  } catch (const std::exception& e) {
    // A cluster program's message of several lines is shown as its lines.
    const std::string message = e.what();
    const size_t newline = message.find('\n');
    Fail(ExitCodeOf(e), message.substr(0, newline));
    if (newline != std::string::npos) {
      std::fprintf(stderr, "%s\n", PrintableLines(message.substr(newline + 1), "  ").c_str());
    }
    return ExitCodeOf(e);
  }
}

}  // namespace tidewarp
