#include "signals.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "errors.h"

namespace tidewarp::signals {
namespace {

// As many temporaries as frames can be in flight at once; each slot holds the two paths.
constexpr int kSlots = 64;
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char folder[PATH_MAX];
  char file[PATH_MAX];
  char lock[PATH_MAX];  // empty: none
};

// Process-wide by necessity: the signal handler has no other way to find them.
Slot g_slots[kSlots];
// The files in place and the one being renamed, in one word so that the handler and the
// renaming thread agree on every file: the count times 256, plus 1 + the slot of the file
// being renamed (0: none). kTaken once the handler has read it.
std::atomic<long> g_renames{0};
constexpr long kTaken = -1;
constexpr long kCountUnit = 256;
std::atomic<bool> g_handling{false};
std::atomic<int> g_making{0};  // threads making a temporary's folder right now
// The thread that takes the signals itself (PassToWaiter), set before g_passing.
pthread_t g_waiter;
std::atomic<bool> g_passing{false};
static_assert(kSlots < kCountUnit, "a slot number fits the word of renames");
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void Put(char*& at, const char* end, const char* text) {
  while (*text != '\0' && at < end) *at++ = *text++;
}

void PutNumber(char*& at, const char* end, long n) {
  char digits[24];
  int count = 0;
  unsigned long v = n < 0 ? 0 : static_cast<unsigned long>(n);
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && count < 24);
  while (count > 0 && at < end) *at++ = digits[--count];
}

// Removes every armed temporary; true when one of them was still there.
bool Sweep() {
  bool found = false;
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kArmed) continue;
    found = ::unlink(slot.file) == 0 || found;
    if (slot.lock[0] != '\0') found = ::unlink(slot.lock) == 0 || found;
    found = ::rmdir(slot.folder) == 0 || errno != ENOENT || found;
  }
  return found;
}

void Handle(int sig) {
  // A thread that takes the signals itself blocks them: one that came to another thread
  // is passed on to it, pending there until it looks.
  if (g_passing.load(std::memory_order_acquire)) {
    ::pthread_kill(g_waiter, sig);
    return;
  }
  // A second signal, on any thread, while the first is handled: end at once.
  if (g_handling.exchange(true)) ::_exit(128 + sig);
  // The count first, before any sweep: taking the word stops every later rename, and
  // removing the temporary of the file being renamed, if any, settles whether it is in
  // place. A sweep before this could remove that temporary itself, and the file that then
  // never reached its place would be counted.
  const long renames = g_renames.exchange(kTaken);
  long frames = renames / kCountUnit;
  const long renaming = renames % kCountUnit;
  if (renaming > 0 && ::unlink(g_slots[renaming - 1].file) != 0 && errno == ENOENT) ++frames;
  // Folders being made now are let be made, so that the sweeps find them (at most 1 s: the
  // signal may have come to a thread that is making one).
  const struct timespec tick { 0, 1000000 };
  for (int i = 0; i < 1000 && g_making.load() > 0; ++i) ::nanosleep(&tick, nullptr);
  // Frames in flight go on writing on other threads while this runs: one may make its
  // file in its folder after a sweep. So sweep until two sweeps a millisecond apart find
  // nothing, a bounded number of times.
  const struct timespec pause { 0, 1000000 };
  for (int quiet = 0, round = 0; quiet < 2 && round < 200; ++round) {
    quiet = Sweep() ? 0 : quiet + 1;
    ::nanosleep(&pause, nullptr);
  }
  char message[160];
  char* at = message;
  const char* end = message + sizeof message;
  Put(at, end, "\ntidewarp: interrupted by ");
  Put(at, end, sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
  Put(at, end, ": ");
  PutNumber(at, end, frames);
  Put(at, end, frames == 1 ? " frame written" : " frames written");
  Put(at, end, ", the frame being written removed\n");
  const ssize_t ignored = ::write(STDERR_FILENO, message, static_cast<size_t>(at - message));
  (void)ignored;
  ::_exit(128 + sig);
}

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = Handle;
  sigemptyset(&action.sa_mask);
  // Not deferred: a second signal interrupts the handler itself and ends the process.
  action.sa_flags = SA_NODEFER;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void PassToWaiter() {
  g_waiter = ::pthread_self();
  g_passing.store(true, std::memory_order_release);
}

Temporary::Temporary(const std::string& folder, const std::string& file, const std::string& output,
                     const std::string& lock)
    : slot_(-1) {
  if (folder.size() >= PATH_MAX || file.size() >= PATH_MAX || lock.size() >= PATH_MAX) {
    throw FileError("cannot write " + output + ": its path is too long");
  }
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) {
    throw FileError("cannot write " + output + ": more than " + std::to_string(kSlots) +
                    " files are being written at once");
  }
  Slot& slot = g_slots[slot_];
  std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
  std::memcpy(slot.file, file.c_str(), file.size() + 1);
  std::memcpy(slot.lock, lock.c_str(), lock.size() + 1);
  slot.state.store(kArmed, std::memory_order_release);
}

Temporary::~Temporary() {
  g_slots[slot_].state.store(kFree, std::memory_order_release);
}

Making::Making() {
  g_making.fetch_add(1);
  if (!g_handling.load()) return;
  g_making.fetch_sub(1);
  HoldWhileHandled();
}

Making::~Making() {
  g_making.fetch_sub(1);
}

void Temporary::Renaming() {
  for (;;) {
    long now = g_renames.load();
    // The handler is ending the process: nothing is to be put in place any more.
    while (now == kTaken) {
      ::pause();
      now = g_renames.load();
    }
    if (now % kCountUnit == 0 && g_renames.compare_exchange_weak(now, now + 1 + slot_)) return;
  }
}

void Temporary::Renamed() {
  long now = g_renames.load();
  // Fails only when the handler took the word: it then counted this file itself.
  while (now != kTaken &&
         !g_renames.compare_exchange_weak(now, (now / kCountUnit + 1) * kCountUnit)) {
  }
}

void Temporary::NotRenamed() {
  long now = g_renames.load();
  while (now != kTaken && !g_renames.compare_exchange_weak(now, now / kCountUnit * kCountUnit)) {
  }
}

void HoldWhileHandled() {
  if (!g_handling.load()) return;
  for (;;) ::pause();  // the handler is ending the process
}

long FramesWritten() {
  const long now = g_renames.load();
  return now == kTaken ? 0 : now / kCountUnit;
}

}  // namespace tidewarp::signals
