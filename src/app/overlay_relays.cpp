#include "app/overlay_relays.h"

#include <functional>

#include "core/async/oneshot.h"
#include "core/log.h"
#include "platform/ui_thread.h"

namespace tovanta::app {

namespace {

constexpr std::string_view kOverlayRelaysTarget = "Tovanta";

// Unminimizes window "main" and gives it the focus, when it exists. UI thread.
void bring_main_forward(platform::AppHandle& app) {
  if (auto main = app.window("main")) {
    main->unminimize();
    main->set_focus();
  }
}

// Brings window "main" forward and emits the event again so that the main page's own listener gets the state. A
// payload that was not JSON arrives as null and goes out again as an empty object.
std::function<bool()> hand_raise_fallback(platform::AppHandle& app, const Json& payload) {
  Json again = payload;
  if (again.is_null()) again = Json::object();
  return [&app, again] {
    bring_main_forward(app);
    app.emit(kOverlayHandRaiseEvent, platform::EventPayload(again));
    return true;
  };
}

}  // namespace

HandRaiseDetail read_hand_raise(const Json& payload) {
  HandRaiseDetail detail;
  if (!payload.is_object()) return detail;
  if (auto raised = payload.find("isRaised"); raised != payload.end() && raised->is_boolean()) {
    detail.is_raised = raised->get<bool>();
  }
  if (auto nonce = payload.find("nonce"); nonce != payload.end() && nonce->is_string()) {
    detail.nonce = nonce->get<std::string>();
  }
  return detail;
}

std::string hand_raise_script(const HandRaiseDetail& detail) {
  OrderedJson json = OrderedJson::object();
  json["isRaised"] = detail.is_raised;
  json["nonce"] = detail.nonce;
  return "window.dispatchEvent(new CustomEvent('halv-overlay-hand-raise', { detail: " + json_text(json) + " }));";
}

bool RelayedNonces::first_time(const std::string& nonce) {
  std::lock_guard lock(mutex_);
  if (!seen_.insert(nonce).second) return false;
  order_.push_back(nonce);
  if (order_.size() > kKept) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void on_overlay_open_settings(const OverlayRelayServices& services) {
  services.pending_open_settings->request();
  services.runtime.spawn(open_settings_from_overlay(services.app), "open_settings_from_overlay");
}

void on_overlay_restore_app(const OverlayRelayServices& services) {
  services.runtime.spawn(restore_main_from_overlay(services.app), "restore_main_from_overlay");
}

void on_overlay_hand_raise_toggled(const OverlayRelayServices& services, RelayedNonces& relayed,
                                   const platform::AppEvent& event) {
  // The fallback below emits this very event again, which comes back here: a tap is relayed once. A copy without
  // a nonce is recognised by its native origin instead.
  const auto detail = read_hand_raise(event.payload);
  const bool again = detail.nonce.empty() ? event.source.empty() : !relayed.first_time(detail.nonce);
  if (again) {
    log::debug(kOverlayRelaysTarget, "[handRaise] relay skipped: already relayed");
    return;
  }
  services.runtime.spawn(relay_overlay_hand_raise(services.app, event.payload), "relay_overlay_hand_raise");
}

async::Task<> open_settings_from_overlay(platform::AppHandle& app) {
  co_await platform::run_on_ui(app, [&app] {
    if (auto overlay = app.window("student-overlay")) overlay->hide();
    bring_main_forward(app);
    return true;
  });
}

async::Task<> restore_main_from_overlay(platform::AppHandle& app) { return open_settings_from_overlay(app); }

async::Task<> relay_overlay_hand_raise(platform::AppHandle& app, Json payload) {
  const std::string script = hand_raise_script(read_hand_raise(payload));

  // Nothing arrives when there is no window "main"; otherwise the evaluation's outcome.
  auto [sender, receiver] = async::make_oneshot<Result<Json>>();
  auto shared_sender = std::make_shared<async::OneShotSender<Result<Json>>>(std::move(sender));
  const bool posted = app.post_to_ui([&app, script, shared_sender]() mutable {
    auto main = app.window("main");
    if (!main) {
      shared_sender.reset();
      return;
    }
    main->webview().eval(script,
                         [shared_sender](Result<Json> outcome) { std::move(*shared_sender).send(std::move(outcome)); });
  });
  shared_sender.reset();
  if (!posted) co_return;
  auto outcome = co_await receiver.receive();
  if (!outcome || *outcome) co_return;

  log::warn(kOverlayRelaysTarget, "[handRaise] eval failed, fallback to activate: {}", outcome->error());
  co_await platform::run_on_ui(app, hand_raise_fallback(app, payload));
}

void install_overlay_relays(OverlayRelayServices services) {
  auto shared = std::make_shared<OverlayRelayServices>(std::move(services));
  auto relayed = std::make_shared<RelayedNonces>();
  shared->app.listen(kOverlayOpenSettingsEvent,
                     [shared](const platform::AppEvent&) { on_overlay_open_settings(*shared); });
  shared->app.listen(kOverlayRestoreAppEvent, [shared](const platform::AppEvent&) { on_overlay_restore_app(*shared); });
  shared->app.listen(kOverlayHandRaiseEvent, [shared, relayed](const platform::AppEvent& event) {
    on_overlay_hand_raise_toggled(*shared, *relayed, event);
  });
}

}  // namespace tovanta::app
