/*
 * Shows notifications with two chained asynchronous bus calls, so the UI thread does not wait for
 * the server. show asks for the server's capabilities, send then posts the notification with a
 * body to match, and the reply brings the id under which the click handler is stored. From then on
 * the server's signals drive NotificationSignals: an invoked action looks the handler up by id,
 * and a closed notification drops it. The outcome of the posting goes to the `shown` callback.
 */
#include "platform/linux/qt/dbus_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <utility>

#include "files/toast.h"

namespace tovanta::platform::qt {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The same key goes out in send and is compared in action_invoked; the two must agree or clicks
// are ignored.
const QString kDefaultAction = QStringLiteral("default");

// Hears the server's signals and keeps the click handler of every notification still on screen.
class NotificationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit NotificationSignals(QDBusConnection bus) : bus_(std::move(bus)) {
    // Slots are looked up by these strings at run time, so a renamed slot or changed parameter
    // list still compiles but no longer receives the signal. Subscribing in the constructor puts
    // it ahead of the first notification.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(action_invoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notification_closed(uint, uint)));
  }

  void on_activated(uint id, std::function<void()> activated) { activated_[id] = std::move(activated); }

 public Q_SLOTS:
  void action_invoked(uint id, const QString& action) {
    if (action != kDefaultAction) return;
    const auto it = activated_.find(id);
    if (it == activated_.end()) return;
    auto activated = it->second;  // the handler may show another notification meanwhile
    activated();
  }
  // A click leaves its entry in place, so a notification that stays on screen can be clicked
  // again; closing is what frees the handler. An id without an entry is ignored.
  void notification_closed(uint id, uint) { activated_.erase(id); }

 private:
  QDBusConnection bus_;
  std::map<uint, std::function<void()>> activated_;
};

// Some bus errors carry no message; the error's name then stands in, so the caller still gets a
// text.
std::string error_text(const QDBusError& error) {
  const QString message = error.message().isEmpty() ? error.name() : error.message();
  return message.toStdString();
}

class DbusNotifier final : public Notifier {
 public:
  void show(const Notification& notification, std::function<void()> activated,
            std::function<void(Status)> shown) override {
    auto bus = QDBusConnection::sessionBus();
    // On this path `shown` runs before show returns; on the others it runs later, from a bus
    // reply.
    if (!bus.isConnected()) return shown(fail(error_text(bus.lastError())));
    if (!signals_) signals_ = std::make_unique<NotificationSignals>(bus);

    auto capabilities = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // signals_ is both the watcher's parent and the connection's context. Destroying the notifier
    // therefore deletes pending watchers and disconnects the lambdas that capture `this`; neither
    // callback runs after that.
    auto* asked = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), signals_.get());
    QObject::connect(asked, &QDBusPendingCallWatcher::finished, signals_.get(),
                     [this, bus, notification, activated = std::move(activated),
                      shown = std::move(shown)](QDBusPendingCallWatcher* finished) mutable {
                       finished->deleteLater();
                       const QDBusPendingReply<QStringList> reply = *finished;
                       // A failed capability query counts as no markup support: the notification
                       // is still sent, with its body unescaped.
                       const bool markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                       send(bus, notification, markup, std::move(activated), std::move(shown));
                     });
  }

 private:
  void send(QDBusConnection bus, const Notification& notification, bool markup, std::function<void()> activated,
            std::function<void(Status)> shown) {
    const QString app_id = QString::fromStdString(notification.app_id);
    const std::string body = markup ? files::escape_toast_xml(notification.body) : notification.body;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing an earlier one, the string list pairs
    // an action key with its label, and -1 leaves the display time to the server.
    call << app_id << uint{0} << QString() << QString::fromStdString(notification.title) << QString::fromStdString(body)
         << QStringList{kDefaultAction, QString()} << QVariantMap{{QStringLiteral("desktop-entry"), app_id}} << int{-1};
    auto* sent = new QDBusPendingCallWatcher(bus.asyncCall(call), signals_.get());
    QObject::connect(
        sent, &QDBusPendingCallWatcher::finished, signals_.get(),
        [this, activated = std::move(activated), shown = std::move(shown)](QDBusPendingCallWatcher* finished) mutable {
          finished->deleteLater();
          const QDBusPendingReply<uint> reply = *finished;
          if (reply.isError()) return shown(fail(error_text(reply.error())));
          // The id exists only once the server has replied, so the handler is stored here, before
          // the caller hears of success. After an error it is not stored at all.
          signals_->on_activated(reply.value(), std::move(activated));
          shown({});
        });
  }

  std::unique_ptr<NotificationSignals> signals_;  // made on first use, on the UI thread
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier() { return std::make_unique<DbusNotifier>(); }

// A server that is not running yet still counts if the bus lists its name as activatable; a failed
// query for that list counts as absent.
bool notification_server_present() {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (bus.interface()->isServiceRegistered(kService).value()) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kService);
}

}  // namespace tovanta::platform::qt

#include "dbus_notifier.moc"
