// Interruption of the tool: SIGINT, SIGTERM and SIGHUP remove the temporary files being
// written, report how many frames were written, and end the process with 128 + the
// signal (130, 143, 129); a second signal during that ends it at once.
//
// This is the only mutable state the tool keeps for the whole process: a fixed table of
// the temporaries being written right now, a count of the frames in place and the thread
// that takes the signals itself where a command does (PassToWaiter), all made of
// lock-free atomics and fixed buffers prepared before the signal can need them, because a
// signal handler may do nothing but async-signal-safe calls (unlink, rmdir, write,
// pthread_kill, _exit).
//
// The count is the number of outputs in place, exactly: a frame is counted at its rename.
// While one is being renamed, the handler settles the race itself by removing the
// temporary: if the temporary is already gone, the rename won and the frame counts; if the
// handler removed it, the rename fails and the frame is not there.
#pragma once

#include <string>

namespace tidewarp::signals {

// Installs the handlers, and ignores SIGXFSZ so that a file-size limit becomes a write
// error the tool reports rather than the end of the process.
void Install();

// For a command that takes SIGINT, SIGTERM and SIGHUP itself (the farm, which blocks them
// on the calling thread and waits for them with sigtimedwait): from now on a signal that
// comes to any other thread, as one started by a library before main does not block them,
// is passed on to the calling thread instead of ending the process.
void PassToWaiter();

// A temporary folder and the files in it (the one written and, if given, the lock that
// marks the folder as a live run's), registered for removal by the handler for as long as
// the object lives (the owner removes them itself on every other way out).
class Temporary {
 public:
  // Throws FileError naming `output` when the table is full or a path is too long.
  Temporary(const std::string& folder, const std::string& file, const std::string& output,
            const std::string& lock = "");
  ~Temporary();
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Around the rename of the file over its output, one file at a time: Renaming before it,
  // then Renamed (it is in place, and counted) or NotRenamed (the rename failed).
  void Renaming();
  void Renamed();
  void NotRenamed();

 private:
  int slot_;
};

// Brackets the making of a registered temporary's folder. The handler waits (a bounded
// time) until no folder is being made before it sweeps, so none is made after its sweep;
// once a signal is being handled, the constructor never returns (the process is ending).
class Making {
 public:
  Making();
  ~Making();
  Making(const Making&) = delete;
  Making& operator=(const Making&) = delete;
};

// The number of files put in place so far, for the report of an interruption.
long FramesWritten();

// Never returns while a signal is being handled on another thread: the handler ends the
// process with its own code and report, and a frame that failed because the handler removed
// its temporary, or a run that ended meanwhile, must not end it first with another.
void HoldWhileHandled();

}  // namespace tidewarp::signals
