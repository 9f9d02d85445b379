#pragma once
// The HTTP client on libcurl. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "core/result.h"
#include "platform/http_client.h"

namespace tovanta::platform {

// The machine's HTTP client (TLS with the system's roots, system proxy settings). Fails when the transport library
// cannot be initialised.
Result<std::unique_ptr<HttpClient>> make_http_client();

}  // namespace tovanta::platform
