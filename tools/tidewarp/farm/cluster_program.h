// Running the cluster's programs (sbatch, squeue, scontrol) for the farm: their standard
// output and error apart, as each means something else (sbatch prints the job id on one
// and its warnings on the other), and their lines printed as lines.
#pragma once

#include <string>
#include <vector>

namespace tidewarp {

struct ProgramRun {
  int status = -1;  // the exit code, or -1 when it did not exit normally
  std::string out;  // standard output, at most kMaxProgramOutput bytes of it
  std::string err;  // standard error, likewise
};

// The most of each of a program's outputs that is kept: the farm reads job ids and states.
constexpr size_t kMaxProgramOutput = size_t{16} << 20;

// Runs `args` (args[0] from the PATH) with standard input from /dev/null, the default
// signal dispositions and no signal blocked. Throws FarmError when it cannot be started.
ProgramRun RunProgram(const std::vector<std::string>& args);

// `text` without the blank space around it.
std::string Trimmed(const std::string& text);

// `text` as lines, each made safe to print (terminal_text's Printable) and begun with
// `indent`, joined by newlines: a program's message of several lines stays several lines.
std::string PrintableLines(const std::string& text, const std::string& indent);

}  // namespace tidewarp
