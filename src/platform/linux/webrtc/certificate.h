#pragma once

#include "core/result.h"
#include "platform/webrtc.h"

namespace tovanta::platform::webrtc::gst {

// A fresh ECDSA P-256 key pair and a self-signed certificate with a SHA-256 signature, valid for 30 days.
Result<Certificate> generate_ecdsa_certificate();

}  // namespace tovanta::platform::webrtc::gst
