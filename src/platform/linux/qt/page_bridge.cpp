#include "platform/linux/qt/page_bridge.h"

#include <fmt/format.h>

#include <QByteArray>
#include <QPointer>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "ipc/bridge_input.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/shell_impl.h"

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kPageBridgeTarget = "Tovanta::platform::qt::bridge";

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace

PageBridge::PageBridge(QtWindow& window, QObject* parent) : QObject(parent), window_(window) {}

QString PageBridge::label() const { return QString::fromStdString(window_.label()); }

bool PageBridge::admitted(const char* what, const std::string& name, const ipc::CallerIdentity& caller) {
  if (window_.shell().is_app_origin(caller.origin)) return true;
  log::warn(kPageBridgeTarget, "[webview] {} {} from window {} refused: foreign origin {}", what,
            text::debug_quote(name), caller.window_label, text::debug_quote(caller.origin));
  return false;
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
    const auto page = outcome->page_text();
    Q_EMIT replied(id, true, QString::fromLatin1(page.kind.data(), static_cast<qsizetype>(page.kind.size())),
                   QString::fromStdString(page.data));
  }
}

void PageBridge::answer_if_current(int id, std::uint64_t epoch, const ipc::Outcome& outcome) {
  if (!window_.document_current_since(epoch)) {
    log::debug(kPageBridgeTarget, "[webview] reply {} of window {} dropped: its document is gone", id, window_.label());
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
    log::error(kPageBridgeTarget, "[webview] bridge call {} failed unexpectedly: {}", call, e.what());
    refuse(id, fmt::format("bridge call {} failed unexpectedly: {}", call, e.what()));
  } catch (...) {
    log::error(kPageBridgeTarget, "[webview] bridge call {} failed unexpectedly", call);
    refuse(id, fmt::format("bridge call {} failed unexpectedly", call));
  }
}

void PageBridge::invoke(int id, const QString& command, const QString& args_json) {
  guarded(id, "invoke", [&] { take_invoke(id, command, args_json, {}); });
}

void PageBridge::invokeWithBytes(int id, const QString& command, const QString& args_json,
                                 const QVariantMap& byte_fields) {
  guarded(id, "invokeWithBytes", [&] { take_invoke(id, command, args_json, byte_fields); });
}

void PageBridge::invokeRaw(int id, const QString& command, const QString& body_base64, const QVariantMap& headers) {
  guarded(id, "invokeRaw", [&] { take_invoke_raw(id, command, body_base64, headers); });
}

void PageBridge::take_invoke(int id, const QString& command, const QString& args_json, const QVariantMap& byte_fields) {
  auto caller = window_.caller();
  const std::string name = command.toStdString();
  if (!admitted("IPC call", name, caller)) return refuse(id, not_found(name));
  // Measured before the conversion: a text of n UTF-16 units has at least n bytes.
  auto text_size = static_cast<std::size_t>(args_json.size());
  for (auto it = byte_fields.begin(); it != byte_fields.end(); ++it) {
    text_size += static_cast<std::size_t>(it.key().size() + it.value().toString().size());
  }
  if (auto size = ipc::check_argument_text_size(text_size); !size) return refuse(id, size.error());
  std::vector<ipc::ByteField> fields;
  fields.reserve(static_cast<std::size_t>(byte_fields.size()));
  for (auto it = byte_fields.begin(); it != byte_fields.end(); ++it) {
    fields.push_back({it.key().toStdString(), it.value().toString().toLatin1().toStdString()});
  }
  auto args = ipc::read_ipc_arguments(args_json.toStdString(), fields);
  if (!args) return refuse(id, args.error());
  if (name.starts_with("plugin:") && window_.shell().framework.call) return take_framework_call(id, name, *args);
  send_ipc(id, name, std::move(*args), {}, std::move(caller));
}

// Framework calls are answered on the UI thread: the router admits them against the window permissions and runs
// their handler, which answers at once or later (a dialog). The bridge may be gone by then (a call that destroyed
// its own window), or its page may show another document; then nobody waits.
void PageBridge::take_framework_call(int id, const std::string& command, const Json& args) {
  const std::string label = window_.label();
  const std::string page = window_.url();
  const auto epoch = window_.shell().document_epoch.load();
  window_.shell().framework.call(
      label, page, command, args, [bridge = QPointer<PageBridge>(this), id, epoch](Result<Json> outcome) {
        if (!bridge) return;
        if (!outcome) return bridge->answer_if_current(id, epoch, fail(outcome.error()));
        // A handler's bytes (a body being read) reach the page as bytes.
        if (outcome->is_binary()) {
          auto& bytes = outcome->get_binary();
          return bridge->answer_if_current(id, epoch, ipc::Reply(ipc::Bytes(bytes.begin(), bytes.end())));
        }
        bridge->answer_if_current(id, epoch, ipc::Reply(std::move(*outcome)));
      });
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

}  // namespace tovanta::platform::qt
