// Frames in flight: the frames of a run go through a bounded oneTBB pipeline, several at
// once, and come out in frame order.
#pragma once

#include <tbb/task_arena.h>

#include <functional>

namespace tidewarp {

// The work of one run, frame by frame. `index` counts the run's frames from 0; `slot`
// (0 to jobs - 1) belongs to that frame alone from the start of `process` to the end of
// its `commit` or `discard`, so a slot's state (a host, images, a finished file waiting
// for its turn) can be reused from frame to frame without locks.
struct FrameStages {
  // Reads, renders and writes the frame's result somewhere it is not yet seen; runs on
  // any thread of the arena, for up to `jobs` frames at once. What it throws fails the
  // frame.
  std::function<void(int index, int slot)> process;
  // Makes the frame's result seen (such as renaming its file into place) and reports it.
  // Runs one frame at a time, in frame order, and only while every frame before has been
  // committed. What it throws fails the frame.
  std::function<void(int index, int slot)> commit;
  // Throws away what `process` left for a frame that is not to be committed: the failed
  // frame and every frame after it. In frame order, one at a time; must not throw.
  std::function<void(int index, int slot)> discard;
};

// Starts the worker threads of `arena` now, while the address space still has room for
// their stacks. oneTBB starts them as work first asks for them, some from worker threads,
// where a thread that cannot be created (its stack not mapped under an address-space limit
// nearly used up by frames) ends the process. Waits at most a tenth of a second.
void StartWorkers(tbb::task_arena& arena);

// Runs frames 0 to count - 1 through `stages` in `arena`, at most `jobs` of them in flight.
// When a frame fails, no frame after it is started, the frames before it are still
// committed, and the frame and all after it are discarded; then the first failed frame's
// exception is rethrown.
void RunFrames(int count, int jobs, tbb::task_arena& arena, const FrameStages& stages);

}  // namespace tidewarp
