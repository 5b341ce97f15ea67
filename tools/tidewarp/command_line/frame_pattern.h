// File names that hold a frame number (in_%04d.png, out_####.exr, shot.@@@.tif): finding
// the number's place in a name, writing a frame's name, and reading a frame back from one.
#pragma once

#include <optional>
#include <string>

namespace tidewarp {

// A file name holding one frame number: printf-style (%04d, %d), a run of # or @ (one
// digit each; a lone # is four digits), as pipeline tools write them. A % followed by
// neither digits nor d is a plain character, and %% is one.
class FramePattern {
 public:
  // Empty when `name` holds no frame number; throws UsageError when it holds more than one,
  // or a malformed one (%04x, %123d).
  static std::optional<FramePattern> Find(const std::string& name, const char* what);
  std::string Format(int frame) const;
  // The frame number a file name holds in this pattern's place, when Format() of that
  // number gives the name back exactly (so 0012 is frame 12 under %04d, but not under %d).
  std::optional<int> Match(const std::string& name) const;
  // The pattern's part before the frame number and after it.
  const std::string& prefix() const { return prefix_; }
  const std::string& suffix() const { return suffix_; }

 private:
  std::string prefix_, suffix_;
  bool zero_pad_ = false;
  int width_ = 0;
};

}  // namespace tidewarp
