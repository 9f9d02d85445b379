#pragma once
// Frame pacing of a capture pipeline: which captured frames are encoded, when a held-back frame is released, and
// when a still screen gets an idle keyframe refresh. Pure logic over instants handed in by the caller; it owns no
// frames and calls nothing. Used only by its pipeline thread.

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace tovanta::screenshare {

enum class PacerDecision {
  ProcessPending,  // encode the held-back frame now
  IdleRefresh,     // re-encode the last converted frame as a keyframe
  Nothing,
};

class CapturePacer {
 public:
  // Quiet time after the last captured frame before a still screen is refreshed with a keyframe.
  static constexpr platform::Nanos kIdleRefreshAfter = std::chrono::milliseconds(600);
  // Longest sleep the pipeline takes between two looks at the pacer.
  static constexpr platform::Nanos kMaxWait = std::chrono::milliseconds(100);

  // `fps` is the encoder's effective frame rate; 0 counts as 1.
  explicit CapturePacer(std::uint32_t fps);

  // True when a frame may be encoded now; records `now` as the last accepted instant.
  bool try_accept(platform::MonoTime now);
  // A captured frame has arrived.
  void note_new_frame(platform::MonoTime now);
  PacerDecision poll(platform::MonoTime now, bool has_pending);
  // How long the pipeline may sleep on its wake channel.
  platform::Nanos wait_time(platform::MonoTime now, bool has_pending) const;
  // After a queue attempt: `now` is taken after it.
  void note_frame_queued(bool keyframe, bool queued, platform::MonoTime now);
  // An idle refresh had nothing to re-encode or failed: allow the next one 600 ms from now.
  void rearm_idle_refresh(platform::MonoTime now);

  platform::Nanos min_gap() const { return min_gap_; }
  std::optional<platform::MonoTime> last_frame_at() const { return last_frame_at_; }

 private:
  platform::Nanos min_gap_;
  std::optional<platform::MonoTime> last_accepted_;
  std::optional<platform::MonoTime> last_frame_at_;
  std::optional<platform::MonoTime> idle_deadline_;
  bool keyframe_owed_ = false;
  bool refresh_done_ = false;
};

}  // namespace tovanta::screenshare
