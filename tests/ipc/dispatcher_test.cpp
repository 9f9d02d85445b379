/*
 * Drives the command dispatcher from registration to reply. Tests put handlers into `commands`,
 * and the first call() or answer() creates the dispatcher from that registry, so registrations
 * come before the first call. A request goes through invoke(), which reports whether it matched a
 * command, while the result travels separately through the request's reply handle; answer() waits
 * for it and turns it into text for comparison. Command names here must fit the command table,
 * because start-up refuses a registry that does not. ReplyHandle and the start-up checks are
 * tested directly, without the fixture's call path.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ipc_fixture.h"

namespace tovanta::ipc {
namespace {

using namespace std::chrono_literals;
using testing::Call;
using testing::IpcTest;

// Serves as managed state: one test has it injected into a handler, another leaves it out to make
// start-up fail.
struct QuitState {
  int confirmations = 0;
};

// Lookup is exact and case-sensitive. A miss gives two signals that must agree: invoke() returns
// false, and the reply handle still receives a rejection that repeats the name as it was sent.
TEST_F(IpcTest, NamesMatchOnlyWhole) {
  commands.add_sync("logging_get_recent", [this]() -> Status {
    ++handler_runs;
    return {};
  });
  // Near misses of registered names, and a name of the table whose handler is not built yet.
  for (const char* name :
       {"Greet", "greet ", "gree", "logging_get_recen", "LOGGING_GET_RECENT", "window_show", "no_such_command"}) {
    SCOPED_TRACE(name);
    // The `this->` is needed because the new local variable `call` already hides the member
    // function inside its own initializer.
    Call call = this->call(name, Json{{"name", "x"}});
    EXPECT_FALSE(call.matched);
    EXPECT_EQ(call.wait(), std::string("rejected: Command ") + name + " not found");
  }
  // The near misses must leave the counter at 0; the exact name then raises it to 1, which shows
  // that the handler was reachable throughout.
  EXPECT_EQ(handler_runs, 0);
  // A successful Status carries no value, so its reply is the JSON text null.
  EXPECT_EQ(answer("logging_get_recent", Json::object()), "null");
  EXPECT_EQ(handler_runs, 1);
}

// No handler is registered here: the dispatcher brings its own `greet`, which is also why
// registering one counts as a duplicate at start-up.
TEST_F(IpcTest, GreetIsAnsweredByTheDispatcher) {
  EXPECT_EQ(answer("greet", Json{{"name", "Ada"}}), R"("Hello, Ada! Welcome to Tovanta Orvel!")");
  // An empty string is a valid argument. A missing key and a value of the wrong type are refused,
  // with different endings to the message.
  EXPECT_EQ(answer("greet", Json{{"name", ""}}), R"("Hello, ! Welcome to Tovanta Orvel!")");
  EXPECT_EQ(answer("greet", Json::object()),
            "rejected: invalid args `name` for command `greet`: command greet missing required key name");
  EXPECT_EQ(answer("greet", Json{{"name", 5}}),
            "rejected: invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
}

TEST_F(IpcTest, SyncCommandsRunOnTheDeliveringThreadAsyncOnesOnTheRuntime) {
  // Atomic because the asynchronous handler writes its id on a runtime thread while the test reads
  // it on its own.
  std::atomic<std::thread::id> sync_thread, async_thread;
  commands.add_sync("get_arch", [&]() -> Result<std::string> {
    sync_thread = std::this_thread::get_id();
    return "x86_64";
  });
  commands.add_async("window_show", [&]() -> async::Task<Status> {
    async_thread = std::this_thread::get_id();
    co_return Status{};
  });

  Call sync_call = call("get_arch", Json::object());
  // The synchronous reply is already there when invoke returns.
  ASSERT_EQ(sync_call.reply.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(sync_call.wait(), R"("x86_64")");
  // The handler ran inside invoke(), so a slow synchronous handler would hold up the thread that
  // delivers requests.
  EXPECT_EQ(sync_thread.load(), std::this_thread::get_id());

  Call async_call = call("window_show", Json::object());
  EXPECT_TRUE(async_call.matched);
  // Waiting for the reply first ensures that the handler has stored its thread id before the next
  // check reads it.
  EXPECT_EQ(async_call.wait(), "null");
  EXPECT_NE(async_thread.load(), std::this_thread::get_id());
}

// A queued command may wait (for an engine, a disk): the delivering thread is free meanwhile, the commands of its
// queue follow it in delivery order, and other commands are answered at once.
TEST_F(IpcTest, QueuedSyncCommandsRunOffTheDeliveringThreadInOrder) {
  // Holds the first queued handler at released.wait() until the test calls set_value(), so the
  // checks in between see a blocked queue without relying on timing.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::atomic<std::thread::id> queued_thread;
  // The lock guards `order` against handlers on other threads. The test reads the vector without
  // it, which is sound because both replies have arrived by then.
  const auto record = [&](std::string name) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(name));
  };
  // Both commands name the queue "q", and that shared name is what makes get_path wait behind
  // get_env_var.
  commands.add_sync_queued("q", "get_env_var", params(arg<std::string>("name")),
                           [&](std::string name) -> Result<std::string> {
                             queued_thread = std::this_thread::get_id();
                             released.wait();
                             record(name);
                             return name;
                           });
  commands.add_sync_queued("q", "get_path", params(), [&]() -> Result<std::string> {
    record("path");
    return "/p";
  });
  // Registered without a queue, so it can be answered while "q" is blocked.
  commands.add_sync("get_arch", []() -> Result<std::string> { return "x86_64"; });

  Call waiting = call("get_env_var", Json{{"name", "A"}});
  Call behind = call("get_path", Json::object());
  // A match says that the command was found and accepted, not that its handler has run.
  EXPECT_TRUE(waiting.matched && behind.matched);
  // A zero wait just polls: timeout means no reply yet. These checks are EXPECT, so a failed one
  // still lets the test go on to set_value().
  EXPECT_EQ(waiting.reply.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(answer("get_arch", Json::object()), R"("x86_64")");
  EXPECT_EQ(behind.reply.wait_for(0s), std::future_status::timeout);

  // Must precede the two waits: with the handler still blocked, each would give up after ten
  // seconds with "no reply".
  release.set_value();
  EXPECT_EQ(waiting.wait(), R"("A")");
  EXPECT_EQ(behind.wait(), R"("/p")");
  // The first handler records "A" after its wait, so finding it ahead of "path" shows that
  // get_path did not overtake it.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "path"}));
  EXPECT_NE(queued_thread.load(), std::this_thread::get_id());
}

// Arguments of an asynchronous command are not part of matching. With `title` missing, invoke()
// still returns true, and the rejection comes later through the reply, without the handler body
// being entered.
TEST_F(IpcTest, AsyncArgumentErrorsArriveFromTheTask) {
  commands.add_async("window_set_title", params(optional_arg<std::string>("label"), arg<std::string>("title")),
                     [this](std::optional<std::string>, std::string) -> async::Task<Status> {
                       ++handler_runs;
                       co_return Status{};
                     });
  Call call = this->call("window_set_title", Json{{"label", "main"}});
  EXPECT_TRUE(call.matched);
  EXPECT_EQ(call.wait(),
            "rejected: invalid args `title` for command `window_set_title`: command window_set_title missing "
            "required key title");
  EXPECT_EQ(handler_runs, 0);
}

// A task is not cancelled when nobody wants its reply; it runs past its sleep to the end.
TEST_F(IpcTest, AsyncCommandRunsToItsEndAfterThePageHasGone) {
  std::atomic<bool> finished{false};
  commands.add_async("webview_reload", [&](CommandContext& context) -> async::Task<Status> {
    co_await context.runtime.sleep_for(5s);
    finished = true;
    co_return Status{};
  });
  std::promise<void> replied;
  auto request = testing::make_request("webview_reload", Json::object());
  // The page is gone: the shell drops whatever reply comes.
  request.reply = ReplyHandle([&replied](Outcome) { replied.set_value(); });
  ASSERT_TRUE(started().invoke(std::move(request)));

  // The task may not have reached its sleep when invoke() returns. Advancing the clock before the
  // sleep is pending would not count towards it, and the task would keep waiting.
  clock.wait_for_pending(1);
  clock.advance(5s);
  // The 5 s pass at once on the fake clock; the 10 s here are real time and bound the test if no
  // reply comes.
  ASSERT_EQ(replied.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(finished);
}

// The test keeps its own pointer to the state, so a count of 1 seen through it proves that the
// handler received the managed object itself and not a copy.
TEST_F(IpcTest, HandlersReceiveStateAndCaller) {
  auto quit = std::make_shared<QuitState>();
  ASSERT_TRUE(states.manage(quit));
  // The context is not listed in params(): a handler may take it as its first parameter, and the
  // listed arguments follow in order.
  commands.add_sync("confirm_quit", params(state<QuitState>()),
                    [](CommandContext& context, QuitState& state) -> Result<std::string> {
                      ++state.confirmations;
                      return context.caller().window_label + "/" + context.caller().webview_label + " " +
                             std::string(context.command);
                    });
  // Window and webview labels differ here so that a mix-up would show. The origin stays the app's
  // own, as a request from another one would not reach the handler.
  Call call = this->call(testing::make_request("confirm_quit", Json::object(), {},
                                               {"floatingBar", "floatingBar-view", std::string(testing::kAppOrigin)}));
  EXPECT_EQ(call.wait(), R"("floatingBar/floatingBar-view confirm_quit")");
  EXPECT_EQ(quit->confirmations, 1);
}

// The origin must equal a configured one exactly: a longer string with the same start, another
// letter case and an empty origin are refused. The reply has the same text as for an unknown
// command, so such a page cannot tell which names exist.
TEST_F(IpcTest, PagesOfOtherOriginsAreAnsweredLikeUnknownNames) {
  commands.add_sync("quit_app", [this]() -> Status {
    ++handler_runs;
    return {};
  });
  for (const char* origin : {"https://example.com", "", "tovanta://localhost.evil", "TOVANTA://LOCALHOST"}) {
    Call call = this->call(testing::make_request("quit_app", Json::object(), {}, {"main", "main", origin}));
    EXPECT_FALSE(call.matched) << origin;
    EXPECT_EQ(call.wait(), "rejected: Command quit_app not found") << origin;
  }
  EXPECT_EQ(handler_runs, 0);
}

// Exceptions do not escape from invoke() or from the task; they become a rejection with the
// command name and the text of what().
TEST_F(IpcTest, AThrowingHandlerStillGetsItsOneRejection) {
  commands.add_sync("get_platform", []() -> Result<std::string> { throw std::runtime_error("boom"); });
  commands.add_async("get_work_area", []() -> async::Task<Result<Json>> {
    throw std::runtime_error("bang");
    // Not reached, but its presence makes the lambda a coroutine. Without it the exception would
    // be thrown while the lambda is called, not from inside the task.
    co_return Json();
  });
  EXPECT_EQ(answer("get_platform", Json::object()), "rejected: command get_platform failed unexpectedly: boom");
  EXPECT_EQ(answer("get_work_area", Json::object()), "rejected: command get_work_area failed unexpectedly: bang");
}

TEST_F(IpcTest, RepliesCarryOrderedJsonAndRawBytes) {
  // OrderedJson keeps insertion order, so "version" stays ahead of "name". Plain Json sorts its
  // keys: {"b","a"} below is sent as {"a","b"}.
  commands.add_sync("get_app_info", []() -> Result<OrderedJson> {
    return OrderedJson{{"version", "0.7.0"}, {"name", "Tovanta"}};
  });
  commands.add_sync("ft_generate_session_key", []() -> Result<Json> { return Json{{"b", 1}, {"a", 2}}; });
  commands.add_sync("ft_decrypt_chunk_raw", params(raw_body("ft_decrypt_chunk_raw")),
                    [](Bytes body) -> Result<Bytes> { return body; });
  // An optional maps to its value or to null. The text "{}" is sent as a JSON string with its
  // quotes, not as an empty object.
  commands.add_sync("load_teacher_autologin", params(arg<bool>("stored")),
                    [](bool stored) -> Result<std::optional<std::string>> {
                      return stored ? std::optional<std::string>("{}") : std::nullopt;
                    });
  EXPECT_EQ(answer("get_app_info", Json::object()), R"({"version":"0.7.0","name":"Tovanta"})");
  EXPECT_EQ(answer("ft_generate_session_key", Json::object()), R"({"a":2,"b":1})");
  EXPECT_EQ(answer("ft_decrypt_chunk_raw", Bytes{1, 2, 3}), "bytes:3");

  EXPECT_EQ(answer("load_teacher_autologin", Json{{"stored", true}}), R"("{}")");
  EXPECT_EQ(answer("load_teacher_autologin", Json{{"stored", false}}), "null");
}

// A file name or a process's output need not be UTF-8; the reply still goes out as JSON text.
TEST_F(IpcTest, RepliesWithInvalidUtf8AreValidJsonText) {
  commands.add_sync("get_current_dir", []() -> Result<std::string> { return std::string("/home/\xFFx"); });
  commands.add_async("get_work_area", []() -> async::Task<Result<OrderedJson>> {
    // The key ends in a lead byte without its continuation, and the value is the first two bytes
    // of a three-byte sequence. Keys and nested values must both be repaired, and the two-byte
    // fragment becomes one replacement character, not two.
    co_return OrderedJson{{"name\xC3", {"\xE2\x82"}}};
  });
  // U+FFFD, the Unicode replacement character, in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(answer("get_current_dir", Json::object()), "\"/home/" + replacement + "x\"");
  EXPECT_EQ(answer("get_work_area", Json::object()), "{\"name" + replacement + "\":[\"" + replacement + "\"]}");
  EXPECT_TRUE(parse_json(answer("get_work_area", Json::object())));
}

// The first answer wins and later ones return false. Moving a handle carries its state along,
// answered or not, so the duty to reply exists once however often the handle moves.
TEST(ReplyHandle, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  const auto record = [&sent](Outcome outcome) { sent.push_back(testing::describe(outcome)); };
  {
    ReplyHandle handle(record);
    EXPECT_TRUE(handle.resolve(Json(1)));
    EXPECT_FALSE(handle.reject("late"));
    ReplyHandle moved = std::move(handle);
    // The answered state moved too. Neither handle sends anything at the end of the block, which
    // is why "1" is the sole entry from it.
    EXPECT_FALSE(moved.resolve(Json(2)));
  }
  {
    ReplyHandle handle(record);
    // The name is used in the rejection that the destructor sends for an unanswered handle.
    handle.set_command("window_show");
    ReplyHandle moved = std::move(handle);  // the moved-from handle no longer answers
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "rejected: command window_show ended without a reply"}));
}

// Faults are collected and reported together in one error, so a single start shows the whole list.
TEST_F(IpcTest, StartUpRefusesRegistrationsThatDoNotFitTheTable) {
  // One registration is enough for a duplicate, since the dispatcher already provides this name.
  commands.add_sync("greet", []() -> Status { return {}; });
  commands.add_sync("not_a_command", []() -> Status { return {}; });
  commands.add_sync("window_show", []() -> Status { return {}; });
  commands.add_sync("ft_decrypt_chunk_raw", []() -> Status { return {}; });
  commands.add_sync("file_exists", params(raw_body("file_exists")), [](Bytes) -> Status { return {}; });
  // At this point no QuitState has been passed to states.manage(), so the handler's argument could
  // not be supplied.
  commands.add_sync("check_pending_open_settings", params(state<QuitState>()), [](QuitState&) -> Status { return {}; });
  // Calls create() directly, because started() would turn the error into an exception.
  const auto created = Dispatcher::create(commands, {runtime, app, states, {std::string(testing::kAppOrigin)}});
  ASSERT_FALSE(created);
  const std::string& text = created.error();
  EXPECT_TRUE(text.starts_with("invalid command registrations: ")) << text;
  // The parts are searched for one by one, so the test does not fix their order in the message.
  for (const std::string part :
       {"`greet` is registered twice", "`not_a_command` is not in the command table",
        "`window_show` is registered as sync but the command table lists it as async",
        "`ft_decrypt_chunk_raw` is registered with a JSON body but the command table lists a raw body",
        "`file_exists` is registered with a raw body but the command table lists a JSON body",
        "`check_pending_open_settings` needs managed state"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n in: " << text;
  }

  CommandRegistry fine;
  // The same registry fails and then passes; the one thing that changes in between is the managed
  // state. So state must be managed before the dispatcher is created.
  fine.add_sync("check_pending_open_settings", params(state<QuitState>()), [](QuitState&) -> Status { return {}; });
  EXPECT_FALSE(Dispatcher::create(fine, {runtime, app, states, {std::string(testing::kAppOrigin)}}));
  ASSERT_TRUE(states.manage(std::make_shared<QuitState>()));
  // One object per type: a second QuitState is refused.
  EXPECT_FALSE(states.manage(std::make_shared<QuitState>()));
  EXPECT_TRUE(Dispatcher::create(fine, {runtime, app, states, {std::string(testing::kAppOrigin)}}));
  // With an empty origin list no request could be accepted, so creation fails instead.
  EXPECT_EQ(Dispatcher::create(fine, {runtime, app, states, {}}).error(), "no trusted origin for IPC requests");
}

}  // namespace
}  // namespace tovanta::ipc
