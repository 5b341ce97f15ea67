#include "sbatch_options.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "errors.h"
#include "terminal_text.h"

namespace tidewarp {
namespace {

enum class Value { kNone, kRequired, kOptional };

struct SbatchOption {
  const char* name;  // the long name, without "--"
  char letter;       // the short name, or 0
  Value value;
  bool farm_sets;  // the farm gives it itself: refused when passed through
};

// sbatch's options as its manual page (Slurm 22.05) lists them. An option a later Slurm
// adds is passed through as unknown; that cannot hide one of these, since sbatch matches
// an abbreviation only against names it begins.
constexpr SbatchOption kOptions[] = {
    {"account", 'A', Value::kRequired, false},
    {"acctg-freq", 0, Value::kRequired, false},
    {"array", 'a', Value::kRequired, true},
    {"batch", 0, Value::kRequired, false},
    {"bb", 0, Value::kRequired, false},
    {"bbf", 0, Value::kRequired, false},
    {"begin", 'b', Value::kRequired, false},
    {"chdir", 'D', Value::kRequired, true},
    {"cluster-constraint", 0, Value::kRequired, false},
    {"clusters", 'M', Value::kRequired, false},
    {"comment", 0, Value::kRequired, false},
    {"constraint", 'C', Value::kRequired, false},
    {"container", 0, Value::kRequired, false},
    {"contiguous", 0, Value::kNone, false},
    {"core-spec", 'S', Value::kRequired, false},
    {"cores-per-socket", 0, Value::kRequired, false},
    {"cpu-freq", 0, Value::kRequired, false},
    {"cpus-per-gpu", 0, Value::kRequired, false},
    {"cpus-per-task", 'c', Value::kRequired, false},
    {"deadline", 0, Value::kRequired, false},
    {"delay-boot", 0, Value::kRequired, false},
    {"dependency", 'd', Value::kRequired, false},
    {"distribution", 'm', Value::kRequired, false},
    {"error", 'e', Value::kRequired, true},
    {"exclude", 'x', Value::kRequired, false},
    {"exclusive", 0, Value::kOptional, false},
    {"export", 0, Value::kRequired, false},
    {"export-file", 0, Value::kRequired, false},
    {"extra-node-info", 'B', Value::kRequired, false},
    {"get-user-env", 0, Value::kOptional, false},
    {"gid", 0, Value::kRequired, false},
    {"gpu-bind", 0, Value::kRequired, false},
    {"gpu-freq", 0, Value::kRequired, false},
    {"gpus", 'G', Value::kRequired, false},
    {"gpus-per-node", 0, Value::kRequired, false},
    {"gpus-per-socket", 0, Value::kRequired, false},
    {"gpus-per-task", 0, Value::kRequired, false},
    {"gres", 0, Value::kRequired, false},
    {"gres-flags", 0, Value::kRequired, false},
    {"help", 'h', Value::kNone, false},
    {"hint", 0, Value::kRequired, false},
    {"hold", 'H', Value::kNone, false},
    {"ignore-pbs", 0, Value::kNone, false},
    {"input", 'i', Value::kRequired, false},
    {"job-name", 'J', Value::kRequired, false},
    {"kill-on-invalid-dep", 0, Value::kRequired, false},
    {"licenses", 'L', Value::kRequired, false},
    {"mail-type", 0, Value::kRequired, false},
    {"mail-user", 0, Value::kRequired, false},
    {"mcs-label", 0, Value::kRequired, false},
    {"mem", 0, Value::kRequired, false},
    {"mem-bind", 0, Value::kRequired, false},
    {"mem-per-cpu", 0, Value::kRequired, false},
    {"mem-per-gpu", 0, Value::kRequired, false},
    {"mincpus", 0, Value::kRequired, false},
    {"network", 0, Value::kRequired, false},
    {"nice", 0, Value::kOptional, false},
    {"no-kill", 'k', Value::kOptional, false},
    {"no-requeue", 0, Value::kNone, true},
    {"nodefile", 'F', Value::kRequired, false},
    {"nodelist", 'w', Value::kRequired, false},
    {"nodes", 'N', Value::kRequired, false},
    {"ntasks", 'n', Value::kRequired, false},
    {"ntasks-per-core", 0, Value::kRequired, false},
    {"ntasks-per-gpu", 0, Value::kRequired, false},
    {"ntasks-per-node", 0, Value::kRequired, false},
    {"ntasks-per-socket", 0, Value::kRequired, false},
    {"open-mode", 0, Value::kRequired, true},
    {"output", 'o', Value::kRequired, true},
    {"overcommit", 'O', Value::kNone, false},
    {"oversubscribe", 's', Value::kNone, false},
    {"parsable", 0, Value::kNone, true},
    {"partition", 'p', Value::kRequired, false},
    {"power", 0, Value::kRequired, false},
    {"prefer", 0, Value::kRequired, false},
    {"priority", 0, Value::kRequired, false},
    {"profile", 0, Value::kRequired, false},
    {"propagate", 0, Value::kOptional, false},
    {"qos", 'q', Value::kRequired, false},
    {"quiet", 'Q', Value::kNone, false},
    {"reboot", 0, Value::kNone, false},
    {"requeue", 0, Value::kNone, true},
    {"reservation", 0, Value::kRequired, false},
    {"signal", 0, Value::kRequired, false},
    {"sockets-per-node", 0, Value::kRequired, false},
    {"spread-job", 0, Value::kNone, false},
    {"switches", 0, Value::kRequired, false},
    {"test-only", 0, Value::kNone, false},
    {"thread-spec", 0, Value::kRequired, false},
    {"threads-per-core", 0, Value::kRequired, false},
    {"time", 't', Value::kRequired, false},
    {"time-min", 0, Value::kRequired, false},
    {"tmp", 0, Value::kRequired, false},
    {"uid", 0, Value::kRequired, false},
    {"usage", 0, Value::kNone, false},
    {"use-min-nodes", 0, Value::kNone, false},
    {"verbose", 'v', Value::kNone, false},
    {"version", 'V', Value::kNone, false},
    {"wait", 'W', Value::kNone, true},
    {"wait-all-nodes", 0, Value::kRequired, true},
    {"wckey", 0, Value::kRequired, false},
    {"wrap", 0, Value::kRequired, false},
};

[[noreturn]] void RefuseFarmsOwn(const std::string& typed, const SbatchOption& option) {
  const std::string spelled = option.letter != 0
                                  ? "--" + std::string(option.name) + " (-" + option.letter + ")"
                                  : "--" + std::string(option.name);
  throw UsageError("farm: '" + Printable(typed) + "' is sbatch's " + spelled +
                   "; it is the farm's to set (the array, the task logs and the folder "
                   "they run in, the job id, requeueing and waiting)");
}

// The option a long name names, as sbatch's getopt_long finds it: the exact name, or the
// one name it begins.
const SbatchOption* LongOption(const std::string& typed, const std::string& name) {
  for (const SbatchOption& option : kOptions) {
    if (name == option.name) return &option;
  }
  std::vector<const SbatchOption*> begun;
  for (const SbatchOption& option : kOptions) {
    if (std::strncmp(option.name, name.c_str(), name.size()) == 0) begun.push_back(&option);
  }
  if (begun.size() == 1) return begun.front();
  if (begun.empty()) return nullptr;
  std::string names;
  for (const SbatchOption* option : begun) {
    if (option->farm_sets) RefuseFarmsOwn(typed, *option);
    names += (names.empty() ? "--" : ", --") + std::string(option->name);
  }
  throw UsageError("farm: sbatch's option '" + Printable(typed) + "' is ambiguous: " + names);
}

const SbatchOption* ShortOption(char letter) {
  const auto found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const SbatchOption& o) { return o.letter == letter; });
  return found == std::end(kOptions) ? nullptr : &*found;
}

}  // namespace

void CheckSbatchOptions(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto needs_next = [&](const std::string& typed) {
      if (i + 1 >= args.size()) {
        throw UsageError("farm: sbatch's option '" + Printable(typed) + "' needs a value");
      }
      ++i;  // the value, whatever it looks like, as getopt takes it
    };
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      const SbatchOption* option = LongOption(arg, arg.substr(2, equals - 2));
      if (option == nullptr) continue;  // unknown: sbatch decides, and a word after it is checked
      if (option->farm_sets) RefuseFarmsOwn(arg, *option);
      if (option->value == Value::kRequired && equals == std::string::npos) needs_next(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A group of short options: each letter an option until one that takes a value,
      // which is the rest of the word (or, when it must have one, the next word).
      for (size_t at = 1; at < arg.size(); ++at) {
        const SbatchOption* option = ShortOption(arg[at]);
        if (option == nullptr) continue;  // sbatch refuses it; the letters after it are read on
        if (option->farm_sets) RefuseFarmsOwn(arg, *option);
        if (option->value == Value::kNone) continue;
        if (option->value == Value::kRequired && at + 1 == arg.size()) needs_next(arg);
        break;
      }
    } else {
      throw UsageError("farm: '" + Printable(arg) +
                       "' is not an sbatch option (sbatch would take it for the job's "
                       "script); an option the farm does not know gives its value after '='");
    }
  }
}

}  // namespace tidewarp
