// The interruption report at the moments around a rename that threads cannot be made to hit
// on demand: each case stops a child process at one such moment by raising SIGTERM on the
// renaming thread itself, and the count it reports must be the files in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "signals.h"

namespace fs = std::filesystem;
namespace {

// With kAfterItIsCounted neither conditional raise in the child matches, so the unconditional one
// after Renamed() is what stops it.
enum class Moment { kBeforeTheRename, kAfterTheRenameBeforeItIsCounted, kAfterItIsCounted };

struct RenameCase {
  // Becomes part of the scratch folder's name and the suffix of the test's name, so it must be
  // unique and made of letters, digits and underscores.
  const char* name;
  Moment moment;
  bool in_place;
  // Looked for as a substring of the child's stderr, so other text around it does not fail the
  // case.
  const char* report;
};

// Runs one rename in a child, signalled at `moment`; returns what the child wrote on stderr.
std::string InterruptedRename(const fs::path& dir, Moment moment, int* status) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    // Called after the fork, so what it sets up stays in the child and the test process keeps its
    // own signal handling.
    tidewarp::signals::Install();
    const std::string folder = (dir / ".tw-case").string(), file = folder + "/t.png";
    const std::string output = (dir / "out.png").string();
    ::mkdir(folder.c_str(), 0700);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child's own exit codes, 90 to 92, differ from the expected 143, so a failed status tells
    // which step went wrong.
    if (fd < 0 || ::write(fd, "frame", 5) != 5 || ::close(fd) != 0) ::_exit(90);
    tidewarp::signals::Temporary registered(folder, file, output);
    // Renaming() and Renamed() bracket the rename; the signals raised between them land while the
    // file may or may not have moved yet.
    registered.Renaming();
    // raise() returns only once a handler has run on this same thread, which pins the signal to
    // this exact point.
    if (moment == Moment::kBeforeTheRename) std::raise(SIGTERM);
    if (::rename(file.c_str(), output.c_str()) != 0) ::_exit(91);
    if (moment == Moment::kAfterTheRenameBeforeItIsCounted) std::raise(SIGTERM);
    registered.Renamed();
    std::raise(SIGTERM);
    ::_exit(92);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  // Ends when the last write end closes, which is why the parent gave up its own copy first.
  // Reading before waitpid() also keeps a child with much to say from blocking on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, status, 0);
  return said;
}

class InterruptedRenameTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(InterruptedRenameTest, TheReportCountsWhatIsInPlace) {
  const RenameCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("tidewarp_signals_test_" + std::string(c.name) +
                                                    "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int status = 0;
  const std::string said = InterruptedRename(dir, c.moment, &status);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  // 128 + 15, SIGTERM's number, given as a normal exit code: a child killed outright by the signal
  // fails the WIFEXITED check before this.
  EXPECT_EQ(WEXITSTATUS(status), 143) << said;
  EXPECT_NE(said.find(c.report), std::string::npos) << said;
  EXPECT_EQ(fs::exists(dir / "out.png"), c.in_place);
  EXPECT_FALSE(fs::exists(dir / ".tw-case")) << "the temporary's folder is left behind";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedRenameTest,
                         ::testing::Values(RenameCase{"before_the_rename", Moment::kBeforeTheRename,
                                                      false, "SIGTERM: 0 frames written"},
                                           RenameCase{"renamed_not_yet_counted",
                                                      Moment::kAfterTheRenameBeforeItIsCounted,
                                                      true, "SIGTERM: 1 frame written"},
                                           RenameCase{"renamed_and_counted",
                                                      Moment::kAfterItIsCounted, true,
                                                      "SIGTERM: 1 frame written"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
