// The watcher's loop on a stepping clock, fake locks and a fake process runner, against a scripted service on
// loopback: the waits it takes, the requests it makes, the rooms it hands over and what it logs.

#include "autoconnect/watcher_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "app/startup_support.h"
#include "autoconnect/pending_room.h"
#include "fakes/fake_named_locks.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_facts.h"
#include "fakes/loopback_http_server.h"
#include "fakes/stepping_clock.h"
#include "fakes/temp_dir.h"
#include "platform/linux/http/curl_http_transport.h"
#include "platform/linux/system_facts.h"

namespace tovanta::autoconnect {
namespace {

using testing::LoopbackHttpServer;
using Lines = std::vector<std::string>;

// Runs the watcher's loop to its end against a loopback server that hands out scripted replies. A
// World holds everything for one run: configuration file, locks, process runner, reply queues and
// a stepping clock. Each sleep on that clock calls back into the test, which can change the
// configuration, release a lock or disable the watcher, and disabling is how the rows with waits
// end. Afterwards the sleeps, requests, started programs and log lines are compared with the row.
// The mutex covers the reply queues and error lines while the watcher and the server's handler are
// at work.
std::string ok(std::string_view body) {
  return LoopbackHttpServer::response(200, "OK", body, {{"Content-Type", "application/json"}});
}
std::string status(int code, std::string_view body) {
  return LoopbackHttpServer::response(code, "Status", body, {{"Content-Type", "application/json"}});
}

// The reply gives no refresh time, so a token from it has the default life, which the table shows
// to be 600000 ms.
const std::string kToken =
    ok(R"({"success":true,"data":{"tokens":[{"token":"tok","audience":"preclass-autoconnect"}]}})");
// A refresh time of 0 makes the token stale as soon as it arrives, so each poll needs a new one.
const std::string kTokenAlwaysStale =
    ok(R"({"success":true,"data":{"refreshAfterMs":0,"tokens":[{"token":"tok","audience":"preclass-autoconnect"}]}})");
// The message is what the watcher logs as the reason. After this reply a student configuration
// asks for a new session and then a token in the same pass, while a special room logs the failure
// and waits.
const std::string kTokenRefused = status(500, R"({"success":false,"message":"session expired"})");

// An empty room leaves the target out, so a reply can say to join without naming a room, which is
// the case for the cached target. An empty poll leaves out pollAfterMs; otherwise its text goes in
// unquoted and must be a number.
std::string target(std::string_view revision, bool join, std::string_view room = "", std::string poll = "") {
  std::string data = fmt::format(R"("revision":"{}","shouldJoin":{})", revision, join);
  if (!room.empty()) data += fmt::format(R"(,"target":{{"roomCode":"{}","hostName":"Ms. Kim"}})", room);
  if (!poll.empty()) data += R"(,"pollAfterMs":)" + poll;
  return ok(R"({"status":"success","data":{)" + data + "}}");
}

// One target reply; `main_app_starts` takes the main application's lock while the request is in flight.
struct Poll {
  std::string reply;
  bool main_app_starts = false;
};

// Declared ahead because the hooks in the table take a World, which is defined after the table's
// row type.
struct World;
using Hook = std::function<void(World&)>;

struct LoopCase {
  std::string name;
  std::function<void(WatcherConfig&)> configure;
  std::vector<std::string> tokens;          // replies in turn; afterwards kToken
  std::vector<Poll> polls;                  // replies in turn; afterwards shouldJoin false
  std::map<std::size_t, Hook> after_sleep;  // by the number of sleeps so far; 0: before the watcher starts
  // A row that expects waits needs a number here, since the loop goes on for as long as the
  // configuration stays enabled.
  std::size_t disable_after = 0;            // the configuration is disabled after this many sleeps (0: never)
  std::vector<std::int64_t> waits;
  std::string requests;  // T token, S session, P target poll (P:rev with a revision)
  Lines started;         // room codes of the started applications
  Lines log_has;         // lines the watcher log holds, in this order (others may come between); "x*": starts with x
  // Kept last and with a default, so that rows without session replies can leave it out.
  std::vector<std::string> sessions = {};  // session replies in turn
};

// The account kind keeps its default, and the student rows count on that. The interval of 3000 ms
// is the wait the rows show when a reply sets none.
WatcherConfig base_config(const std::string& license, const std::string& proxy) {
  WatcherConfig c;
  c.enabled = true;
  c.school_code = "S1";
  c.grade = "3";
  c.class_num = "2";
  c.school_name = "Hanbit";
  c.user_name = "Minji";
  c.session_key = "sk";
  c.device_id = "dev-1";
  c.license_base_url = license;
  c.proxy_base_url = proxy;
  c.poll_interval_ms = 3000;
  c.launch_app_on_room_found = true;
  return c;
}

// One case's machine: its own files, clock, locks, runner and scripted service.
struct World {
  testing::TempHome home{"watcher-loop"};
  std::shared_ptr<fakes::SteppingClock> clock = std::make_shared<fakes::SteppingClock>();
  std::shared_ptr<fakes::FakeNamedLocks> locks = std::make_shared<fakes::FakeNamedLocks>();
  std::shared_ptr<fakes::FakeProcessRunner> runner = std::make_shared<fakes::FakeProcessRunner>();
  std::shared_ptr<fakes::FakeSystemFacts> system = std::make_shared<fakes::FakeSystemFacts>();
  // Uses this World's stepping clock and not a clock of the home, so log times and waits run on
  // the same time.
  WatcherFiles files{home.environment, clock};
  // Holding this lock stands for a running main application, and resetting the pointer stands for
  // closing it.
  std::unique_ptr<platform::HeldLock> main_app;
  std::unique_ptr<platform::HeldLock> other_watcher;
  std::mutex mutex;
  std::deque<std::string> tokens, sessions;
  std::deque<Poll> polls;
  Lines errors;
  // Declared after the mutex and the queues because the handler uses them. Members are destroyed
  // in reverse order, so the server goes first, while what its handler reaches still exists.
  LoopbackHttpServer server{[this](const testing::ReceivedRequest& request) { return answer(request); }};
  std::shared_ptr<platform::HttpTransport> transport = platform::make_http_transport();

  // The addresses depend on the server, so they can be built just once it runs. One ends in a
  // slash and the other does not, which sends both spellings through the watcher's joining of
  // addresses.
  WatcherConfig config() { return base_config(server.url("/license/"), server.url("/proxy")); }

  // Goes through the real file, because that is where the watcher picks up a change. A failed
  // check leaves this function but does not stop the run.
  void change_config(const std::function<void(WatcherConfig&)>& change) {
    auto current = read_watcher_config(files);
    ASSERT_TRUE(current && *current);
    change(**current);
    ASSERT_TRUE(write_watcher_config(files, **current));
  }

  void main_app_starts() { main_app = std::move(*locks->try_acquire(kMainAppMutexName)); }
  void main_app_ends() { main_app.reset(); }

  // The result holds callbacks that point back to this World, so the World must outlive the run.
  // The executable path set here is the one the started commands are checked against.
  WatcherServices services() {
    system->executable = "/opt/tovanta/tovanta";
    return {files,
            clock,
            locks,
            {system, runner},
            [this]() -> Result<std::shared_ptr<const platform::HttpTransport>> { return transport; },
            [this](std::string_view line) {
              std::lock_guard lock(mutex);
              errors.emplace_back(line);
            }};
  }

  // Shortens the requests to one line in the order they arrived: a token request, a first poll and
  // a poll after revision r1 give "T P P:r1".
  std::string requests_made() const {
    std::string out;
    for (const auto& request : server.requests()) {
      if (!out.empty()) out += ' ';
      if (request.target.ends_with("/preclass/token")) {
        out += 'T';
      } else if (request.target.ends_with("/student/session")) {
        out += 'S';
      } else if (const auto query = request.target.find("?lastRevision="); query != std::string::npos) {
        // 14 is the length of "?lastRevision=", so what remains is the revision itself.
        out += "P:" + request.target.substr(query + 14);
      } else {
        // Whatever is neither a token nor a session request ends up as a poll, so an unexpected
        // address shows as an extra P in the comparison.
        out += 'P';
      }
    }
    return out;
  }

  Lines started_rooms() const {
    Lines rooms;
    for (const auto& command : runner->commands()) {
      EXPECT_EQ(command.program, "/opt/tovanta/tovanta");
      // This check does not stop the function, so the length is tested again before the arguments
      // are indexed.
      EXPECT_EQ(command.args.size(), 2u);
      if (command.args.size() == 2) {
        EXPECT_EQ(command.args[0], "--autoconnect-room");
        rooms.push_back(command.args[1]);
      }
    }
    return rooms;
  }

  // Hands out the queued replies one by one and then falls back to a default, so a row needs to
  // list just the replies it cares about. The fallback poll says not to join and carries the
  // revision "end".
  std::string answer(const testing::ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    auto next = [](std::deque<std::string>& queue, const std::string& otherwise) {
      if (queue.empty()) return otherwise;
      std::string reply = queue.front();
      queue.pop_front();
      return reply;
    };
    if (request.target.ends_with("/preclass/token")) return next(tokens, kToken);
    if (request.target.ends_with("/student/session")) {
      return next(sessions, ok(R"({"success":true,"data":{"sessionKey":"sk2","deviceId":"dev-2"}})"));
    }
    if (polls.empty()) return target("end", false);
    Poll poll = polls.front();
    polls.pop_front();
    // The lock is taken before the reply goes out. The watcher has then already found the main
    // application closed and sent its poll, so it meets the lock when it acts on the reply.
    if (poll.main_app_starts) main_app_starts();
    return poll.reply;
  }
};

// Whether `lines` holds `wanted` in this order.
bool holds_in_order(const Lines& lines, const Lines& wanted) {
  // The search for each wanted line begins just behind the last match, so a line that is wanted
  // twice must also be logged twice.
  auto at = lines.begin();
  for (const auto& line : wanted) {
    at = std::find_if(at, lines.end(), [&](const std::string& have) {
      return line.ends_with('*') ? have.starts_with(line.substr(0, line.size() - 1)) : have == line;
    });
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The rows also set out when a room is handed over. With the main application closed, the same
// room is started each time; with it running, the room handed over last is held back and a
// different one still starts. A reply to join without a target uses the remembered room, and a
// reply not to join forgets it: afterwards r3 without a target starts nothing, and r4 with room A
// starts although the application has come up.
TEST(WatcherLoop, EdgeCasesTable) {
  const auto same = [](WatcherConfig&) {};
  const auto end_main_app = [](World& w) { w.main_app_ends(); };
  // Waits follow three rules: pollAfterMs is raised to at least 1000, a reply without it uses the
  // configured interval, and a failure waits the interval but at least 5000, so 3000 gives 5000
  // and 8000 stays 8000. Two waits of 300000 use up a token's 600000 ms, so a new one is fetched
  // before the third poll, which still sends revision r2. A changed device id, in contrast, drops
  // the revision too.
  const std::vector<LoopCase> cases{
      {"poll after 0 waits 1000", same, {}, {{target("r1", false, "", "0")}}, {}, 1, {1000}, "T P", {}, {}},
      {"poll after 500 waits 1000", same, {}, {{target("r1", false, "", "500")}}, {}, 1, {1000}, "T P", {}, {}},
      {"no poll after: the poll interval",
       same,
       {},
       {{target("r1", false)}, {target("r2", false)}},
       {},
       2,
       {3000, 3000},
       "T P P:r1",
       {},
       {}},
      {"failure with interval 3000 waits 5000",
       same,
       {},
       {{status(500, "<html>")}},
       {},
       1,
       {5000},
       "T P",
       {},
       {"target request failed: target response parse failed: status=500 contentType=application/json "
        "contentLength=Some(6) bodyBytes=6 error=last read: '<' at line 1 column 2"}},
      {"failure with interval 8000 waits 8000",
       [](WatcherConfig& c) { c.poll_interval_ms = 8000; },
       {},
       {{status(503, R"({"status":"error","message":"busy"})")}},
       {},
       1,
       {8000},
       "T P",
       {},
       {"target request failed: busy"}},
      {"a token lives 600000 ms",
       same,
       {},
       {{target("r1", false, "", "300000")}, {target("r2", false, "", "300000")}, {target("r3", false)}},
       {},
       3,
       {300000, 300000, 3000},
       "T P P:r1 T P:r2",
       {},
       {}},
      {"refreshAfterMs 0: a token before every poll",
       same,
       {kTokenAlwaysStale, kTokenAlwaysStale},
       {{target("r1", false)}, {target("r2", false)}},
       {},
       2,
       {3000, 3000},
       "T P T P:r1",
       {},
       {}},
      {"401 drops the token without a reload",
       same,
       {},
       {{status(401, "")}, {target("r1", false)}},
       // Disabled during the 401 wait: the next pass still runs, since that wait is not followed by a reload.
       {},
       1,
       {1000, 3000},
       "T P T P",
       {},
       {"target request unauthorized: will reissue token", "preclass auto-connect token issued",
        "watcher exiting: config disabled or removed"}},
      {"unauthorized message acts as a 401",
       same,
       {},
       {{status(403, R"({"status":"error","message":"unauthorized"})")}, {target("r1", false)}},
       {},
       2,
       {1000, 3000},
       "T P T P",
       {},
       {"target request unauthorized: will reissue token"}},
      {"main app running: no request, one check per second",
       same,
       {},
       {},
       {{0, [](World& w) { w.main_app_starts(); }}},
       3,
       {1000, 1000, 1000},
       "",
       {},
       {"watcher exiting while main app is running: config disabled or removed"}},
      {"main app started during the poll, same room: suppressed",
       same,
       {},
       {{target("r1", true, "A", "1000")}, {target("r2", true, "A", "1000"), true}},
       {{2, end_main_app}},
       2,
       {1000, 1000},
       "T P P:r1",
       {"A"},
       {"pending room written", "launch suppressed by main app mutex"}},
      {"main app started during the poll, other room: handed over",
       same,
       {},
       {{target("r1", true, "A", "1000")}, {target("r2", true, "B", "1000"), true}},
       {{2, end_main_app}},
       2,
       {1000, 1000},
       "T P P:r1",
       {"A", "B"},
       {}},
      {"same room while the main app is not up: handed over each time",
       same,
       {},
       {{target("r1", true, "A", "1000")}, {target("r1", true, "A", "1000")}},
       {},
       2,
       {1000, 1000},
       "T P P:r1",
       {"A", "A"},
       {}},
      {"cached target while the main app runs, then after it closed",
       same,
       {},
       {{target("r1", true, "A", "1000")}, {target("r2", true, "", "1000"), true}, {target("r3", true, "", "1000")}},
       {{2, end_main_app}},
       3,
       {1000, 1000, 1000},
       "T P P:r1 P:r2",
       {"A", "A"},
       {"target response: shouldJoin=true hasTarget=true pollAfterMs=1000",
        "cached target launch suppressed by main app mutex", "using cached target room", "pending room written"}},
      {"shouldJoin false forgets the room and the cached target",
       same,
       {},
       {{target("r1", true, "A", "1000")},
        {target("r2", false, "", "1000")},
        {target("r3", true, "", "1000")},
        {target("r4", true, "A", "1000"), true}},
       {{4, end_main_app}},
       4,
       {1000, 1000, 1000, 1000},
       "T P P:r1 P:r2 P:r3",
       {"A", "A"},
       {}},
      {"changes beside the identity keep token and revision",
       same,
       {},
       {{target("r1", false)}, {target("r2", false)}},
       {{1,
         [](World& w) {
           // None of these four values belongs to the identity. The next poll still sends r1 with
           // the old token, while the wait after it is already 4000.
           w.change_config([](WatcherConfig& c) {
             c.poll_interval_ms = 4000;
             c.launch_app_on_room_found = false;
             c.school_name = "Other";
             c.user_name.reset();
           });
         }}},
       2,
       {3000, 4000},
       "T P P:r1",
       {},
       {}},
      {"a new device id drops token and revision",
       same,
       {},
       {{target("r1", false)}, {target("r2", false)}},
       {{1, [](World& w) { w.change_config([](WatcherConfig& c) { c.device_id = "dev-9"; }); }}},
       2,
       {3000, 3000},
       "T P T P",
       {},
       {}},
      {"special room: no session refresh",
       [](WatcherConfig& c) { c.account_kind = "special_room"; },
       {kTokenRefused, kTokenRefused},
       {},
       {},
       2,
       {5000, 5000},
       "T T",
       {},
       {"token issue failed for special room: session expired; skipping student session refresh",
        "watcher exiting after special room token issue failure: config disabled or removed"}},
      {"student: session refreshed and token issued in the same pass",
       same,
       {kTokenRefused},
       {{target("r1", false)}},
       {},
       1,
       {3000},
       "T S T P",
       {},
       {"token issue failed: session expired; trying student session refresh",
        "student session refreshed and preclass token issued"}},
      {"student: refresh refused",
       same,
       {kTokenRefused},
       {},
       {},
       1,
       {5000},
       "T S",
       {},
       {"student session refresh failed: gone",
        "watcher exiting after token issue failure: config disabled or removed"},
       {status(400, R"({"success":false,"message":"gone"})")}},
      {"launchAppOnRoomFound false: written, not started",
       [](WatcherConfig& c) { c.launch_app_on_room_found = false; },
       {},
       {{target("r1", true, "A", "1000")}},
       {},
       1,
       {1000},
       "T P",
       {},
       {"pending room written"}},
      {"a second watcher ends at once",
       same,
       {},
       {{target("r1", true, "A")}},
       {{0, [](World& w) { w.other_watcher = std::move(*w.locks->try_acquire(kWatcherMutexName)); }}},
       0,
       {},
       "",
       {},
       {"watcher process skipped: another watcher instance is already running"}},
      {"a pending room that cannot be written: started anyway",
       same,
       {},
       {{target("r1", true, "A", "1000")}},
       {{0, [](World& w) { std::filesystem::create_directories(pending_room_path(w.files) / "x"); }}},
       1,
       {1000},
       "T P",
       {"A"},
       {"failed to write pending room: failed to write pending room: *", "launching main app for detected room"}},
      {"disabled during a wait: ends after it",
       same,
       {},
       {{target("r1", false)}},
       {},
       1,
       {3000},
       "T P",
       {},
       {"watcher exiting: config disabled or removed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each row, so no lock, queued reply, file or clock time carries over to the
    // next one.
    World world;
    WatcherConfig config = world.config();
    c.configure(config);
    ASSERT_TRUE(write_watcher_config(world.files, config));
    world.tokens.assign(c.tokens.begin(), c.tokens.end());
    world.sessions.assign(c.sessions.begin(), c.sessions.end());
    world.polls.assign(c.polls.begin(), c.polls.end());
    world.clock->on_sleep = [&](std::size_t sleeps) {
      // Marks a run as failed when it reaches 20 sleeps; the longest row expects four.
      ASSERT_LT(sleeps, 20u) << "the watcher did not end";
      // The hook comes before the disabling below, so a row that uses the same number for both has
      // the main application closed by the time the watcher finds itself disabled.
      if (auto hook = c.after_sleep.find(sleeps); hook != c.after_sleep.end()) hook->second(world);
      // The count is at least 1 here, so 0 matches no sleep and leaves the configuration enabled.
      if (sleeps == c.disable_after) world.change_config([](WatcherConfig& w) { w.enabled = false; });
    };
    // Runs after the configuration was written, so the data folder already exists for a hook that
    // puts something in it, and before the watcher looks at any lock.
    if (auto hook = c.after_sleep.find(0); hook != c.after_sleep.end()) hook->second(world);

    // Returns when the loop has ended, so everything below reads a finished run.
    run_autoconnect_watcher(world.services());

    EXPECT_EQ(world.clock->sleeps_ms(), c.waits);
    EXPECT_EQ(world.requests_made(), c.requests);
    EXPECT_EQ(world.started_rooms(), c.started);
    const Lines log = world.home.watcher_log();
    EXPECT_TRUE(holds_in_order(log, c.log_has)) << ::testing::PrintToString(log);
    // The watcher's lock is held only while it runs.
    if (!world.other_watcher) {
      EXPECT_FALSE(world.locks->is_held(std::string(kWatcherMutexName)));
    }
    // Covers just the runs that logged a written room; where the write fails, there is no file to
    // read.
    if (std::find(log.begin(), log.end(), "pending room written") != log.end()) {
      auto room = read_pending_room(world.files);
      ASSERT_TRUE(room);
      EXPECT_EQ(room->source, "orvel-watcher");
      // This holds for the cached target as well: the reply that uses it names no host, so the
      // host name has to be remembered along with the room.
      EXPECT_EQ(room->host_name, std::optional<std::string>("Ms. Kim"));
      EXPECT_EQ(std::filesystem::status(pending_room_path(world.files)).permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
}

// What ends the watcher before its first poll, and what reaches standard error.
TEST(WatcherLoop, StartChecks) {
  {
    World world;
    // No configuration file was written here, and the watcher logs the same line for that as for a
    // disabled one.
    run_autoconnect_watcher(world.services());
    EXPECT_EQ(world.home.watcher_log(),
              (Lines{"watcher process started", "watcher exiting: config missing or disabled"}));
  }
  {
    World world;
    // The raw write below goes around the code that would create the folder.
    ASSERT_TRUE(ensure_watcher_data_dir(world.files));
    fakes::write_text(watcher_config_path(world.files), "{");
    run_autoconnect_watcher(world.services());
    const Lines log = world.home.watcher_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("watcher exiting: failed to parse watcher config: ")) << log[1];
    // 17 is the length of "watcher exiting: ". What follows goes to standard error as well, with a
    // tag in front and a line break behind it.
    EXPECT_EQ(world.errors, Lines{"[OrvelAutoConnectWatcher] " + log[1].substr(17) + "\n"});
  }
  {
    World world;
    ASSERT_TRUE(write_watcher_config(world.files, world.config()));
    auto services = world.services();
    // The configuration is valid and enabled, so the start gets as far as building the client. The
    // failure must reach both the log and standard error, and no request may be sent.
    services.build_http_client = []() -> Result<std::shared_ptr<const platform::HttpTransport>> {
      return fail("no TLS backend");
    };
    run_autoconnect_watcher(services);
    EXPECT_EQ(world.home.watcher_log().back(), "watcher exiting: failed to build http client: no TLS backend");
    EXPECT_EQ(world.errors, Lines{"[OrvelAutoConnectWatcher] failed to build http client: no TLS backend\n"});
    EXPECT_TRUE(world.server.requests().empty());
  }
}

// After an upgrade renamed a new executable over the running one, the hand-over starts the new file.
TEST(WatcherLoop, ExecutablePathWithoutTheDeletedSuffix) {
  fakes::TempDir temp("watcher-exe");
  // Linux adds this suffix to the path of a running program whose file was removed or replaced.
  // Starting the path as reported would fail, so the suffix is cut off.
  EXPECT_EQ(platform::current_executable_file("/opt/tovanta/tovanta (deleted)"), "/opt/tovanta/tovanta");
  EXPECT_EQ(platform::current_executable_file("/opt/tovanta/tovanta"), "/opt/tovanta/tovanta");
  const auto named_so = temp.root() / "tool (deleted)";
  // The file has to exist: a path that names a real file is kept whole, even when its name happens
  // to end in the suffix.
  fakes::write_text(named_so, "");
  EXPECT_EQ(platform::current_executable_file(named_so), named_so);
}

}  // namespace
}  // namespace tovanta::autoconnect
