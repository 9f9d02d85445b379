/*
 * Builds the codec list, the API settings and the track description that engine tests start from.
 * The settings and the track both draw on the same codec list, so a track's codec is one the API
 * was set up with.
 */
#pragma once
// Settings shared by the engine tests: the broadcast's three H.264 codecs and its track.

#include <string>

#include "platform/webrtc.h"

namespace tovanta::rtc_test {

namespace rtc = platform::webrtc;

inline std::vector<rtc::VideoCodec> broadcast_codecs() {
  const std::vector<std::string> profiles = {"42e01f", "42c01f", "42e028"};
  std::vector<rtc::VideoCodec> codecs;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // Payload types follow the order of the profiles: 96 for 42e01f, 97 for 42c01f and 98 for
    // 42e028.
    codecs.push_back({static_cast<std::uint8_t>(96 + i),
                      "video/H264",
                      90000,
                      0,
                      "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + profiles[i],
                      {{"ccm", "fir"}, {"nack", "pli"}}});
  }
  return codecs;
}

inline rtc::ApiSettings broadcast_settings() {
  rtc::ApiSettings settings;
  settings.video_codecs = broadcast_codecs();
  settings.network_types = {rtc::NetworkType::udp4, rtc::NetworkType::udp6};
  settings.include_loopback = true;
  settings.srtp_profiles = {rtc::SrtpProfile::aead_aes_128_gcm, rtc::SrtpProfile::aes128_cm_hmac_sha1_80};
  return settings;
}

// The track takes the first codec, payload type 96, and the session id becomes part of its last
// field.
inline rtc::VideoTrackInfo broadcast_track(const std::string& session_id) {
  return {broadcast_codecs().front(), "teacher-broadcast-video", "halvorn-broadcast-" + session_id};
}

}  // namespace tovanta::rtc_test
