#pragma once
// One IPC request as the shell hands it to the dispatcher. The dispatcher takes ownership; the request then
// belongs to the command until its reply is sent.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "ipc/reply.h"

namespace tovanta::ipc {

// Who sent the request: the labels of the calling window and web view, and the origin of the page.
struct CallerIdentity {
  std::string window_label;
  std::string webview_label;
  std::string origin;
};

// Request headers as name and value pairs; values are the bytes as received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A JSON argument object, or raw bytes for the raw-body commands.
using Body = std::variant<Json, Bytes>;

struct IpcRequest {
  std::string command;
  Body body;
  Headers headers;
  CallerIdentity caller;
  ReplyHandle reply;
};

}  // namespace tovanta::ipc
