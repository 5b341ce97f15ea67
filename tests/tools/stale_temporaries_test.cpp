// The sweep of temporaries that killed runs left, called directly: a folder whose lock no
// one holds goes with what is in it, an empty one goes, and a live writer's folder, its
// lock held, stays whatever happens to sweep beside it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "output_file.h"

namespace fs = std::filesystem;
namespace {

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void Touch(const fs::path& path) {
  std::ofstream(path) << "partial frame";
}

class StaleTemporaries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("stale_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// What a sweep removes and what it leaves, by what each folder holds.
TEST_F(StaleTemporaries, RemovesOnlyWhatNoLiveRunHolds) {
  // Left by a killed run: the lock, unlocked, and a partial frame.
  fs::create_directory(dir / ".tw-Killed0001");
  Touch(dir / ".tw-Killed0001" / "lock");
  Touch(dir / ".tw-Killed0001" / "t.exr");
  // Killed between the folder and its lock.
  fs::create_directory(dir / ".tw-Killed0002");
  // Held: a lock taken on another open file, as a live run of another process holds it.
  fs::create_directory(dir / ".tw-LiveRun001");
  Touch(dir / ".tw-LiveRun001" / "lock");
  Touch(dir / ".tw-LiveRun001" / "t.tif");
  const int held = ::open((dir / ".tw-LiveRun001" / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Files and no lock: nothing says whose they are.
  fs::create_directory(dir / ".tw-NoLock0001");
  Touch(dir / ".tw-NoLock0001" / "t.png");
  // Not of the temporaries' names, or not a folder.
  fs::create_directory(dir / ".tw-short");
  Touch(dir / ".tw-short" / "lock");
  Touch(dir / ".tw-NotFolder1");
  Touch(dir / "frame_0001.exr");

  EXPECT_EQ(tidewarp::RemoveStaleTemporaries(dir.string()), 1);  // the empty one not counted
  EXPECT_EQ(Names(dir), (std::set<std::string>{".tw-LiveRun001", ".tw-NoLock0001", ".tw-short",
                                               ".tw-NotFolder1", "frame_0001.exr"}));
  EXPECT_TRUE(fs::exists(dir / ".tw-LiveRun001" / "t.tif"));
  ::close(held);
  // Once its holder is gone, the folder is stale too.
  EXPECT_EQ(tidewarp::RemoveStaleTemporaries(dir.string()), 1);
  EXPECT_FALSE(fs::exists(dir / ".tw-LiveRun001"));
  EXPECT_EQ(tidewarp::RemoveStaleTemporaries(dir.string()), 0);
}

// A file being written holds its folder's lock from the folder's making to its removal: a
// sweep while it is written, and one after it is staged and before it is put in place,
// leave it, and it goes in place.
TEST_F(StaleTemporaries, NeverRemovesAFileBeingWritten) {
  const std::string output = (dir / "out.tif").string();
  int swept_while_writing = -1;
  tidewarp::StagedFile staged(output, [&](const std::string& temporary) {
    Touch(temporary);
    swept_while_writing = tidewarp::RemoveStaleTemporaries(dir.string());
    EXPECT_TRUE(fs::exists(temporary));
  });
  EXPECT_EQ(swept_while_writing, 0);
  EXPECT_EQ(tidewarp::RemoveStaleTemporaries(dir.string()), 0);
  staged.Commit();
  EXPECT_EQ(Names(dir), std::set<std::string>{"out.tif"});
}

}  // namespace
