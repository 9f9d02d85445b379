// The D-Bus session-lock source against stand-in logind and screen-saver services on a private session bus
// (run under dbus-run-session). logind is looked for on the session bus too, through the source's bus address.

#include "platform/linux/dbus_session_lock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovanta::platform::linux_dbus {
namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");

// The class info gives the exported slots logind's interface name; without it Qt would derive one
// from the class, and calls addressed to the manager interface would not match.
class FakeLogindManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  std::atomic<bool> asked{false};
  QString asked_for;  // read once `asked` holds

 public Q_SLOTS:
  // Runs on the manager's thread. The id is stored before the atomic flag is set, so a reader that
  // sees the flag also sees the complete string.
  QDBusObjectPath GetSession(const QString& id) {
    asked_for = id;
    asked = true;
    return QDBusObjectPath(kSessionPath);
  }
};

// An unset variable becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr ? address : "";
}

// Stand-in services on a connection of their own, so that their signals come from another bus name. The manager
// answers on a thread of its own: the source asks it with a blocking call from the main thread.
class DbusSessionLockTest : public ::testing::Test {
 protected:
  // The counter gives each fixture a new connection name, since connectToBus returns the existing
  // connection when a name is reused. Moving the manager to the running thread makes its slots
  // execute there, so a blocking call from the main thread can be answered.
  DbusSessionLockTest()
      : services_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                QStringLiteral("fake-services-%1").arg(++counter_))) {
    manager_thread_.start();
    manager_.moveToThread(&manager_thread_);
  }

  // The thread must have finished before the members are destroyed, as destroying a running
  // QThread aborts the program. Giving up the names lets the next test start with neither service
  // on the bus.
  ~DbusSessionLockTest() override {
    manager_thread_.quit();
    manager_thread_.wait();
    services_.unregisterService(QStringLiteral("org.freedesktop.login1"));
    services_.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    services_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    QDBusConnection::disconnectFromBus(services_.name());
  }

  // The object is exported before the name is claimed, so whoever sees the name can already call
  // GetSession.
  void offer_logind() {
    ASSERT_TRUE(services_.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager_,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services_.registerService(QStringLiteral("org.freedesktop.login1")));
  }

  void offer_screensaver() { ASSERT_TRUE(services_.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))); }

  void logind_signal(const QString& path, const QString& name) {
    services_.send(QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.login1.Session"), name));
  }

  void screensaver_active(bool active) {
    auto signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                   QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
    signal << active;
    services_.send(signal);
  }

  std::unique_ptr<SessionLockSource> source() {
    return make_dbus_session_lock_source(
        {.logind_bus_address = session_bus_address(), .screensaver_bus_address = std::nullopt, .session_id = "c7"});
  }

  // Lets the bus deliver until `count` changes have arrived (a few seconds at most).
  bool wait_for(std::size_t count) {
    // Signals arrive only while the event loop runs, so the loop is pumped in slices of up to 50
    // ms. After 5 seconds it gives up, and the return value tells whether enough changes came.
    QElapsedTimer elapsed;
    elapsed.start();
    while (changes.size() < count && elapsed.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return changes.size() >= count;
  }

  void record(const SessionLockChange& change) { changes.push_back(change); }

  static inline int counter_ = 0;
  QDBusConnection services_;
  QThread manager_thread_;
  FakeLogindManager manager_;
  std::vector<SessionLockChange> changes;
};

// Pairs of state and source can be compared as whole lists and are printed readably when a test
// fails.
std::vector<std::pair<bool, std::string>> flat(const std::vector<SessionLockChange>& changes) {
  std::vector<std::pair<bool, std::string>> out;
  for (const auto& c : changes) out.emplace_back(c.locked, c.source);
  return out;
}

TEST_F(DbusSessionLockTest, FollowsLogindLockAndUnlockOfItsOwnSession) {
  offer_logind();
  auto lock = source();
  ASSERT_TRUE(lock->start([this](const SessionLockChange& c) { record(c); }));
  ASSERT_TRUE(manager_.asked.load());
  EXPECT_EQ(manager_.asked_for, QStringLiteral("c7"));
  EXPECT_EQ(lock->mechanism(), "logind");

  // Signals from one sender arrive in order, so if this one were not filtered out it would be
  // first in the list and break the comparison.
  logind_signal(QStringLiteral("/org/freedesktop/login1/session/c8"), QStringLiteral("Lock"));  // another session
  logind_signal(kSessionPath, QStringLiteral("Lock"));
  logind_signal(kSessionPath, QStringLiteral("Unlock"));
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(flat(changes), (std::vector<std::pair<bool, std::string>>{{true, "logind-session-notification"},
                                                                      {false, "logind-session-notification"}}));
}

TEST_F(DbusSessionLockTest, FollowsTheScreenSaverWhenLogindIsMissing) {
  offer_screensaver();
  auto lock = source();
  ASSERT_TRUE(lock->start([this](const SessionLockChange& c) { record(c); }));
  EXPECT_EQ(lock->mechanism(), "screen saver");

  screensaver_active(true);
  screensaver_active(true);  // no change: not reported again
  screensaver_active(false);
  ASSERT_TRUE(wait_for(2));
  // wait_for returns as soon as two changes are there; the extra time lets a wrongly repeated one
  // still arrive and be noticed.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(flat(changes), (std::vector<std::pair<bool, std::string>>{{true, "screensaver-notification"},
                                                                      {false, "screensaver-notification"}}));
}

TEST_F(DbusSessionLockTest, ALockAnnouncedByBothIsReportedOnce) {
  offer_logind();
  offer_screensaver();
  auto lock = source();
  ASSERT_TRUE(lock->start([this](const SessionLockChange& c) { record(c); }));
  EXPECT_EQ(lock->mechanism(), "logind and screen saver");

  // logind's lock is reported first, and the screen saver's "active" then changes nothing. Its
  // "inactive" ends the lock without an Unlock from logind, so the two entries name different
  // sources.
  logind_signal(kSessionPath, QStringLiteral("Lock"));
  screensaver_active(true);
  screensaver_active(false);
  ASSERT_TRUE(wait_for(2));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(flat(changes), (std::vector<std::pair<bool, std::string>>{{true, "logind-session-notification"},
                                                                      {false, "screensaver-notification"}}));
}

TEST_F(DbusSessionLockTest, WithNeitherServiceStartFailsAndNothingIsReported) {
  auto lock = source();
  auto started = lock->start([this](const SessionLockChange& c) { record(c); });
  ASSERT_FALSE(started);
  // The error joins the reasons of both services. For logind only the prefix is compared, leaving
  // the wording of the bus error open.
  EXPECT_TRUE(started.error().starts_with("no session lock notifications on D-Bus: logind: ")) << started.error();
  EXPECT_NE(started.error().find("screen saver: org.freedesktop.ScreenSaver is not on the session bus"),
            std::string::npos)
      << started.error();

  // A service that appears after the failed start must not be picked up, so its signal gets 300 ms
  // to arrive and still leaves no change.
  offer_screensaver();
  screensaver_active(true);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace tovanta::platform::linux_dbus

int main(int argc, char** argv) {
  // Qt needs the application object for its event loop, which delivers the D-Bus signals, so it
  // exists before any test runs.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "dbus_session_lock_test.moc"
