#pragma once
// The IPC bridge object of one page, published on its web channel as `bridge`. Every call carries an id chosen by
// the page and is answered exactly once through `replied`. Calls are refused unless the page that sends them is
// of the application's origin, as its current address says. No exception leaves a call: one that escapes is logged
// and answers the call with its text.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "ipc/request.h"

namespace tovanta::platform::qt {

class QtWindow;

class PageBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)

 public:
  PageBridge(QtWindow& window, QObject* parent);

  QString label() const;

  // An IPC command with one JSON argument object (as JSON text, at most 64 MiB, nested at most 256 deep).
  Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);
  // The same with byte arrays beside the argument object: key to Base64 (ipc::ByteField).
  Q_INVOKABLE void invokeWithBytes(int id, const QString& command, const QString& args_json,
                                   const QVariantMap& byte_fields);
  // A raw-body IPC command: the body as Base64 (at most 256 MiB decoded) and its request headers.
  Q_INVOKABLE void invokeRaw(int id, const QString& command, const QString& body_base64, const QVariantMap& headers);

  // The answer of one call, on the UI thread.
  void answer(int id, const ipc::Outcome& outcome);
  // The answer of a call made when the shell's document count was `epoch`; dropped when the page has started
  // another document since.
  void answer_if_current(int id, std::uint64_t epoch, const ipc::Outcome& outcome);

 Q_SIGNALS:
  // kind is "json", "json+bytes" (ipc::PageReplyText), "bytes" (Base64 in data) or "error" (the text in data).
  void replied(int id, bool ok, const QString& kind, const QString& data);
  // A framework event for the page's listener `handler` (registered through "plugin:event|listen").
  void frameworkEvent(double handler, const QString& name, const QString& payload_json);

 private:
  template <class Work>
  void guarded(int id, std::string_view call, Work&& work);
  void take_invoke(int id, const QString& command, const QString& args_json, const QVariantMap& byte_fields);
  void take_framework_call(int id, const std::string& command, const Json& args);
  void take_invoke_raw(int id, const QString& command, const QString& body_base64, const QVariantMap& headers);
  bool admitted(const char* what, const std::string& name, const ipc::CallerIdentity& caller);
  void send_ipc(int id, std::string command, ipc::Body body, ipc::Headers headers, ipc::CallerIdentity caller);
  void refuse(int id, const std::string& text);

  QtWindow& window_;
};

}  // namespace tovanta::platform::qt
