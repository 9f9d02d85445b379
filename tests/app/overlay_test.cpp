/*
 * Checks the relays that carry events from the overlay page to the main window: opening settings,
 * restoring the application and raising a hand. A test sends an event with page_emit, pumps the
 * posted UI work until the effect shows, then looks at the fake windows, the emitted events and
 * the log. Hand raises normally run a script in the main page; when that fails, the event is
 * emitted again and the main window is activated.
 */
#include "commands/overlay.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/overlay_relays.h"
#include "fakes/capture_sink.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::app {
namespace {

using namespace std::chrono_literals;

class OverlayRelays : public ipc::testing::IpcTest {
 protected:
  // One object shared by the relays and the command registry, so a request left by an event can be
  // read through check_pending_open_settings.
  std::shared_ptr<overlay::PendingOpenSettingsState> pending = std::make_shared<overlay::PendingOpenSettingsState>();
  std::shared_ptr<fakes::FakeWindow> main = app.add_window("main");
  std::shared_ptr<fakes::FakeWindow> overlay = app.add_window("student-overlay");
  fakes::ScopedCapture capture{log::Level::warn};

  void SetUp() override {
    ASSERT_TRUE(states.manage(pending));
    commands::register_overlay_commands(commands);
    install_overlay_relays({app, runtime, pending});
  }

  // Runs the UI work of the relay tasks until `done` holds (the tasks run on the runtime's workers).
  template <class F>
  bool pump_until(F done) {
    // Gives up after 2000 rounds of at least 1 ms, so a relay that does not act fails the test
    // after some two seconds instead of hanging it.
    for (int i = 0; i < 2000; ++i) {
      app.run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Runs UI work for a short real while, for checks that nothing more happens.
  void settle() {
    // 50 rounds of 2 ms give the workers at least 100 ms to post unwanted work before a test
    // checks that there is none.
    for (int i = 0; i < 50; ++i) {
      app.run_posted();
      std::this_thread::sleep_for(2ms);
    }
  }
  // Holds only what the application emitted: events sent with page_emit are not listed, which is
  // why a successful relay leaves it empty.
  std::vector<fakes::FakeAppHandle::Emitted> hand_raise_emits() const {
    std::vector<fakes::FakeAppHandle::Emitted> out;
    for (const auto& e : app.emitted())
      if (e.name == kOverlayHandRaiseEvent) out.push_back(e);
    return out;
  }
};

TEST_F(OverlayRelays, OpenSettingsRestoresMainAndIsReportedOnce) {
  // Hidden beforehand to show that the relay does not bring the overlay back.
  overlay->visible = false;
  main->minimized = true;
  app.page_emit("student-overlay", std::string(kOverlayOpenSettingsEvent), Json::object());
  app.page_emit("student-overlay", std::string(kOverlayOpenSettingsEvent), Json::object());
  // One focus per event, so both have been handled before the pending request is queried.
  ASSERT_TRUE(pump_until([&] { return main->focus_count == 2; }));
  EXPECT_FALSE(main->minimized);
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(answer("check_pending_open_settings", Json::object()), "true");
  // The first query takes the request and clears it; two events leave one request, not two.
  EXPECT_EQ(answer("check_pending_open_settings", Json::object()), "false");
}

TEST_F(OverlayRelays, RestoreWithoutOverlayStillRestoresMain) {
  overlay->destroy();
  main->minimized = true;
  app.page_emit("student-overlay", std::string(kOverlayRestoreAppEvent), Json::object());
  ASSERT_TRUE(pump_until([&] { return main->focus_count == 1; }));
  EXPECT_FALSE(main->minimized);
  // Restoring the application brings main forward but leaves no settings request.
  EXPECT_EQ(answer("check_pending_open_settings", Json::object()), "false");
}

TEST_F(OverlayRelays, HandRaiseDispatchesTheDetailIntoTheMainPage) {
  app.page_emit("student-overlay", std::string(kOverlayHandRaiseEvent),
                Json{{"isRaised", true}, {"nonce", "ov-1700000000000-1"}});
  ASSERT_TRUE(pump_until([&] { return !main->evaluated.empty(); }));
  EXPECT_EQ(main->evaluated.front(),
            "window.dispatchEvent(new CustomEvent('halv-overlay-hand-raise', { detail: "
            R"({"isRaised":true,"nonce":"ov-1700000000000-1"} }));)");
  settle();
  // A script that runs is enough: the window is not activated and the event is not emitted again.
  EXPECT_EQ(main->focus_count, 0);
  EXPECT_TRUE(hand_raise_emits().empty());
}

TEST_F(OverlayRelays, HandRaiseDetailReadsOnlyBooleansAndTexts) {
  // Values are not converted: the text "true" is no boolean and gives false, the number 5 is no
  // text and gives "". Missing keys, an array and null give the same defaults.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"isRaised", "true"}, {"nonce", 5}}, R"({"isRaised":false,"nonce":""})"},
      {Json{{"nonce", "n"}}, R"({"isRaised":false,"nonce":"n"})"},
      {Json::array({true}), R"({"isRaised":false,"nonce":""})"},
      {Json(), R"({"isRaised":false,"nonce":""})"},
  };
  for (const auto& [payload, detail] : cases) {
    EXPECT_EQ(hand_raise_script(read_hand_raise(payload)),
              "window.dispatchEvent(new CustomEvent('halv-overlay-hand-raise', { detail: " + detail + " }));");
  }
}

TEST_F(OverlayRelays, FailingEvaluationFallsBackExactlyOnce) {
  // Makes each evaluation in the main window fail, which forces the fallback.
  main->eval_result = fail("script error");
  main->minimized = true;
  const Json payload{{"isRaised", true}, {"nonce", "ov-1-7"}};
  app.page_emit("student-overlay", std::string(kOverlayHandRaiseEvent), payload);
  ASSERT_TRUE(pump_until([&] { return !hand_raise_emits().empty(); }));
  settle();  // the re-emitted event reaches the listener again, which must not relay it a second time
  const auto emits = hand_raise_emits();
  ASSERT_EQ(emits.size(), 1u);
  // No target: the event goes to the whole application, with the payload unchanged.
  EXPECT_EQ(emits[0].target, std::nullopt);
  EXPECT_EQ(emits[0].payload, payload.dump());
  // One attempt only: the emitted copy carries the same nonce and must not be evaluated again, or
  // the relay would loop.
  EXPECT_EQ(main->evaluated.size(), 1u);
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_count, 1);
  EXPECT_TRUE(capture.sink().contains("[handRaise] eval failed, fallback to activate: script error"));

  // A new tap is a new nonce and is relayed again.
  app.page_emit("student-overlay", std::string(kOverlayHandRaiseEvent), Json{{"isRaised", false}, {"nonce", "ov-1-8"}});
  // The evaluation still fails, so the new nonce takes the fallback too and brings the count from
  // 1 to 2.
  ASSERT_TRUE(pump_until([&] { return hand_raise_emits().size() == 2; }));
  settle();
  EXPECT_EQ(hand_raise_emits().size(), 2u);
}

TEST_F(OverlayRelays, PayloadThatIsNotJsonFallsBackWithAnEmptyObjectOnce) {
  main->eval_result = fail("script error");
  // A null payload has no nonce to recognise the emitted copy by, yet it must still be relayed
  // only once.
  app.page_emit("student-overlay", std::string(kOverlayHandRaiseEvent), Json());
  ASSERT_TRUE(pump_until([&] { return !hand_raise_emits().empty(); }));
  settle();
  const auto emits = hand_raise_emits();
  ASSERT_EQ(emits.size(), 1u);
  // The fallback sends an empty object in place of the null.
  EXPECT_EQ(emits[0].payload, "{}");
}

TEST_F(OverlayRelays, WithoutMainWindowNothingHappens) {
  main->destroy();
  app.page_emit("student-overlay", std::string(kOverlayHandRaiseEvent), Json{{"isRaised", true}, {"nonce", "x"}});
  // There is no effect to wait for, so the relay gets a fixed time to do something wrong.
  settle();
  EXPECT_TRUE(hand_raise_emits().empty());
  EXPECT_FALSE(capture.sink().contains("[handRaise]"));
}

}  // namespace
}  // namespace tovanta::app
