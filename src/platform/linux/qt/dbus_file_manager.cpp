#include "platform/linux/qt/dbus_file_manager.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>

namespace tovanta::platform::qt {
namespace {

// A file manager that is started for the call may take a moment; an absent one fails at once.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

Status show_items_in_file_manager(const std::string& file_uri) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return fail(bus.lastError().message().toStdString());
  auto call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QString::fromStdString(file_uri)} << QString();
  const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage) return fail(reply.errorMessage().toStdString());
  return {};
}

}  // namespace tovanta::platform::qt
