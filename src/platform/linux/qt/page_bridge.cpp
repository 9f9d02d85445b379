#include "platform/linux/qt/page_bridge.h"

#include <fmt/format.h>

#include <QByteArray>
#include <QPointer>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "ipc/bridge_input.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/shell_impl.h"

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kTarget = "Tovanta::platform::qt::bridge";

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

// "setTitle" -> "set_title", the framework's command names.
std::string snake_case(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

PageBridge::PageBridge(QtWindow& window, QObject* parent) : QObject(parent), window_(window) {}

QString PageBridge::label() const { return QString::fromStdString(window_.label()); }

bool PageBridge::admitted(const char* what, const std::string& name, const ipc::CallerIdentity& caller) {
  if (window_.shell().is_app_origin(caller.origin)) return true;
  log::warn(kTarget, "[webview] {} {} from window {} refused: foreign origin {}", what, text::debug_quote(name),
            caller.window_label, text::debug_quote(caller.origin));
  return false;
}

bool PageBridge::admitted_framework(int id, const std::string& command, const ipc::CallerIdentity& caller) {
  if (!admitted("framework command", command, caller)) {
    refuse(id, not_found(command));
    return false;
  }
  const auto& admit = window_.shell().options.admit_framework_command;
  if (!admit) return true;
  if (auto verdict = admit(caller.window_label, window_.url(), command); !verdict) {
    log::warn(kTarget, "[webview] framework command {} from window {} refused: {}", command, caller.window_label,
              verdict.error());
    refuse(id, verdict.error());
    return false;
  }
  return true;
}

void PageBridge::refuse(int id, const std::string& text) { answer(id, fail(text)); }

void PageBridge::answer(int id, const ipc::Outcome& outcome) {
  if (!outcome) {
    Q_EMIT replied(id, false, QStringLiteral("error"), QString::fromStdString(outcome.error()));
  } else if (outcome->is_bytes()) {
    const auto& bytes = outcome->bytes();
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    Q_EMIT replied(id, true, QStringLiteral("bytes"), QString::fromLatin1(data.toBase64()));
  } else {
    Q_EMIT replied(id, true, QStringLiteral("json"), QString::fromStdString(outcome->json_text()));
  }
}

void PageBridge::answer_if_current(int id, std::uint64_t epoch, const ipc::Outcome& outcome) {
  if (!window_.document_current_since(epoch)) {
    log::debug(kTarget, "[webview] reply {} of window {} dropped: its document is gone", id, window_.label());
    return;
  }
  answer(id, outcome);
}

void PageBridge::send_ipc(int id, std::string command, ipc::Body body, ipc::Headers headers,
                          ipc::CallerIdentity caller) {
  // The reply may come from any thread; it reaches the page on the UI thread, if the page still exists then and
  // still shows the document that made the call (a new document may reuse the call's id).
  auto queue = window_.shell().queue;
  const auto epoch = window_.shell().document_epoch.load();
  ipc::ReplyHandle reply([queue, bridge = QPointer<PageBridge>(this), id, epoch](ipc::Outcome outcome) {
    queue->post([bridge, id, epoch, outcome = std::move(outcome)] {
      if (bridge) bridge->answer_if_current(id, epoch, outcome);
    });
  });
  window_.shell().dispatch_ipc(
      ipc::IpcRequest{std::move(command), std::move(body), std::move(headers), std::move(caller), std::move(reply)});
}

// Each call from the page runs under a guard: whatever escapes its work is logged and answers the call, and never
// unwinds into the web channel's delivery.
template <class Work>
void PageBridge::guarded(int id, std::string_view call, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log::error(kTarget, "[webview] bridge call {} failed unexpectedly: {}", call, e.what());
    refuse(id, fmt::format("bridge call {} failed unexpectedly: {}", call, e.what()));
  } catch (...) {
    log::error(kTarget, "[webview] bridge call {} failed unexpectedly", call);
    refuse(id, fmt::format("bridge call {} failed unexpectedly", call));
  }
}

void PageBridge::invoke(int id, const QString& command, const QString& args_json) {
  guarded(id, "invoke", [&] { take_invoke(id, command, args_json); });
}

void PageBridge::invokeRaw(int id, const QString& command, const QString& body_base64, const QVariantMap& headers) {
  guarded(id, "invokeRaw", [&] { take_invoke_raw(id, command, body_base64, headers); });
}

void PageBridge::emitEvent(int id, const QString& name, const QString& payload_json, const QString& target) {
  guarded(id, "emitEvent", [&] { take_event(id, name, payload_json, target); });
}

void PageBridge::windowAction(int id, const QString& action, const QString& args_json) {
  guarded(id, "windowAction", [&] { take_window_action(id, action, args_json); });
}

void PageBridge::take_invoke(int id, const QString& command, const QString& args_json) {
  auto caller = window_.caller();
  const std::string name = command.toStdString();
  if (!admitted("IPC call", name, caller)) return refuse(id, not_found(name));
  // Measured before the conversion: a text of n UTF-16 units has at least n bytes.
  if (auto size = ipc::check_argument_text_size(static_cast<std::size_t>(args_json.size())); !size) {
    return refuse(id, size.error());
  }
  auto args = ipc::read_ipc_arguments(args_json.toStdString());
  if (!args) return refuse(id, args.error());
  if (name.starts_with("plugin:") && window_.shell().framework.call) return take_framework_call(id, name, *args);
  send_ipc(id, name, std::move(*args), {}, std::move(caller));
}

// Framework calls are answered here on the UI thread: the router admits them against the window permissions and
// runs their handler. The bridge may be gone after a call that destroyed its own window; then nobody waits.
void PageBridge::take_framework_call(int id, const std::string& command, const Json& args) {
  const QPointer<PageBridge> self(this);
  const std::string label = window_.label();
  const std::string page = window_.url();
  auto outcome = window_.shell().framework.call(label, page, command, args);
  if (!self) return;
  if (!outcome) return refuse(id, outcome.error());
  answer(id, ipc::Reply(std::move(*outcome)));
}

void PageBridge::take_invoke_raw(int id, const QString& command, const QString& body_base64,
                                 const QVariantMap& headers) {
  auto caller = window_.caller();
  const std::string name = command.toStdString();
  if (!admitted("IPC call", name, caller)) return refuse(id, not_found(name));
  if (auto size = ipc::check_raw_body_base64_size(static_cast<std::size_t>(body_base64.size())); !size) {
    return refuse(id, size.error());
  }
  const auto decoded = QByteArray::fromBase64Encoding(body_base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return refuse(id, "invalid IPC body: not Base64");
  if (auto size = ipc::check_raw_body_size(static_cast<std::size_t>(decoded.decoded.size())); !size) {
    return refuse(id, size.error());
  }
  ipc::Bytes body(decoded.decoded.begin(), decoded.decoded.end());
  ipc::Headers pairs;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    pairs.emplace_back(it.key().toLower().toStdString(), it.value().toString().toStdString());
  }
  send_ipc(id, name, std::move(body), std::move(pairs), std::move(caller));
}

void PageBridge::take_event(int id, const QString& name, const QString& payload_json, const QString& target) {
  auto caller = window_.caller();
  const std::string event = name.toStdString();
  const std::string command = target.isEmpty() ? "plugin:event|emit" : "plugin:event|emit_to";
  if (!admitted_framework(id, command, caller)) return;
  if (!is_valid_event_name(event)) {
    return refuse(id, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // Bounded in UTF-16 units before the conversion and in bytes after it, as IPC arguments are.
  const auto bounded = [](std::size_t size) { return ipc::check_argument_text_size(size).has_value(); };
  if (!bounded(static_cast<std::size_t>(payload_json.size()))) {
    return refuse(id, "invalid event payload: payload larger than 64 MiB");
  }
  const std::string payload = payload_json.toStdString();
  if (!bounded(payload.size())) return refuse(id, "invalid event payload: payload larger than 64 MiB");
  if (auto parsed = parse_json(payload, DuplicateKeys::allow_last_wins); !parsed) {
    return refuse(id, "invalid event payload: " + parsed.error());
  }
  window_.shell().page_event(window_.label(), event, payload, target.toStdString());
  answer(id, ipc::Reply());
}

void PageBridge::take_window_action(int id, const QString& action, const QString& args_json) {
  auto caller = window_.caller();
  const std::string name = action.toStdString();
  if (!admitted_framework(id, "plugin:window|" + snake_case(name), caller)) return;
  if (!ipc::check_argument_text_size(static_cast<std::size_t>(args_json.size()))) {
    return refuse(id, "invalid window action arguments");
  }
  auto args = ipc::read_ipc_arguments(args_json.toStdString());
  if (!args || !args->is_object()) return refuse(id, "invalid window action arguments");

  if (name == "getAllWindows") {
    Json labels = Json::array();
    for (const auto& w : window_.shell().window_list) labels.push_back(w->label());
    return answer(id, ipc::Reply(std::move(labels)));
  }
  // The page's own window unless the arguments name another one.
  auto label = json::optional_field<std::string>(*args, "label");
  if (!label) return refuse(id, label.error());
  auto target = window_.shell().find_window(label->value_or(window_.label()));
  if (!target) return refuse(id, "window not found");
  QtWindow& w = *target;

  if (name == "show") {
    w.show();
  } else if (name == "hide") {
    w.hide();
  } else if (name == "close" || name == "destroy") {
    // After the reply, so that the page still gets it when its own window goes.
    answer(id, ipc::Reply());
    if (name == "close") {
      w.close();
    } else {
      w.destroy();
    }
    return;
  } else if (name == "minimize") {
    w.minimize();
  } else if (name == "unminimize") {
    w.unminimize();
  } else if (name == "maximize") {
    w.maximize();
  } else if (name == "unmaximize") {
    w.unmaximize();
  } else if (name == "center") {
    w.center();
  } else if (name == "setFocus") {
    w.set_focus();
  } else if (name == "setTitle") {
    auto title = json::field<std::string>(*args, "title");
    if (!title) return refuse(id, title.error());
    w.set_title(*title);
  } else if (name == "setFullscreen") {
    auto fullscreen = json::field<bool>(*args, "fullscreen");
    if (!fullscreen) return refuse(id, fullscreen.error());
    w.set_fullscreen(*fullscreen);
  } else if (name == "setAlwaysOnTop") {
    auto on_top = json::field<bool>(*args, "alwaysOnTop");
    if (!on_top) return refuse(id, on_top.error());
    w.set_always_on_top(*on_top);
  } else if (name == "setPosition") {
    auto x = json::field<std::int32_t>(*args, "x");
    auto y = json::field<std::int32_t>(*args, "y");
    if (!x || !y) return refuse(id, !x ? x.error() : y.error());
    w.set_position({*x, *y});
  } else if (name == "setSize") {
    auto width = json::field<std::uint32_t>(*args, "width");
    auto height = json::field<std::uint32_t>(*args, "height");
    if (!width || !height) return refuse(id, !width ? width.error() : height.error());
    w.set_size({*width, *height});
  } else if (name == "startDragging") {
    w.start_dragging();
  } else if (name == "isVisible") {
    return answer(id, ipc::Reply(w.is_visible()));
  } else if (name == "isMaximized") {
    return answer(id, ipc::Reply(w.is_maximized()));
  } else if (name == "isMinimized") {
    return answer(id, ipc::Reply(w.is_minimized()));
  } else if (name == "isFullscreen") {
    return answer(id, ipc::Reply(w.is_fullscreen()));
  } else if (name == "isFocused") {
    return answer(id, ipc::Reply(w.is_focused()));
  } else if (name == "outerPosition") {
    const auto bounds = w.outer_bounds();
    return answer(id, ipc::Reply(Json{{"x", bounds.position.x}, {"y", bounds.position.y}}));
  } else if (name == "outerSize") {
    const auto bounds = w.outer_bounds();
    return answer(id, ipc::Reply(Json{{"width", bounds.size.width}, {"height", bounds.size.height}}));
  } else {
    return refuse(id, fmt::format("unknown window action {}", name));
  }
  answer(id, ipc::Reply());
}

}  // namespace tovanta::platform::qt
