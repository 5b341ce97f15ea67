#include "render_sequence.h"

#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "compression.h"
#include "effect_params.h"
#include "errors.h"
#include "frame_budget.h"
#include "frames_in_flight.h"
#include "input_parts.h"
#include "memory_estimate.h"
#include "output_plan.h"
#include "process_memory.h"
#include "progress.h"
#include "read_frame.h"
#include "saturating_arithmetic.h"
#include "sequence_on_disk.h"
#include "terminal_text.h"
#include "transparent_frame.h"
#include "write_frame.h"

namespace tidewarp {
namespace {

std::string RectText(const PF_LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The part of the layer that a request covers, as the host expects the effect to report it.
PF_LRect OutputRect(const RenderOptions& options, int32_t width, int32_t height) {
  const PF_LRect layer{0, 0, width, height};
  if (!options.region) return layer;
  const PF_LRect& r = *options.region;
  const PF_LRect clipped{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                         std::min(r.bottom, height)};
  if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) {
    throw UsageError("--region " + RectText(r) + " does not overlap the layer, which is " +
                     RectText(layer) + " at the render resolution");
  }
  return clipped;
}

// Renders one layer (one group of channels of one part) into `output`.
void RenderLayer(headless::Host& host, const RenderOptions& options,
                 const headless::ParamValues& values, const Frame& frame, const InputPart& part,
                 const headless::Image& layer, headless::Image& output) {
  headless::RenderJob job;
  job.input = &layer;
  job.output = &output;
  job.params = values;
  job.current_time = static_cast<int32_t>((int64_t{frame.number} - TimeOriginFrame(options)) *
                                          options.time.time_step);
  job.time_step = options.time.time_step;
  job.time_scale = options.time.time_scale;
  job.downsample_x = PF_RationalScale{options.downsample_x.num, options.downsample_x.den};
  job.downsample_y = PF_RationalScale{options.downsample_y.num, options.downsample_y.den};
  job.layer_width = part.full_width;
  job.layer_height = part.full_height;
  if (options.region) job.request = *options.region;

  const std::string at = " at frame " + std::to_string(frame.number);
  if (options.route == Route::kSmart) {
    const headless::SmartResult result = host.RenderSmart(job);
    CheckCommand(PF_Cmd_SMART_PRE_RENDER, result.pre_render, at);
    CheckCommand(PF_Cmd_SMART_RENDER, result.render, at);
    const PF_LRect& reported = result.pre_render_output.result_rect;
    const PF_LRect rect = OutputRect(options, layer.width(), layer.height());
    if (!SameRect(reported, rect)) {
      throw ModuleError("the module's " + CommandName(PF_Cmd_SMART_PRE_RENDER) +
                        " reported result_rect " + RectText(reported) + at +
                        ", where the host expected " + RectText(rect));
    }
  } else {
    CheckCommand(PF_Cmd_RENDER, host.RenderClassic(job), at);
  }
  if (!host.ledger().Balanced()) {
    throw ModuleError("the module did not give back what it took from the host" + at + ": " +
                      host.ledger().Describe());
  }
  host.ClearRecords();
}

// What becomes of a frame besides a plain render.
struct FrameFill {
  std::optional<std::string> input;  // a missing input frame read from another file
  bool blank = false;                // ... with its pixels cleared (--missing black)
};

// What one frame in flight keeps from frame to frame: a host of its own over the one
// loaded module, its rendered images, and its finished file until that file's turn.
struct Slot {
  std::unique_ptr<Module> own;  // every slot but the first starts a host of its own
  headless::Host* host = nullptr;
  std::vector<RenderedPart> rendered;  // reused while the frames keep their shapes
  std::optional<StagedFile> staged;    // written, not yet in place
  bool kept = false;                   // --no-clobber keeps this frame's output
  std::string warning;                 // shown when the frame is put in place
  std::string emptied;                 // ... unless an earlier frame's was: it came out empty
  std::string notice;                  // ... once a run, for the first frame it is about
  // What the frame is doing and its estimate once known, for the line that reports memory
  // running out.
  std::string doing;
  uint64_t estimate = 0;
};

// Makes `rendered` hold images of the shapes `input` renders to, keeping those it has.
void ShapeRendered(const RenderOptions& options, const InputFrame& input,
                   std::vector<RenderedPart>& rendered) {
  rendered.resize(input.parts.size());
  for (size_t p = 0; p < input.parts.size(); ++p) {
    const InputPart& part = input.parts[p];
    const headless::Image& first = part.layers.front();
    const PF_LRect rect = OutputRect(options, first.width(), first.height());
    const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    RenderedPart& out = rendered[p];
    out.rect = rect;
    bool same = out.groups.size() == part.layers.size();
    for (size_t g = 0; same && g < part.layers.size(); ++g) {
      const headless::Image& image = out.groups[g];
      same = image.depth() == part.layers[g].depth() && image.width() == width &&
             image.height() == height;
    }
    if (same) continue;
    out.groups.clear();
    for (const headless::Image& layer : part.layers) {
      out.groups.emplace_back(layer.depth(), width, height);
    }
  }
}

// Renders every group of every part of `input` into `slot.rendered` and writes the frame
// under a hidden name, to be put in place in its turn.
// `transparent_said` is set once a frame has been said to come out fully transparent;
// until then an emptied frame's warning waits in `slot.emptied` for the frame's turn to be
// put in place, so that the warning names the first such frame whatever the threads did.
void RenderFrame(Slot& slot, const RenderOptions& options, const headless::ParamValues& values,
                 const Frame& frame, const InputFrame& input, bool blank,
                 std::atomic<bool>& transparent_said) {
  slot.doing = "rendering frame " + std::to_string(frame.number);
  slot.estimate = input.estimate.Total();
  CheckOutputHolds(input, frame.output);
  ShapeRendered(options, input, slot.rendered);
  int64_t lost_glow = 0;
  bool has_alpha = false;
  for (size_t p = 0; p < input.parts.size(); ++p) {
    const InputPart& part = input.parts[p];
    lost_glow += blank ? 0 : part.lost_glow;
    has_alpha = has_alpha || part.alpha >= 0;
    // Every group is one more render of the same frame with the same parameters.
    for (size_t g = 0; g < part.layers.size(); ++g) {
      RenderLayer(*slot.host, options, values, frame, part, part.layers[g],
                  slot.rendered[p].groups[g]);
    }
  }
  slot.warning.clear();
  slot.emptied.clear();
  if (lost_glow > 0) {
    slot.warning = "tidewarp: warning: " + Printable(input.path) + ": " +
                   std::to_string(lost_glow) +
                   " pixels have alpha 0 but colour (associated alpha); the host's "
                   "straight-alpha pixels cannot hold them, so they come out transparent "
                   "black\n";
  }
  // Only the Off edge mode with a shift can empty a frame; the colour group holds alpha.
  if (!blank && CanMakeTransparency(values) && !transparent_said.load()) {
    bool covered_in = false, covered_out = false;
    for (size_t p = 0; p < input.parts.size() && !covered_out; ++p) {
      covered_out = HasCoverage(slot.rendered[p].groups.front());
      covered_in = covered_in || HasCoverage(input.parts[p].layers.front());
    }
    if (covered_in && !covered_out) {
      slot.emptied = TransparentFrameWarning(options, values, frame.number);
    }
  }
  OutputSettings settings;
  settings.depth = options.depth;
  settings.data_format = options.data_format;
  settings.compression = options.compression;
  settings.quality = options.quality;
  settings.add_alpha = !has_alpha && (CanMakeTransparency(values) || blank);
  settings.region = options.region;
  slot.notice = DroppedMetadata(input, frame.output);
  settings.background = options.background;
  slot.doing = "writing frame " + std::to_string(frame.number) + " (" + frame.output + ")";
  slot.staged.emplace(StageFrame(input, slot.rendered, settings, frame.output));
}

// Before the first render: every input frame that is missing, reported at once or filled
// as --missing says; every output that is one of the inputs, or whose folder is missing;
// the outputs --no-clobber keeps. A still input is looked at once, and refusing stops at
// kListed missing frames, so a long run of missing frames costs little to report.
constexpr size_t kListed = 1000;
// The outputs checked before the first render; those of later frames are checked as the
// frames start.
constexpr int kOutputsChecked = 1000;

struct Checked {
  // The missing input frames as runs of frame indices, first and last, in order: a frame
  // of a run is filled from the frame before the run, which exists, or for a run at the
  // start from the first frame present. Runs, not frames, so that a long sequence with
  // gaps costs memory by its gaps, not its length.
  std::vector<std::pair<int, int>> missing;
  int first_present = 0;
  std::set<std::pair<dev_t, ino_t>> inputs;  // every input file, which no output may be
  std::string first_output;
  int outputs_checked = 0;  // the first frames, whose outputs were checked before rendering
  std::set<int> kept;       // of those, the frame indices --no-clobber keeps
  // A still input as it was opened and checked, which its read goes on from.
  std::shared_ptr<const InputFile> still;
};

// Checks frame `index`'s output: its folder can be written (looked at again only when it
// is not the first frame's), it is none of the inputs. Returns whether --no-clobber keeps
// it. Throws FileError.
bool CheckOutput(const Checked& checked, const FramePlan& plan, const RenderOptions& options,
                 int index) {
  const std::string output = plan.At(index).output;
  const auto folder = [](const std::string& path) { return path.substr(0, path.rfind('/') + 1); };
  if (index == 0 || folder(output) != folder(checked.first_output)) CheckOutputPath(output);
  struct stat s {};
  if (::stat(output.c_str(), &s) != 0) return false;
  if (checked.inputs.count({s.st_dev, s.st_ino}) > 0) {
    throw FileError("cannot write " + output +
                    ": it is one of the render's inputs; write to another file");
  }
  return options.no_clobber;
}

// Whether --no-clobber keeps frame `index`'s output; checks the output of a frame beyond
// those checked before the render.
bool IsKept(const Checked& checked, const FramePlan& plan, const RenderOptions& options,
            int index) {
  if (index < checked.outputs_checked) {
    return checked.kept.count(index) > 0;
  }
  return CheckOutput(checked, plan, options, index);
}

Checked CheckFrames(const FramePlan& plan, const RenderOptions& options, uint64_t memory_limit) {
  Checked checked;
  const bool sequence = plan.numbered_input();
  // A still is one file for every frame, opened here to report why it cannot be read; its
  // read goes on from what was opened.
  if (!sequence) checked.still = CheckInput(options.input, memory_limit);
  const int count = sequence ? plan.count() : 1;
  std::vector<int> missing;  // the first kListed missing frame indices, for the report
  // The first kListed frames named by something that is not a file (a folder, a pipe), with
  // what each is: never a frame, whatever --missing says.
  std::vector<std::pair<int, mode_t>> not_files;
  std::optional<int> first_present;
  int scanned = 0;  // the frames looked at
  for (int i = 0; i < count; ++i) {
    scanned = i + 1;
    // Each input once: whether it exists, and its device and inode, so that an output
    // that is one of the inputs is known whatever its name.
    struct stat s {};
    const bool exists = ::stat(plan.At(i).input.c_str(), &s) == 0;
    if (exists && S_ISREG(s.st_mode)) {
      checked.inputs.insert({s.st_dev, s.st_ino});
      if (!first_present) first_present = i;
      continue;
    }
    if (exists) {
      if (not_files.size() < kListed) not_files.emplace_back(i, s.st_mode);
      if (not_files.size() >= kListed) break;
      continue;
    }
    if (missing.size() < kListed) missing.push_back(i);
    if (!checked.missing.empty() && checked.missing.back().second == i - 1) {
      checked.missing.back().second = i;
    } else {
      checked.missing.emplace_back(i, i);
    }
    if ((options.missing == MissingFrames::kError || !first_present || !not_files.empty()) &&
        missing.size() >= kListed) {
      break;
    }
  }
  auto numbers_of = [&](auto begin, auto end) {
    std::vector<int> numbers;
    for (auto i = begin; i != end; ++i) numbers.push_back(plan.At(*i).number);
    return numbers;
  };
  if (!not_files.empty()) {
    std::vector<int> indices;
    for (const auto& [index, mode] : not_files) indices.push_back(index);
    const bool cut = scanned < count;  // the listing stopped short of the last frame
    std::string text = "cannot read input " + plan.At(indices.front()).input + ": " +
                       NotAFileText(not_files.front().second);
    if (indices.size() > 1) {
      const bool one = indices.size() == 2;
      text += std::string("; ") + (one ? "frame " : "frames ") +
              FrameNumberList(numbers_of(indices.begin() + 1, indices.end())) +
              (cut && not_files.size() >= kListed ? ", ..." : "") + " of " + options.input +
              (one ? " is not a file either" : " are not files either");
    }
    if (!missing.empty()) {
      text += "; " + std::string(cut ? "at least " : "") + std::to_string(missing.size()) + " of " +
              std::to_string(plan.count()) + " frames are missing: " +
              FrameNumberList(numbers_of(missing.begin(), missing.end())) + (cut ? ", ..." : "");
    }
    throw FileError(text + " (a frame of a sequence is a file)");
  }
  if (!missing.empty() && (options.missing == MissingFrames::kError || !first_present)) {
    const Frame first = plan.At(missing.front());
    if (!sequence) throw FileError("cannot read input " + first.input + ": it does not exist");
    std::vector<int> numbers;
    for (int i : missing) numbers.push_back(plan.At(i).number);
    const bool all = !first_present;
    const bool more = missing.size() >= kListed && missing.back() + 1 < plan.count();
    throw FileError("cannot read input " + first.input + ": " +
                    (all && !more
                         ? (plan.count() == 1 ? std::string("it does not exist")
                                              : "none of the " + std::to_string(plan.count()) +
                                                    " frames of " + options.input + " exists")
                         : (more ? "at least " : "") + std::to_string(missing.size()) + " of " +
                               std::to_string(plan.count()) + " frames of " + options.input +
                               " are missing: " + FrameNumberList(numbers) + (more ? ", ..." : "") +
                               (all ? "" : " (--missing black or hold renders them)")));
  }
  if (first_present) checked.first_present = *first_present;

  // The first outputs are checked here, before anything renders; the others as their
  // frames start, so that a huge count of a still costs nothing up front.
  checked.first_output = plan.At(0).output;
  checked.outputs_checked = plan.numbered_output() ? std::min(plan.count(), kOutputsChecked) : 1;
  for (int i = 0; i < checked.outputs_checked; ++i) {
    if (CheckOutput(checked, plan, options, i)) checked.kept.insert(i);
  }
  return checked;
}

// The runs of missing frames named in the line of --missing hold or black; the rest are
// counted.
constexpr size_t kRunsNamed = 20;

// The line that says which frames --missing hold or black filled: their numbers as runs
// ("frames 3-5, 9"), and what each became. Empty when none is missing.
std::string FilledFramesNote(const Checked& checked, const FramePlan& plan,
                             const RenderOptions& options) {
  if (checked.missing.empty()) return "";
  int64_t frames = 0;
  for (const auto& [first, last] : checked.missing) frames += int64_t{last} - first + 1;
  std::string list;
  for (size_t r = 0; r < checked.missing.size() && r < kRunsNamed; ++r) {
    const auto& [first, last] = checked.missing[r];
    list += (r > 0 ? ", " : "") + RunText(FrameRun{plan.At(first).number, plan.At(last).number});
  }
  if (checked.missing.size() > kRunsNamed) {
    list += " and " + std::to_string(checked.missing.size() - kRunsNamed) + " runs more";
  }
  const bool hold = options.missing == MissingFrames::kHold;
  return "tidewarp: --missing " + std::string(hold ? "hold" : "black") + ": " +
         std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " of " +
         std::to_string(plan.count()) + " missing from " + options.input + ", " +
         (frames == 1 ? "frame " : "frames ") + list +
         (hold ? ", each filled with the frame before its run (at the start, the first frame "
                 "found)"
               : ", each rendered from a transparent black frame");
}

// The memory the frames in flight may hold together when --jobs does not say how many
// there are, unless --max-memory is lower: more frames in flight than fit here gain little,
// as the threads are busy by then.
constexpr uint64_t kFramesInFlightMemory = uint64_t{2} << 30;

// Frames in flight when --jobs is 0: one per thread, as many as fit the memory by the
// first frame's estimate (a still's input, read once, counted once). The budget holds
// whatever the frames after it need.
int AutomaticJobs(const InputFrame& first, bool still, uint64_t memory_limit, int threads) {
  const uint64_t per_frame =
      std::max<uint64_t>(1, still ? first.estimate.output : first.estimate.Total());
  const uint64_t budget = std::min(memory_limit, kFramesInFlightMemory);
  const uint64_t room = still ? budget - std::min(budget, first.estimate.input) : budget;
  return static_cast<int>(
      std::clamp<uint64_t>(room / per_frame, 1, uint64_t(std::max(threads, 1))));
}

// What becomes of frame `index`: a missing input frame is filled from the frame before
// its run of missing frames, or for a run at the start from the first frame present
// (--missing hold), and cleared for --missing black.
FrameFill FillOf(const Checked& checked, const FramePlan& frames, const RenderOptions& options,
                 int index) {
  FrameFill fill;
  auto run = std::upper_bound(checked.missing.begin(), checked.missing.end(), index,
                              [](int i, const std::pair<int, int>& r) { return i < r.first; });
  if (run == checked.missing.begin()) return fill;
  --run;
  if (index < run->first || index > run->second) return fill;
  fill.input = frames.At(run->first > 0 ? run->first - 1 : checked.first_present).input;
  fill.blank = options.missing == MissingFrames::kBlack;
  return fill;
}

// Reads a frame's input once its estimate fits beside the frames in flight; `hold` keeps
// what it took until the frame is written.
InputFrame ReadInput(const RenderOptions& options, const Frame& frame, const FrameFill& fill,
                     uint64_t memory_limit, BudgetHold& hold, const InputFile* checked = nullptr) {
  ReadSettings settings;
  settings.depth = options.depth;
  settings.data_format = options.data_format;
  settings.downsample_x = options.downsample_x;
  settings.downsample_y = options.downsample_y;
  settings.memory_limit = memory_limit;
  settings.output_format = OutputFormatName(frame.output);
  settings.channels = options.channels;
  settings.hold = &hold;
  settings.checked = fill.input ? nullptr : checked;
  InputFrame input = ReadFrame(fill.input ? *fill.input : frame.input, settings);
  if (fill.blank) {
    for (InputPart& part : input.parts) {
      for (headless::Image& layer : part.layers) layer.Fill(0);
    }
  }
  return input;
}

// The render of RenderSequence under `memory_limit`. `doing` says what it is doing outside
// the frames in flight, which say it themselves.
void RenderWithin(Module& module, const RenderOptions& options, uint64_t memory_limit,
                  std::string& doing) {
  const DeclaredParams declared = FindDeclaredParams(module.host().params());
  const headless::ParamValues values = ValuesFor(declared, options);
  if (const std::string note = TimeOriginNote(options, values.distance, values.speed);
      !note.empty()) {
    std::fprintf(stderr, "%s\n", note.c_str());
  }
  if (options.compression) CheckCompression(*options.compression, options.output);
  if (options.data_format) CheckDataFormat(*options.data_format, options.output);
  const FramePlan frames(options);
  Checked checked = CheckFrames(frames, options, memory_limit);
  {
    // What a run killed on these outputs left (SIGKILL leaves its temporaries): gone before
    // this run writes beside them, from the folders of the outputs checked up front.
    std::set<std::string> swept;
    for (int i = 0; i < checked.outputs_checked; ++i) {
      const std::string output = frames.At(i).output;
      const size_t slash = output.rfind('/');
      const std::string folder = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : output.substr(0, slash);
      if (!swept.insert(folder).second) continue;
      if (const int removed = RemoveStaleTemporaries(folder); removed > 0) {
        std::fprintf(stderr,
                     "tidewarp: removed %d temporary %s (%s*) in %s that no live run holds, "
                     "left by a run killed before it finished\n",
                     removed, removed == 1 ? "folder" : "folders", kTemporaryPrefix,
                     Printable(folder).c_str());
      }
    }
  }
  if (const std::string filled = FilledFramesNote(checked, frames, options); !filled.empty()) {
    std::fprintf(stderr, "%s\n", Printable(filled).c_str());
  }
  const int count = frames.count();
  // The frames in flight hold their estimates together within the limit.
  FrameBudget budget(memory_limit);

  tbb::task_arena arena(options.threads == 0 ? tbb::task_arena::automatic : options.threads);
  doing = "starting the worker threads";
  StartWorkers(arena);

  // The first frame to render is read before anything is written: it sizes the frames in
  // flight, and an input without a frame number is the one still of every frame, read and
  // converted once and shared by the frames in flight, which only read it.
  const bool still = !frames.numbered_input();
  int first_index = 0;
  while (first_index < count && IsKept(checked, frames, options, first_index)) ++first_index;
  std::optional<InputFrame> first;
  BudgetHold first_hold(budget);
  if (first_index < count) {
    const FrameFill fill = FillOf(checked, frames, options, first_index);
    const Frame frame = frames.At(first_index);
    doing = "reading frame " + std::to_string(frame.number) + " (" +
            (fill.input ? *fill.input : frame.input) + ")";
    try {
      first.emplace(ReadInput(options, frame, fill, memory_limit, first_hold, checked.still.get()));
    } catch (const std::bad_alloc&) {
      throw FileError(MemoryFailure(doing, first_hold.held(), memory_limit));
    }
    checked.still.reset();  // read: its bytes and reader go
    doing = "starting the frames in flight";
    // Said once, before anything renders: what the output leaves out.
    if (!first->note.empty()) {
      std::fprintf(stderr, "tidewarp: warning: %s: %s\n", Printable(first->path).c_str(),
                   Printable(first->note).c_str());
    }
    if (still) {
      // Read once for every frame: its input is held all run, each frame takes the rest.
      first_hold.Release();
      budget.Keep(first->estimate.input);
    }
  }

  int jobs = options.jobs;
  if (jobs == 0) {
    jobs = first ? AutomaticJobs(*first, still, memory_limit, arena.max_concurrency()) : 1;
  }
  jobs = std::max(1, std::min(jobs, count));
  // The budget never binds with one frame in flight, nor when as many frames of a still as
  // fly at once fit beside its input (they all need the same): freed memory is then best
  // kept for the next frame. Nor, most often, in a sequence whose first frame fits as many
  // times in half the budget: its frames are alike (a plate's, a render's), and each then
  // takes the pages the frame before it gave back rather than fresh ones the kernel must
  // zero, 3 of every 4 page faults of a 2K sequence. Where a frame twice as large comes
  // and must wait, the wait hands the kept memory back (FollowHeldMemory), as in any run.
  if (jobs == 1 ||
      (still && first &&
       SaturatingAdd(SaturatingMultiply(static_cast<uint64_t>(jobs), first->estimate.output),
                     first->estimate.input) <= memory_limit) ||
      (!still && first &&
       SaturatingMultiply(static_cast<uint64_t>(jobs), first->estimate.Total()) <=
           memory_limit / 2)) {
    KeepFreedMemory();
  }
  std::vector<Slot> slots(static_cast<size_t>(jobs));
  for (int i = 0; i < jobs; ++i) {
    Slot& slot = slots[static_cast<size_t>(i)];
    if (i > 0) slot.own = std::make_unique<Module>(module.path());
    slot.host = i == 0 ? &module.host() : &slot.own->host();
    slot.host->UseCallersArena();
  }

  Progress progress(stderr, options.output, count);
  std::atomic<bool> transparent_said{false};
  std::set<std::string> noticed;  // the notices shown, in the commit stage, one frame at a time
  FrameStages stages;
  stages.process = [&](int index, int s) {
    Slot& slot = slots[static_cast<size_t>(s)];
    const Frame frame = frames.At(index);
    slot.kept = IsKept(checked, frames, options, index);
    if (slot.kept) return;
    const FrameFill fill = FillOf(checked, frames, options, index);
    slot.doing = "reading frame " + std::to_string(frame.number) + " (" +
                 (fill.input ? *fill.input : frame.input) + ")";
    slot.estimate = 0;
    // The frame's images go when it is written, and with them its hold on the budget.
    BudgetHold hold(budget);
    struct Done {
      Slot& slot;
      ~Done() { slot.rendered.clear(); }
    };
    // An allocation that fails anywhere in the frame (the tool's, the reader's, the
    // writer's, the host's images) ends the run with what the frame was doing.
    try {
      if (still) {
        hold.Take(first->estimate.output);
        const Done done{slot};
        RenderFrame(slot, options, values, frame, *first, fill.blank, transparent_said);
        return;
      }
      if (index == first_index) {
        const Done done{slot};
        RenderFrame(slot, options, values, frame, *first, fill.blank, transparent_said);
        slot.rendered.clear();
        first.reset();  // only this frame reads it
        first_hold.Release();
        return;
      }
      const Done done{slot};
      const InputFrame input = ReadInput(options, frame, fill, memory_limit, hold);
      RenderFrame(slot, options, values, frame, input, fill.blank, transparent_said);
    } catch (const std::bad_alloc&) {
      throw FileError(
          MemoryFailure(slot.doing, std::max(slot.estimate, hold.held()), memory_limit));
    }
  };
  stages.commit = [&](int index, int s) {
    Slot& slot = slots[static_cast<size_t>(s)];
    const Frame frame = frames.At(index);
    if (slot.kept) {
      progress.FrameKept(frame.number, frame.output);
      return;
    }
    if (!slot.warning.empty()) std::fputs(slot.warning.c_str(), stderr);
    if (!slot.emptied.empty() && !transparent_said.exchange(true)) {
      std::fputs(slot.emptied.c_str(), stderr);
    }
    if (!slot.notice.empty() && noticed.insert(slot.notice).second) {
      std::fputs(slot.notice.c_str(), stderr);
    }
    slot.staged->Commit();
    slot.staged.reset();
    progress.FrameDone(frame.number, frame.output);
  };
  stages.discard = [&](int, int s) {
    slots[static_cast<size_t>(s)].staged.reset();  // removes what it wrote
  };
  doing = "rendering the frames";
  RunFrames(count, jobs, arena, stages);
  progress.Finish();
}

}  // namespace

void RenderSequence(Module& module, const RenderOptions& options) {
  const uint64_t memory_limit =
      options.max_memory != 0 ? options.max_memory : DefaultMemoryLimit(options.threads);
  std::string doing = "checking the frames of " + options.input;
  try {
    RenderWithin(module, options, memory_limit, doing);
  } catch (const std::bad_alloc&) {
    throw FileError(MemoryFailure(doing, 0, memory_limit));
  }
}

}  // namespace tidewarp
