/*
 * Exercises bounded, unbounded and one-shot channels on a small runtime. Queue state is checked
 * directly through try_send and try_receive, while the waiting calls run as tasks whose results
 * come back to the test thread.
 */
#include "core/async/channel.h"

#include <gtest/gtest.h>

#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "fakes/fake_clock.h"
#include "fakes/run_task.h"

namespace tovanta::async {
namespace {

using fakes::run_task;
using fakes::start_task;

struct ChannelTest : ::testing::Test {
  fakes::FakeClock clock;
  // Takes the clock at construction, so the clock has to be declared first; it is also destroyed
  // last.
  Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(ChannelTest, TrySendReportsFullAndClosed) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  EXPECT_EQ(tx.try_send(3), TrySend::full);
  rx.close();
  EXPECT_EQ(tx.try_send(4), TrySend::closed);
}

TEST_F(ChannelTest, ReceiverDrainsQueuedValuesAfterTheLastSenderIsDropped) {
  auto [tx, rx] = make_channel<int>(4);
  {
    auto second = tx;
    EXPECT_EQ(second.try_send(1), TrySend::sent);
  }
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  // With `second` already gone, this drops the last sender. Otherwise the loop below would wait
  // for more values after 1 and 2.
  tx = Sender<int>();

  const auto received = run_task(runtime, [](Receiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> values;
    while (auto v = co_await r.receive()) values.push_back(*v);
    co_return values;
  }(std::move(rx)));
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST_F(ChannelTest, WaitingSendResumesWhenRoomFrees) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(1), TrySend::sent);
  // The sender is a parameter because the coroutine frame keeps parameters, while captures would
  // die with the temporary lambda.
  auto sent = start_task(runtime, [](Sender<int> s) -> Task<bool> { co_return co_await s.send(2); }(tx));
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(rx.try_receive(), 2);
}

TEST_F(ChannelTest, UnboundedChannelNeverReportsFull) {
  auto [tx, rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(tx.try_send(i), TrySend::sent);
  EXPECT_EQ(rx.queued(), 10000u);
}

TEST_F(ChannelTest, DroppedOneShotIsSeenByItsReceiver) {
  auto [tx, rx] = make_oneshot<std::string>();
  auto received = start_task(runtime, [](OneShotReceiver<std::string> r) -> Task<std::optional<std::string>> {
    co_return co_await r.receive();
  }(std::move(rx)));
  { auto dropped = std::move(tx); }
  // Holds whether the drop comes before or after the task starts receiving.
  EXPECT_EQ(received.get(), std::nullopt);
}

TEST_F(ChannelTest, OneShotDeliversItsValue) {
  auto [tx, rx] = make_oneshot<std::string>();
  EXPECT_TRUE(std::move(tx).send("ready"));
  EXPECT_EQ(run_task(runtime, rx.receive()), "ready");
}

}  // namespace
}  // namespace tovanta::async
