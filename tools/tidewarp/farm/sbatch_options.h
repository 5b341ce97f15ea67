// The sbatch options a farm passes through, read the way sbatch itself reads them (short
// options that may be grouped and glued to their values, long options that may be
// abbreviated to any unique prefix and take their values after "=" or as the next word),
// so that no spelling of an option the farm sets itself slips through.
#pragma once

#include <string>
#include <vector>

namespace tidewarp {

// Checks the options given for sbatch. Throws UsageError for an option the farm sets itself
// (the array, the task logs, the job id's form, requeueing, the working folder, waiting),
// for an abbreviation sbatch would find ambiguous, for a word that is neither an option nor
// an option's value (sbatch would take it for the job's script), and for an option unknown
// to the farm followed by a separate word (its value, if it takes one, must follow "=").
void CheckSbatchOptions(const std::vector<std::string>& args);

}  // namespace tidewarp
