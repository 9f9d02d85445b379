#pragma once
// Holding a broadcast on one picture. A freeze lets frames through until a keyframe has passed, so the picture held
// is a whole one: it is the cached keyframe that the idle keepalive and the late-join replays write again, and
// every viewer (one joining meanwhile too) shows it. A thaw drops delta frames until the next keyframe, since the
// viewers decoded nothing but the held picture. Used with the session lock held, on the runtime's workers.

#include <cstdint>
#include <string_view>

namespace tovanta::screenshare::broadcast {

enum class FreezePhase {
  live,
  freezing,  // frames pass until a keyframe, which becomes the held picture
  frozen,    // every frame is dropped
  thawing,   // delta frames are dropped until a keyframe
};

std::string_view freeze_phase_text(FreezePhase phase);

struct FreezeAdmission {
  bool send = true;
  bool want_keyframe = false;  // the encoder should make a keyframe next
};

class ShareFreeze {
 public:
  // True when the phase changed.
  bool freeze();
  bool unfreeze();

  // Decides about one pushed frame and moves the phase on.
  FreezeAdmission admit(bool keyframe);

  FreezePhase phase() const { return phase_; }
  // Whether the viewers are shown the held picture (no live frame reaches them).
  bool holding() const { return phase_ == FreezePhase::frozen || phase_ == FreezePhase::thawing; }
  // Frames dropped since the last freeze.
  std::uint64_t held_frames() const { return held_frames_; }

 private:
  FreezePhase phase_ = FreezePhase::live;
  std::uint64_t held_frames_ = 0;
};

}  // namespace tovanta::screenshare::broadcast
