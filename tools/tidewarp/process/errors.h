// The tool's failures, by who is to blame, the exit code each one ends the program with,
// and the line on stderr that reports one.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tidewarp {

enum ExitCode : int {
  kExitOk = 0,
  kExitInternal = 1,  // a fault of the tool itself
  kExitUsage = 2,     // the command line: an option, a value, a range, a region
  kExitFile = 3,      // an input that cannot be read or an output that cannot be written
  kExitModule = 4,    // the module: it does not load or start, or a command returns an error
  kExitFarm = 5,      // the cluster refused or lost a farm's job, or frames of it are missing
};

// The exit codes as the help texts list them.
constexpr const char* kExitCodes =
    "Exit codes: 0 done, 2 a bad command line (option, value, range, mode, region), 3 an "
    "input that cannot be read or an output that cannot be written, 4 the module failed to "
    "load or start or a command returned an error, 5 the cluster refused a farm's job or frames of "
    "it are missing, 1 anything else.";

// A command line the tool cannot act on.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An image file that cannot be read or written.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message of an input that cannot be read: "cannot read input PATH: CAUSE".
std::string InputFailure(const std::string& path, const std::string& cause);

// The module failed to load, to start, or returned an error from a command.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A cluster's program (sbatch, squeue) that fails or is missing.
struct FarmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exit code a failure ends the program with: by its class above, kExitFile for memory
// that ran out (std::bad_alloc), kExitInternal for any other exception.
int ExitCodeOf(const std::exception& error);

// Prints "tidewarp: error: MESSAGE" to stderr, the message's control bytes escaped (it
// names files and paths, which may hold bytes a terminal obeys), and returns `code`.
int Fail(int code, const std::string& message);

}  // namespace tidewarp
