/*
 * Checks thread creation through spawn_thread: the name seen by the system and by logs, the stack
 * size, and what an exception in the body does. Results are written by the new thread and read
 * after join, which orders the accesses.
 */
#include "core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace tovanta {
namespace {

TEST(NamedThread, KeepsFifteenBytesForTheSystemAndTheFullNameForLogs) {
  std::string full, os_name;
  std::size_t stack = 0;
  auto thread = spawn_thread("monitoring-ingest-fatal", 8 * 1024 * 1024, [&] {
    full = current_thread_name();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    os_name = buffer;
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the stack size is the one really granted.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(thread) << thread.error();
  thread->join();
  EXPECT_EQ(full, "monitoring-ingest-fatal");
  EXPECT_EQ(os_name, "monitoring-inge");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(NamedThread, CutsAtACharacterBoundary) {
  EXPECT_EQ(os_thread_name("wgc-capture"), "wgc-capture");
  // 14 letters and 3 bytes make 17, over the limit of 15, so the whole character goes.
  EXPECT_EQ(os_thread_name("abcdefghijklmn수"), "abcdefghijklmn");  // the 3-byte character does not fit
}

TEST(NamedThread, ExceptionEndsOnlyThatThread) {
  auto thread = spawn_thread("thrower", kDefaultStackSize, [] { throw std::runtime_error("bad"); });
  ASSERT_TRUE(thread);
  thread->join();
  SUCCEED();
}

}  // namespace
}  // namespace tovanta
