#pragma once
// The HTTP transport on libcurl. Linux implementation; only the composition root and tests create it.

#include <memory>

#include "platform/http_transport.h"

namespace tovanta::platform {

// HTTP/1.1 only; TLS roots, certificate checks and proxies at the client library's defaults.
std::unique_ptr<HttpTransport> make_http_transport();

}  // namespace tovanta::platform
