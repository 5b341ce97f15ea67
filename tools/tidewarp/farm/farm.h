// `tidewarp farm slurm`: a render split into the chunks of one Slurm job array, each task
// rendering its chunk with --chunk and -n, so that a task run again completes only what is
// missing; with --wait, the array is waited for and every frame of the range checked.
// `tidewarp farm status` and `farm wait` do the same for a job already submitted, from the
// record its submission left in the log folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewarp {

// The farm's own options; everything else before "--" goes to sbatch as it is, once
// checked as sbatch would read it.
struct FarmOptions {
  int64_t chunks = 0;           // the array's tasks; 0: from frames_per_task
  int64_t frames_per_task = 0;  // 0: from chunks
  int64_t throttle = 0;         // tasks running at once (sbatch --array=...%M); 0: no limit
  bool wait = false;
  bool resubmit = false;  // submit even while the job last submitted from the logs still runs
  std::string logs;       // the task logs and script; empty: tidewarp_farm beside the output
  std::vector<std::string> sbatch;  // passed through
  std::vector<std::string> render;  // the render's arguments, after "render"
};

// Parses `args` (what follows "farm slurm"). Throws UsageError.
FarmOptions ParseFarmArguments(const std::vector<std::string>& args);

// Submits the job array, prints its id and records it beside the logs; with --wait, waits
// for it and checks the frames. Returns the exit code: 0, kExitFarm when frames are missing
// or older than the render, 128 + the signal when interrupted.
// Throws UsageError for a bad render command line and FarmError when the cluster's
// programs fail.
int RunFarm(const FarmOptions& options);

// `tidewarp farm ARGS...` as a whole: `slurm` with its own command line (everything before
// "--" that is not the farm's goes to sbatch, checked), `status` and `wait`, and every
// failure reported under the tool's prefix. Returns the exit code.
int FarmCommand(const std::vector<std::string>& args);

// The usage text of the farm command.
extern const char* const kFarmUsage;

}  // namespace tidewarp
