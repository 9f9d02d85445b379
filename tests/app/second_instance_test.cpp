// GCC 12 takes the destruction of a listener inside std::async's result for a delete of a non-heap object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

#include "app/second_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "app/startup_support.h"
#include "autoconnect/launch_room.h"
#include "autoconnect/pending_room.h"
#include "core/unique_fd.h"
#include "fakes/fake_shell.h"
#include "platform/linux/named_locks.h"
#include "platform/linux/single_instance.h"
#include "platform/named_locks.h"
#include "platform/single_instance.h"

namespace tovanta::app {
namespace {

using namespace std::chrono_literals;

class SecondInstance : public ::testing::Test {
 protected:
  testing::TempHome home{"second"};
  fakes::FakeAppHandle app;
  std::shared_ptr<fakes::FakeWindow> main = app.add_window("main");

  std::vector<std::string> room_events() const {
    std::vector<std::string> payloads;
    for (const auto& e : app.emitted())
      if (e.name == autoconnect::kRoomFoundEvent && !e.target) payloads.push_back(e.payload);
    return payloads;
  }
  Json pending_room_file() const {
    std::ifstream in(autoconnect::pending_room_path(home.files()));
    std::string text{std::istreambuf_iterator<char>(in), {}};
    auto parsed = parse_json(text);
    return parsed ? *parsed : Json();
  }
};

TEST_F(SecondInstance, RoomIsStoredAnnouncedAndMainComesForward) {
  home.clock->set_unix_time_ms(1700000000123);
  main->minimized = true;
  main->visible = false;
  on_second_instance(app, home.files(), {"/opt/tovanta", "--autoconnect-room", "X", "--autoconnect-room", "Y"}, "/");
  EXPECT_EQ(room_events(),
            (std::vector<std::string>{
                R"({"roomCode":"X","hostName":null,"detectedAtMs":1700000000123,"source":"launch-arg"})"}));
  std::ifstream in(autoconnect::pending_room_path(home.files()));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "{\n  \"roomCode\": \"X\",\n  \"hostName\": null,\n  \"detectedAtMs\": 1700000000123,\n"
            "  \"source\": \"launch-arg\"\n}");
  EXPECT_EQ(home.watcher_log(), std::vector<std::string>{"launch argument room stored"});
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->focus_count, 1);
}

TEST_F(SecondInstance, SwitchWithoutCodeStoresNothing) {
  main->minimized = true;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/opt/tovanta", "--autoconnect-room"}, {"/opt/tovanta", "--autoconnect-room=5"}, {"--autoconnect-room"}}) {
    on_second_instance(app, home.files(), args, "/");
  }
  EXPECT_TRUE(room_events().empty());
  EXPECT_FALSE(std::filesystem::exists(autoconnect::watcher_data_dir(home.files())));
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_count, 3);
}

TEST_F(SecondInstance, EmptyCodeIsARoom) {
  on_second_instance(app, home.files(), {"/opt/tovanta", "--autoconnect-room", ""}, "/");
  EXPECT_EQ(pending_room_file()["roomCode"], "");
  EXPECT_EQ(room_events().size(), 1u);
}

TEST_F(SecondInstance, WithoutMainWindowOnlyTheRoomIsHandedOver) {
  main->destroy();
  on_second_instance(app, home.files(), {"/opt/tovanta", "--autoconnect-room", "9"}, "/");
  EXPECT_EQ(room_events().size(), 1u);
}

// The watcher files live in a private folder: one that someone left open to all is not written into, and without
// a data folder they go to the user's private temporary folder, never to a shared one.
TEST(WatcherFolder, AFolderOpenToOthersIsRefused) {
  testing::TempHome home("watcherdir");
  const auto folder = autoconnect::watcher_data_dir(home.files());
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  auto written = autoconnect::write_pending_room(home.files(), {"R", std::nullopt, 1, "launch-arg"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "failed to create pending room dir: " + folder.string() + " is not a private folder of this user");
  autoconnect::append_watcher_log(home.files(), "not written");
  EXPECT_FALSE(std::filesystem::exists(autoconnect::pending_room_path(home.files())));
  EXPECT_FALSE(std::filesystem::exists(autoconnect::watcher_log_path(home.files())));

  home.environment->unset("XDG_DATA_HOME");
  home.environment->unset("HOME");
  EXPECT_EQ(autoconnect::watcher_data_dir(home.files()), home.root / "run" / "Halvorn");
  ASSERT_TRUE(autoconnect::write_pending_room(home.files(), {"R", std::nullopt, 1, "launch-arg"}));
  EXPECT_EQ(std::filesystem::status(home.root / "run" / "Halvorn").permissions(), std::filesystem::perms::owner_all);
}

// The hand-over itself, through the user's runtime folder: the later start's command line reaches the running
// instance, which acknowledges it once its UI thread has handled it.
class InstanceSocket : public SecondInstance {
 protected:
  std::shared_ptr<platform::NamedLocks> locks = platform::make_named_locks(home.environment);

  Result<std::unique_ptr<platform::InstanceListener>> claim(platform::LaunchHandler handler,
                                                            std::vector<std::string> args = {"/opt/tovanta"}) {
    return platform::claim_single_instance(*locks, *home.environment, *home.clock,
                                           {"com.tovanta.test", {std::move(args), "/work"}, std::move(handler)});
  }
};

TEST_F(InstanceSocket, LaterStartHandsItsLaunchToTheRunningInstance) {
  auto first = claim(second_instance_handler(app, home.files()));
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());

  auto later = std::async(std::launch::async, [&] {
    return claim([](auto, auto) { ADD_FAILURE() << "the later start must not listen"; },
                 {"/opt/tovanta", "--autoconnect-room", "123"});
  });
  // The launch arrives as UI work; the later start ends once it has run.
  for (int i = 0; i < 5000 && later.wait_for(1ms) != std::future_status::ready; ++i) app.run_posted();
  auto outcome = later.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, nullptr);
  EXPECT_EQ(pending_room_file()["roomCode"], "123");
  EXPECT_EQ(pending_room_file()["source"], "launch-arg");
  EXPECT_EQ(room_events().size(), 1u);
}

TEST_F(InstanceSocket, LaterStartTakesOverFromAnInstanceOnItsWayOut) {
  // The running instance's event loop has ended: launches are dropped without an acknowledgement.
  auto first = claim([](platform::InstanceLaunch, std::shared_ptr<platform::LaunchReceipt>) {});
  ASSERT_TRUE(first && *first);
  std::atomic<bool> handled{false};
  auto later = std::async(std::launch::async, [&] { return claim([&](auto, auto) { handled = true; }); });
  home.clock->wait_for_pending(1);  // refused, waiting for the place to become free
  first->reset();
  // The pending item seen above may have been the listener's read deadline, which has gone with the listener.
  home.clock->wait_for_pending(1);
  home.clock->advance(100ms);
  auto outcome = later.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_NE(*outcome, nullptr);  // the later start is now the running instance
  EXPECT_FALSE(handled);
}

// A peer that sends its launch a byte at a time holds the listener for one deadline from its connection, not for a
// new time-out after every chunk; the start behind it is handed over right after.
TEST_F(InstanceSocket, ATricklingPeerHoldsTheListenerForOneDeadlineOnly) {
  std::mutex mutex;
  std::vector<std::vector<std::string>> launches;
  auto first = claim([&](platform::InstanceLaunch launch, std::shared_ptr<platform::LaunchReceipt> receipt) {
    {
      std::lock_guard lock(mutex);
      launches.push_back(launch.args);
    }
    receipt->acknowledge();
  });
  ASSERT_TRUE(first && *first);

  const auto folder = platform::private_runtime_dir(*home.environment);
  ASSERT_TRUE(folder);
  UniqueFd trickler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = *folder + "/com.tovanta.test.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(trickler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const timeval give_up{30, 0};  // a safety limit of the test only: the listener closes long before
  ::setsockopt(trickler.get(), SOL_SOCKET, SO_RCVTIMEO, &give_up, sizeof give_up);

  ASSERT_EQ(::send(trickler.get(), "{", 1, MSG_NOSIGNAL), 1);
  home.clock->wait_for_pending(1);  // the listener took the connection and set its deadline
  for (int second = 1; second < 5; ++second) {
    home.clock->advance(1s);
    ASSERT_EQ(::send(trickler.get(), " ", 1, MSG_NOSIGNAL), 1);
  }
  home.clock->advance(1s);
  // Closed by the listener (reset, as bytes it did not read were left), not given up by the test's safety limit.
  char byte = 0;
  const auto got = ::recv(trickler.get(), &byte, 1, 0);
  const int error = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << "the listener still holds the trickling peer";

  auto later = claim([](auto, auto) { ADD_FAILURE() << "the later start must not listen"; },
                     {"/opt/tovanta", "--autoconnect-room", "7"});
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"/opt/tovanta", "--autoconnect-room", "7"}}));
}

TEST_F(InstanceSocket, GivesUpWhenThePlaceNeverFrees) {
  auto first = claim([](platform::InstanceLaunch, std::shared_ptr<platform::LaunchReceipt>) {});
  ASSERT_TRUE(first && *first);
  auto later = std::async(std::launch::async, [&] {
    return platform::claim_single_instance(*locks, *home.environment, *home.clock,
                                           {"com.tovanta.test", {{"/opt/tovanta"}, "/work"}, {}, 1s});
  });
  while (later.wait_for(1ms) != std::future_status::ready) {
    if (home.clock->pending_timers() > 0) home.clock->advance(100ms);
  }
  auto outcome = later.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the running instance neither took the launch over nor ended");
}

}  // namespace
}  // namespace tovanta::app
