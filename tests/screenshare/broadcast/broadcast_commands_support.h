#pragma once
// The broadcast commands through the IPC dispatcher, on the in-memory engine: a managed ScreenShareState and every
// session reset when the test ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/screenshare.h"
#include "ipc/ipc_fixture.h"
#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {

class BroadcastCommandsTest : public ipc::testing::IpcTest {
 protected:
  using ScreenShareState = screenshare::ScreenShareState;

  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<fakes::FakeNetworkAdapters> adapters = std::make_shared<fakes::FakeNetworkAdapters>();
  std::shared_ptr<ScreenShareState> state;

  void SetUp() override {
    adapters->add("Ethernet", 3, {"192.168.1.20"});
    adapters->route_index = 3;
    state = std::make_shared<ScreenShareState>(
        bc::BroadcastServices{engine, std::make_shared<fakes::FakeEnvironment>(), adapters});
    ASSERT_TRUE(states.manage(state));
    commands::register_broadcast_commands(commands);
  }

  // Sessions end before the runtime, so that no peer runtime outlives it.
  void TearDown() override {
    std::vector<std::string> ids;
    for (const auto& [id, session] : state->broadcast_sessions) ids.push_back(id);
    for (const auto& id : ids) answer("screenshare_broadcast_reset_session", Json{{"sessionId", id}});
    IpcTest::TearDown();
  }

  std::string call_options(const std::string& command, const Json& record) {
    return answer(command, Json{{"options", record}});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app.emitted()) names.push_back(event.name);
    return names;
  }
};

}  // namespace tovanta::broadcast_test
