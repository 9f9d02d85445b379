/*
 * Turns D-Bus signals from up to two services into one stream of lock-state changes. start creates
 * a Receiver, then tries logind and the screen saver in turn, and succeeds when at least one of
 * them could be subscribed to. Signals from both end in Receiver::report, which remembers the last
 * state and calls the handler when a new one differs. The source owns the Receiver, so the
 * subscriptions end when the source is destroyed.
 */
#include "platform/linux/dbus_session_lock.h"

#include <fmt/format.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <cstdlib>
#include <vector>

namespace tovanta::platform::linux_dbus {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
// A bus call at start-up must not hold the UI thread for long when a service hangs.
constexpr int kCallTimeoutMs = 2000;

// The name keys the connection in Qt's registry; the two callers pass different names, so their
// connections stay apart even when both are given the same address.
QDBusConnection open_bus(const std::optional<std::string>& address, QDBusConnection::BusType fallback,
                         const QString& name) {
  if (!address)
    return fallback == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(QString::fromStdString(*address), name);
}

std::string bus_error(const QDBusConnection& bus) {
  const auto error = bus.lastError();
  return error.isValid() ? error.message().toStdString() : std::string("not connected");
}

// Receives the signals on the UI thread and reports changes of state.
class Receiver final : public QObject {
  Q_OBJECT

 public:
  explicit Receiver(SessionLockHandler handler) : handler_(std::move(handler)) {}

 public Q_SLOTS:
  void onLogindLock() { report(true, kLogindSource); }
  void onLogindUnlock() { report(false, kLogindSource); }
  void onScreenSaverActiveChanged(bool active) { report(active, kScreenSaverSource); }

 private:
  void report(bool locked, std::string_view source) {
    // An empty last_ equals neither value, so the first signal is passed on even when it says
    // unlocked. After Lock from logind (last_ = true), ActiveChanged(true) stops here, and a later
    // Unlock gets through as false.
    if (last_ == locked) return;
    // Stored before the handler runs, so a report made from inside the handler is compared with
    // the new state.
    last_ = locked;
    handler_(SessionLockChange{locked, std::string(source)});
  }

  SessionLockHandler handler_;
  std::optional<bool> last_;
};

class DbusSessionLockSource final : public SessionLockSource {
 public:
  explicit DbusSessionLockSource(DbusSessionLockOptions options) : options_(std::move(options)) {}

  std::string mechanism() const override {
    if (mechanisms_.empty()) return "D-Bus";
    std::string out;
    for (const auto& m : mechanisms_) out += (out.empty() ? "" : " and ") + m;
    return out;
  }

  Status start(SessionLockHandler on_change) override {
    // receiver_ doubles as the started flag; the reset below, when both services fail, is what
    // lets start be called again.
    if (receiver_) return fail("the session lock source is already started");
    receiver_ = std::make_unique<Receiver>(std::move(on_change));
    // Both run before either result is looked at, so one failure does not stop the other and the
    // final message can carry both reasons.
    const auto logind = listen_to_logind();
    const auto screensaver = listen_to_screensaver();
    if (!logind && !screensaver) {
      receiver_.reset();
      return fail(fmt::format("no session lock notifications on D-Bus: logind: {}; screen saver: {}", logind.error(),
                              screensaver.error()));
    }
    return {};
  }

 private:
  Status listen_to_logind() {
    QDBusConnection bus = open_bus(options_.logind_bus_address, QDBusConnection::SystemBus,
                                   QStringLiteral("tovanta-session-lock-logind"));
    if (!bus.isConnected()) return fail(bus_error(bus));

    std::string session = options_.session_id.value_or("");
    // An empty id counts as absent, in the options as in the environment; with neither set the
    // session is "auto".
    if (session.empty()) {
      const char* from_environment = std::getenv("XDG_SESSION_ID");
      session = from_environment != nullptr && *from_environment != '\0' ? from_environment : "auto";
    }
    auto call =
        QDBusMessage::createMethodCall(kLogindService, QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSession"));
    call << QString::fromStdString(session);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A time-out or a D-Bus error comes back as another message type, and front() below needs at
    // least one argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return fail(reply.errorMessage().isEmpty() ? std::string("no reply to GetSession")
                                                 : reply.errorMessage().toStdString());
    }
    // An argument of another type converts to an empty object path, which the next check turns
    // into a failure.
    const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
    if (path.isEmpty()) return fail("GetSession gave no session path");

    const QString interface = QStringLiteral("org.freedesktop.login1.Session");
    // SLOT passes the slot's name as text, so a renamed slot fails here at run time rather than
    // when compiling.
    const bool lock =
        bus.connect(kLogindService, path, interface, QStringLiteral("Lock"), receiver_.get(), SLOT(onLogindLock()));
    const bool unlock =
        bus.connect(kLogindService, path, interface, QStringLiteral("Unlock"), receiver_.get(), SLOT(onLogindUnlock()));
    if (!lock || !unlock) return fail("cannot subscribe to the session's Lock and Unlock signals: " + bus_error(bus));
    mechanisms_.push_back("logind");
    return {};
  }

  Status listen_to_screensaver() {
    QDBusConnection bus = open_bus(options_.screensaver_bus_address, QDBusConnection::SessionBus,
                                   QStringLiteral("tovanta-session-lock-screensaver"));
    if (!bus.isConnected()) return fail(bus_error(bus));
    // The value is false when the query itself fails, so that counts as not registered too.
    if (bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kScreenSaverService).value()) {
      return fail(fmt::format("{} is not on the session bus", kScreenSaverService.toStdString()));
    }
    if (!bus.connect(kScreenSaverService, QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaverService,
                     QStringLiteral("ActiveChanged"), receiver_.get(), SLOT(onScreenSaverActiveChanged(bool)))) {
      return fail("cannot subscribe to ActiveChanged: " + bus_error(bus));
    }
    mechanisms_.push_back("screen saver");
    return {};
  }

  DbusSessionLockOptions options_;
  std::unique_ptr<Receiver> receiver_;
  std::vector<std::string> mechanisms_;
};

}  // namespace

std::unique_ptr<SessionLockSource> make_dbus_session_lock_source(DbusSessionLockOptions options) {
  return std::make_unique<DbusSessionLockSource>(std::move(options));
}

}  // namespace tovanta::platform::linux_dbus

#include "dbus_session_lock.moc"
