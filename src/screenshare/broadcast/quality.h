#pragma once
// Quality presets: the preset the web interface chose, the effective preset the session reports (under "auto"
// derived from the peer count and from signs of trouble), and the fixed backend descriptor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "screenshare/broadcast/stats.h"

namespace tovanta::screenshare::broadcast {

enum class QualityPreset { auto_, low, medium, high };

// "auto", "low", "medium", "high".
std::string_view quality_preset_text(QualityPreset preset);
// Exactly one of the four texts.
std::optional<QualityPreset> parse_quality_preset(std::string_view text);

inline constexpr std::uint64_t kQualityAutoForcedLowMs = 30000;

// Trouble in the runtime summary's recent feedback and transport figures.
bool quality_degraded(const BroadcastRuntimeSummary& summary);

struct QualityInputs {
  QualityPreset intent = QualityPreset::auto_;
  std::uint64_t peer_count = 0;
  bool peer_trouble = false;  // disconnected, failed or weak peers, or dropped delta frames
  bool degraded = false;
  std::optional<std::uint64_t> forced_low_until_ms;
  std::uint64_t now_ms = 0;
};

struct QualityDecision {
  QualityPreset effective = QualityPreset::auto_;
  std::optional<std::uint64_t> forced_low_until_ms;
};

QualityDecision decide_quality_preset(const QualityInputs& inputs);

struct BroadcastSessionState;

// With the session lock held: recomputes the effective preset into the statistics (and the forced-low deadline into
// the state and the runtime summary), then refreshes the peer counters.
void update_quality_preset(BroadcastSessionState& state);

// The reply of screenshare_broadcast_get_backend_info.
OrderedJson broadcast_backend_info();

}  // namespace tovanta::screenshare::broadcast

namespace tovanta::json {

template <>
struct Reader<screenshare::broadcast::QualityPreset> {
  static Result<screenshare::broadcast::QualityPreset> read(const Json& v);
};

}  // namespace tovanta::json
