#include "screenshare/broadcast/libdatachannel_runtime/remote_ice_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tovanta::screenshare::broadcast {
namespace {

// However many candidates arrive while the engine blocks, they run one after another on one thread, and the queue
// refuses what lies beyond its bound instead of growing.
TEST(RemoteIceWorker, OneThreadAndABoundedQueue) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::mutex mutex;
  std::vector<std::size_t> order;
  std::set<std::string> threads;
  std::promise<void> all_done;
  {
    RemoteIceWorker worker;
    ASSERT_TRUE(worker.post([&] {
      entered.set_value();
      released.wait();
    }));
    entered.get_future().wait();  // the first task holds the thread; the queue is empty again
    for (std::size_t i = 0; i < RemoteIceWorker::kMaxQueued; ++i) {
      ASSERT_TRUE(worker.post([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
        threads.insert(current_thread_name());
        if (order.size() == RemoteIceWorker::kMaxQueued) all_done.set_value();
      })) << i;
    }
    const auto refused = worker.post([] { ADD_FAILURE() << "ran beyond the bound"; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "256 remote candidates are waiting already");
    release.set_value();
    all_done.get_future().wait();
  }
  std::vector<std::size_t> expected(RemoteIceWorker::kMaxQueued);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads, std::set<std::string>{"hv-dc-remote-ice-add"});
}

}  // namespace
}  // namespace tovanta::screenshare::broadcast
