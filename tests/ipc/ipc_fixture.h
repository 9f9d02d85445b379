#pragma once
// A dispatcher on fake time with the test's own registrations, and calls whose replies a test can wait for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/async/runtime.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_shell.h"
#include "ipc/command_registry.h"
#include "ipc/dispatcher.h"
#include "ipc/managed_state.h"
#include "platform/app_handle.h"

namespace tovanta::ipc::testing {

inline constexpr std::string_view kAppOrigin = "tovanta://localhost";

using TestAppHandle = fakes::FakeAppHandle;

// The reply as text: the JSON text of a resolved call, "bytes:<n>" for raw bytes, "rejected: <text>" otherwise.
inline std::string describe(const Outcome& outcome) {
  if (!outcome) return "rejected: " + outcome.error();
  if (outcome->is_bytes()) return "bytes:" + std::to_string(outcome->bytes().size());
  return outcome->json_text();
}

struct Call {
  bool matched = false;
  std::future<Outcome> reply;

  std::string wait() {
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no reply";
    return describe(reply.get());
  }
};

inline IpcRequest make_request(std::string command, Body body, Headers headers = {},
                               CallerIdentity caller = {"main", "main", std::string(kAppOrigin)}) {
  return IpcRequest{std::move(command), std::move(body), std::move(headers), std::move(caller), {}};
}

// Attaches a reply handle that fulfils the returned future, and fails the test if the shell's side of the handle
// is ever called twice.
inline std::future<Outcome> attach_reply(IpcRequest& request) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  request.reply = ReplyHandle([promise, sent = std::make_shared<std::atomic<int>>(0)](Outcome outcome) {
    if (sent->fetch_add(1) > 0) {
      ADD_FAILURE() << "second reply: " << describe(outcome);
      return;
    }
    promise->set_value(std::move(outcome));
  });
  return future;
}

class IpcTest : public ::testing::Test {
 protected:
  // Counts every test handler that ran.
  std::atomic<int> handler_runs{0};
  fakes::FakeClock clock;
  TestAppHandle app;
  ipc::ManagedStates states;
  CommandRegistry commands;
  // Declared last: destroyed (and joined) first, while what its tasks use still exists.
  async::Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<Dispatcher> dispatcher;

  void TearDown() override { runtime.shutdown(); }

  Dispatcher& started() {
    if (!dispatcher) {
      auto created = Dispatcher::create(commands, {runtime, app, states, {std::string(kAppOrigin)}});
      if (!created) throw std::runtime_error(created.error());
      dispatcher = std::make_unique<Dispatcher>(std::move(*created));
    }
    return *dispatcher;
  }

  Call call(IpcRequest request) {
    Call call;
    call.reply = attach_reply(request);
    call.matched = started().invoke(std::move(request));
    return call;
  }

  Call call(std::string command, Body body, Headers headers = {}) {
    return call(make_request(std::move(command), std::move(body), std::move(headers)));
  }

  std::string answer(std::string command, Body body, Headers headers = {}) {
    return call(std::move(command), std::move(body), std::move(headers)).wait();
  }
};

}  // namespace tovanta::ipc::testing
