#include "farm.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "errors.h"
#include "frame_chunk.h"
#include "frame_pattern.h"
#include "frame_plan.h"
#include "output_file.h"
#include "render_command.h"
#include "sequence_on_disk.h"
#include "terminal_text.h"
#include "value_parsing.h"

extern char** environ;

namespace tidewarp {

const char* const kFarmUsage =
    "usage: tidewarp farm slurm (--chunks N | --frames-per-task F) [--throttle M] [--wait]\n"
    "                           [--logs DIR] [SBATCH_OPTION...] -- render INPUT -o OUTPUT "
    "--frames FIRST-LAST [options]";

namespace {

// What a cluster program printed (standard output and error together) and how it ended.
struct Finished {
  int status = -1;  // the exit code, or -1 when it did not exit normally
  std::string output;
};

// The most a cluster program's output is read: the farm reads job ids and states.
constexpr size_t kMaxOutput = size_t{16} << 20;

Finished RunProgram(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw FarmError(std::string("cannot run ") + args[0] + ": " + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw FarmError("cannot run " + args[0] + ": " + std::strerror(spawned) +
                    (spawned == ENOENT ? " (the farm needs Slurm's programs on the PATH)" : ""));
  }
  Finished finished;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (finished.output.size() < kMaxOutput) finished.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int PositiveNumber(const std::string& option, const std::string& text) {
  const auto value = WholeNumber<int>(text);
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

// A file holding `text`, replaced atomically: written beside it under a name of this process,
// synced and renamed over it.
void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  WriteNewFile(temporary, text.data(), text.size());
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::chmod(temporary.c_str(), mode) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    throw FileError("cannot write " + path + ": " + std::strerror(e));
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TaskState {
  std::string state, exit_code;
  int restarts = 0;
};

// The states of the array's tasks as the controller still knows them (it forgets finished
// jobs after MinJobAge): ArrayTaskId=K ... JobState=S ... ExitCode=E, one line a task.
std::map<int, TaskState> TaskStates(const std::string& job) {
  std::map<int, TaskState> states;
  Finished shown;
  try {
    shown = RunProgram({"scontrol", "-o", "show", "job", job});
  } catch (const FarmError&) {
    return states;  // the states are a help to the report, not its substance
  }
  if (shown.status != 0) return states;
  std::istringstream lines(shown.output);
  for (std::string line; std::getline(lines, line);) {
    auto field = [&](const std::string& name) {
      const size_t at = line.find(" " + name + "=");
      if (at == std::string::npos) return std::string();
      const size_t start = at + name.size() + 2;
      return line.substr(start, line.find(' ', start) - start);
    };
    const auto task = WholeNumber<int>(field("ArrayTaskId"));
    if (!task) continue;
    TaskState& s = states[*task];
    s.state = field("JobState");
    s.exit_code = field("ExitCode");
    s.restarts = std::atoi(field("Restarts").c_str());
  }
  return states;
}

// Waits until the controller lists no task of `job` as pending or running.
void WaitForJob(const std::string& job) {
  int failures = 0;
  for (;;) {
    const Finished queued = RunProgram({"squeue", "-h", "-j", job, "-o", "%i"});
    if (queued.status == 0 && Trimmed(queued.output).empty()) return;
    if (queued.status != 0) {
      // A job the controller has already forgotten is over.
      if (queued.output.find("Invalid job id") != std::string::npos) return;
      if (++failures >= 10) {
        throw FarmError("squeue -j " + job + " failed: " + Trimmed(queued.output));
      }
    } else {
      failures = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool SameOrLater(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

FarmOptions ParseFarmArguments(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "slurm") {
    throw UsageError("farm: the scheduler comes first, and the one the farm knows is slurm");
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
    } else if (name == "--logs") {
      farm.logs = value(name, arg);
    } else if (name == "--array" || name == "-a" || name == "--output" || name == "-o" ||
               name == "--error" || name == "-e" || name == "--parsable" || name == "--open-mode" ||
               name == "-W" || name == "--wait-all-nodes") {
      throw UsageError("farm: sbatch's " + name +
                       " is the farm's to set (the array, the task logs, the job id)");
    } else {
      farm.sbatch.push_back(arg);
    }
  }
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
  const int first = render.frame, frames = render.frames, last = first + frames - 1;
  const int chunks = std::min(
      frames,
      farm.chunks > 0 ? farm.chunks : (frames + farm.frames_per_task - 1) / farm.frames_per_task);

  const std::string output_folder = render.output.find('/') == std::string::npos
                                        ? std::string(".")
                                        : render.output.substr(0, render.output.rfind('/'));
  const std::string logs = farm.logs.empty() ? output_folder + "/tidewarp_farm" : farm.logs;
  if (::mkdir(logs.c_str(), 0755) != 0 && errno != EEXIST) {
    throw FileError("cannot make the farm's log folder " + logs + ": " + std::strerror(errno));
  }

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
  if (ReadText(stamp) != command_text + "\n") WriteText(stamp, command_text + "\n", 0644);
  struct stat stamped {};
  if (::stat(stamp.c_str(), &stamped) != 0) {
    throw FileError("cannot read " + stamp + ": " + std::strerror(errno));
  }

  const std::string n = std::to_string(chunks);
  const std::string script = logs + "/task.sh";
  WriteText(script,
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
  const Finished submitted = RunProgram(sbatch);
  const std::string reply = Trimmed(submitted.output);
  const std::string job = reply.substr(0, reply.find(';'));
  if (submitted.status != 0 || job.empty() ||
      !std::all_of(job.begin(), job.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw FarmError("sbatch refused the job" + (reply.empty() ? std::string() : ": " + reply));
  }
  std::printf("%s\n", job.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "tidewarp farm: job %s, frames %s in %d chunks, logs %s/chunk_K.log\n",
               job.c_str(), RunText({first, last}).c_str(), chunks, Printable(logs).c_str());
  if (!farm.wait) return kExitOk;

  WaitForJob(job);
  const std::map<int, TaskState> states = TaskStates(job);
  const std::optional<FramePattern> pattern = FramePattern::Find(render.output, "OUTPUT");
  int bad_chunks = 0;
  for (int k = 0; k < chunks; ++k) {
    const auto [from, count] = ChunkFrames(FrameChunk{k, chunks, first, frames});
    std::vector<int> missing, older;
    for (int f = from; f < from + count; ++f) {
      const std::string path = pattern ? pattern->Format(f) : render.output;
      struct stat s {};
      if (::stat(path.c_str(), &s) != 0) {
        missing.push_back(f);
      } else if (!SameOrLater(s.st_mtim, stamped.st_mtim)) {
        older.push_back(f);
      }
    }
    if (missing.empty() && older.empty()) continue;
    ++bad_chunks;
    std::string text = "tidewarp: error: chunk " + std::to_string(k) + "/" + n + " (frames " +
                       RunText({from, from + count - 1}) + "):";
    if (!missing.empty()) text += " frames " + FrameNumberList(missing) + " missing;";
    if (!older.empty()) {
      text += " frames " + FrameNumberList(older) +
              " older than this render (remove them to render them);";
    }
    if (const auto s = states.find(k); s != states.end()) {
      text += " task " + s->second.state + ", exit " + s->second.exit_code + ", " +
              std::to_string(s->second.restarts) + " requeued;";
    }
    text += " log " + Printable(logs) + "/chunk_" + std::to_string(k) + ".log\n";
    std::fputs(text.c_str(), stderr);
  }
  if (bad_chunks > 0) {
    std::fprintf(stderr,
                 "tidewarp: error: %d of %d chunks of job %s are incomplete; submitting the "
                 "same command again renders only the missing frames\n",
                 bad_chunks, chunks, job.c_str());
    return kExitFarm;
  }
  std::fprintf(stderr, "tidewarp farm: all %d frames of %s written by this render\n", frames,
               RunText({first, last}).c_str());
  return kExitOk;
}

int FarmCommand(const std::vector<std::string>& args) {
  const auto is_help = [](const std::string& arg) { return arg == "--help" || arg == "-h"; };
  // `farm --help` and `farm slurm --help`: either is where a user looks.
  if ((args.size() == 1 && is_help(args[0])) ||
      (args.size() == 2 && args[0] == "slurm" && is_help(args[1]))) {
    std::printf("%s\n", kFarmUsage);
    return kExitOk;
  }
  try {
    return RunFarm(ParseFarmArguments(args));
  } catch (const UsageError& e) {
    Fail(kExitUsage, e.what());
    std::fprintf(stderr, "%s\n", kFarmUsage);
    return kExitUsage;
  } catch (const std::exception& e) {
    return Fail(ExitCodeOf(e), e.what());
  }
}

}  // namespace tidewarp
