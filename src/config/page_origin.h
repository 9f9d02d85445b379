#pragma once
// The origin the application's pages are served from. Our desktop shell serves the embedded asset table from an
// in-memory custom scheme; the Windows web view serves the same table from a plain-http loopback pseudo-host. The
// content security policy and the command admission both follow the origin actually in use.

#include <optional>
#include <string>
#include <string_view>

namespace tovanta::config {

// The custom scheme and host of our shell: pages are "tovanta://localhost/index.html".
inline constexpr std::string_view kAppScheme = "tovanta";
inline constexpr std::string_view kAppHost = "localhost";
// The host of the shell's own IPC endpoint under the same scheme (raw-body commands travel there).
inline constexpr std::string_view kIpcHost = "ipc.localhost";

// The Windows web view's loopback pseudo-hosts (plain http).
inline constexpr std::string_view kWindowsPageHost = "orvel.localhost";
inline constexpr std::string_view kWindowsIpcHost = "ipc.localhost";

struct PageOrigin {
  std::string scheme;
  std::string host;
  std::string ipc_host;

  std::string origin() const;                        // "tovanta://localhost"
  std::string ipc_endpoint() const;                  // "tovanta://ipc.localhost"
  std::string page_url(std::string_view key) const;  // origin() + key, key with its leading "/"
};

// The custom-scheme origin of our shell.
PageOrigin shell_page_origin();
// The plain-http pseudo-host origin of the Windows web view.
PageOrigin windows_page_origin();

// The origin ("scheme://host[:port]", scheme and host lower-cased) of a URL or an origin text. Nothing for texts
// that are not of that form: no "://", an empty host, user information, a backslash or a blank in the authority,
// or the opaque origin "null".
std::optional<std::string> origin_of(std::string_view url);

}  // namespace tovanta::config
