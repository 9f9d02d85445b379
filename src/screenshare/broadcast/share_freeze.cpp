/*
 * Moves a broadcast through live, freezing, frozen, thawing and back to live. Callers ask for a
 * change with freeze or unfreeze, but from live or frozen the change is completed only by a
 * keyframe passing through admit. Reversing a request halfway returns to the earlier phase at
 * once.
 */
#include "screenshare/broadcast/share_freeze.h"

namespace tovanta::screenshare::broadcast {

std::string_view freeze_phase_text(FreezePhase phase) {
  switch (phase) {
    case FreezePhase::live:
      return "live";
    case FreezePhase::freezing:
      return "freezing";
    case FreezePhase::frozen:
      return "frozen";
    case FreezePhase::thawing:
      return "thawing";
  }
  return "live";
}

bool ShareFreeze::freeze() {
  switch (phase_) {
    case FreezePhase::live:
      phase_ = FreezePhase::freezing;
      // Reset only when starting from live; freezing again during a thaw keeps counting for the
      // same held picture.
      held_frames_ = 0;
      return true;
    case FreezePhase::thawing:
      // Nothing live has reached the viewers since the thaw: they still show the held picture.
      phase_ = FreezePhase::frozen;
      return true;
    case FreezePhase::freezing:
    case FreezePhase::frozen:
      return false;
  }
  return false;
}

bool ShareFreeze::unfreeze() {
  switch (phase_) {
    case FreezePhase::freezing:
      // No picture was held yet: the viewers are live already.
      phase_ = FreezePhase::live;
      return true;
    case FreezePhase::frozen:
      phase_ = FreezePhase::thawing;
      return true;
    case FreezePhase::live:
    case FreezePhase::thawing:
      return false;
  }
  return false;
}

FreezeAdmission ShareFreeze::admit(bool keyframe) {
  switch (phase_) {
    case FreezePhase::live:
      return {};
    case FreezePhase::freezing:
      if (keyframe) phase_ = FreezePhase::frozen;
      // The keyframe that ends this phase is itself sent. Pushing delta, keyframe, delta sends two
      // frames and drops the third, leaving held_frames_ at 1.
      return {true, !keyframe};
    case FreezePhase::frozen:
      ++held_frames_;
      return {false, false};
    case FreezePhase::thawing:
      if (keyframe) {
        phase_ = FreezePhase::live;
        return {};
      }
      ++held_frames_;
      return {false, true};
  }
  return {};
}

}  // namespace tovanta::screenshare::broadcast
