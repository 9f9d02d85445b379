/*
 * The client's worker sleeps on `SteppingClock`, and `run_until`, called from the test thread,
 * moves fake time to the next wake-up until a condition holds. Requests travel over real loopback
 * sockets to `IngestServer`, which records each one, stamps it with fake seconds if it has a
 * clock, and then answers. Real time serves only as a limit on waiting, so long retry delays pass
 * quickly. `TelemetryTest` ties these together and brings the worker to rest before the client,
 * the server and the clock are destroyed, in that order.
 */
#pragma once
// Telemetry tests: a client on fake time with its own folders, a scripted ingest server on 127.0.0.1 and a clock
// wrapper that lets a test move fake time from one sleep of the worker to the next.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/capture_sink.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "monitoring/client.h"
#include "platform/linux/http/curl_http_client.h"

namespace tovanta::monitoring::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using fakes::read_text;
using fakes::write_text;

// Fixes the name argument, so a fixture can declare a plain `TempDir temp;` member.
struct TempDir : fakes::TempDir {
  TempDir() : fakes::TempDir("tovanta-telemetry") {}
};

// FakeClock whose sleepers are visible: a test advances exactly to the earliest wake-up.
class SteppingClock final : public platform::Clock {
 public:
  std::int64_t unix_time_ms() const override { return fake.unix_time_ms(); }
  platform::MonoTime now() const override { return fake.now(); }
  // Blocks the calling thread for real until fake time reaches the deadline. If no thread advances
  // the clock, the call does not return.
  void sleep_for(platform::Nanos duration) override {
    // Shared because `std::function` needs a copyable callable and a promise can only be moved.
    auto woken = std::make_shared<std::promise<void>>();
    auto done = woken->get_future();
    platform::MonoTime deadline;
    {
      // One lock covers reading the time, listing the deadline and setting the timer. Otherwise
      // `next_wakeup` could report a deadline whose timer is not set yet, and time could move past
      // it.
      std::lock_guard lock(mutex_);
      deadline = fake.now() + duration;
      sleepers_.insert(deadline);
      fake.call_at(deadline, [woken] { woken->set_value(); });
    }
    changed_.notify_all();
    // Waits without the lock, since `next_wakeup` and other sleepers need it meanwhile.
    done.wait();
    std::lock_guard lock(mutex_);
    // Erases by iterator to drop one entry; erasing by value would also drop other threads
    // sleeping to the same deadline.
    sleepers_.erase(sleepers_.find(deadline));
  }
  // Timers set here are not listed in `sleepers_`, so `run_until` does not step to them; they are
  // left to the fake clock.
  platform::TimerId call_at(platform::MonoTime deadline, std::function<void()> fire) override {
    return fake.call_at(deadline, std::move(fire));
  }
  bool cancel(platform::TimerId id) override { return fake.cancel(id); }

  // The earliest wake-up still in the future, waiting up to `patience` of real time for one.
  std::optional<platform::MonoTime> next_wakeup(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    std::optional<platform::MonoTime> next;
    changed_.wait_for(lock, patience, [&] {
      const auto now = fake.now();
      // The set is sorted, so the first deadline after `now` is the earliest one.
      for (const auto deadline : sleepers_) {
        // A deadline at or before `now` belongs to a thread that has been released but has not yet
        // removed its entry. Reporting it would not move time forward.
        if (deadline > now) {
          next = deadline;
          return true;
        }
      }
      return false;
    });
    // Still empty if patience ran out.
    return next;
  }

  // Moves fake time from wake-up to wake-up until `done` holds; false when it does not within `limit` of real time.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // The limit is real time, so a stuck worker makes the test fail instead of hang.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done()) return true;
      // With sleepers at 5 s and 30 s and fake time at 0, the steps are 5 s and then 25 s. When
      // nobody sleeps, the worker may be busy with a real request, so the loop waits up to 1 ms
      // and asks `done` again.
      if (const auto next = next_wakeup(1ms)) fake.advance(*next - fake.now());
    }
    // Catches a condition that came true during the last step.
    return done();
  }

  double seconds_elapsed(platform::MonoTime since) const {
    return std::chrono::duration<double>(fake.now() - since).count();
  }

  fakes::FakeClock fake;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_`. A multiset, because several threads may sleep to the same instant.
  std::multiset<platform::MonoTime> sleepers_;
};

struct Received {
  std::string body;
  Json json;
  // Empty when the header was not sent, which differs from a header with an empty value.
  std::optional<std::string> authorization;
  double at_seconds = 0;  // fake seconds since the server's clock origin

  // A body that is not valid JSON, or not an object, counts as 0 events.
  std::size_t events() const { return json.contains("events") ? json["events"].size() : 0; }
  // Needs `i < events()`; the const lookup does not create a missing key or element.
  const Json& event(std::size_t i) const { return json["events"][i]; }
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  // A shared future, so copies of one answer wait on the same promise and a test can release
  // several requests at once.
  std::shared_future<void> hold{};  // answers once this is ready, when set
};

// An ingest endpoint on 127.0.0.1 that records every request and answers by script.
class IngestServer {
 public:
  using Script = std::function<Answer(const Received& request, std::size_t index)>;

  // Without a clock, `at_seconds` stays 0 in each record.
  explicit IngestServer(SteppingClock* clock = nullptr) : clock_(clock) {
    if (clock_) origin_time_ = clock_->now();
    // The pattern matches every path, so a test that cares about the path cannot rely on this
    // server to check it.
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Received received;
      received.body = request.body;
      // The false turns exceptions off: a malformed body is recorded as a discarded value.
      received.json = Json::parse(request.body, nullptr, false);
      if (request.has_header("Authorization")) received.authorization = request.get_header_value("Authorization");
      if (clock_) received.at_seconds = clock_->seconds_elapsed(origin_time_);
      Script script;
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        // Index and insertion share one lock, so `index` is the request's position in `requests_`
        // even when requests overlap.
        index = requests_.size();
        requests_.push_back(received);
        // Copied so that the script runs unlocked; it may block or call `count()` without a
        // deadlock.
        script = script_;
      }
      // Sent before the answer, so `wait_for_count` can return while the reply is still held back.
      changed_.notify_all();
      const Answer answer = script ? script(received, index) : Answer{};
      if (answer.hold.valid()) answer.hold.wait();
      response.status = answer.status;
      for (const auto& [name, value] : answer.headers) response.set_header(name, value);
      response.set_content("{}", "application/json");
    });
    // Binding comes before the thread starts, so `port_` is fixed before `url()` can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the join below would never return.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~IngestServer() {
    // `stop()` ends the accept loop so that the join can finish. A handler still waiting on `hold`
    // delays that, so release it first.
    server_.stop();
    thread_.join();
  }

  // Applies to requests that have not yet copied the old script.
  void answer(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  void answer_always(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    answer([status, headers](const Received&, std::size_t) { return Answer{status, headers}; });
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + "/api/v1/admin/monitoring/ingest"; }

  // Returns a copy, so the caller can read it while more requests arrive.
  std::vector<Received> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Waits in real time and does not move fake time; a request that depends on a sleeping worker
  // needs `run_until`.
  bool wait_for_count(std::size_t n, std::chrono::seconds limit = 20s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  std::size_t total_events() const {
    std::size_t total = 0;
    for (const auto& request : requests()) total += request.events();
    return total;
  }

 private:
  // Not owned; the clock must outlive the server.
  SteppingClock* clock_;
  platform::MonoTime origin_time_{};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> requests_;
  Script script_;
};

// A port on 127.0.0.1 with nothing listening: connections to it are refused at once.
inline std::string unreachable_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel choose a free port, and `getsockname` reads it
  // back. The order matters, as each step needs the one before.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);  // bound but never listening, now released
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ingest";
}

inline MonitoringFolders folders_in(const fs::path& root) {
  MonitoringFolders folders;
  folders.local_data = root / "data";
  folders.temp = root / "tmp";
  return folders;
}

class TelemetryTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  // Declared after `clock`, whose pointer it keeps, so it is destroyed before it.
  IngestServer server{clock.get()};
  fakes::ScopedCapture capture;
  std::shared_ptr<TelemetryClient> client;

  void SetUp() override { client = make_client(server.url()); }

  void TearDown() override {
    if (client) {
      // A worker asleep on fake time wakes only if time moves, so it is brought to rest while
      // server and clock still exist. The null check above allows a test to drop the client
      // itself.
      EXPECT_TRUE(clock->run_until([&] { return client->worker_idle(); })) << "the worker did not come to rest";
      client.reset();
    }
  }

  // Passing false for `consent` only skips writing the file. `SetUp` has already written one in
  // the same folders, so a second client made that way still finds it.
  std::shared_ptr<TelemetryClient> make_client(std::optional<std::string> url, bool consent = true) {
    TelemetryServices services;
    services.clock = clock;
    services.folders = folders_in(temp.root());
    services.make_http = [] { return platform::make_http_client(); };
    services.config.url = std::move(url);
    if (consent) {
      // The data folder is private: made the way the client makes it, so that the client accepts it.
      const auto path = monitoring_consent_path(services.folders);
      EXPECT_TRUE(ensure_parent_folder(path));
      write_text(path, "true");
    }
    return TelemetryClient::create(std::move(services));
  }

  // These three helpers dereference `client`, so they cannot be used after it has been reset.
  fs::path consent_file() const { return monitoring_consent_path(client->folders()); }
  fs::path device_id_file() const { return monitoring_device_id_path(client->folders()); }
  fs::path report_file() const { return pending_fatal_report_path(client->folders()); }

  bool settle() {
    return clock->run_until([&] { return client->worker_idle(); });
  }

  std::size_t lines_containing(std::string_view part) const {
    std::size_t count = 0;
    // The cast removes the const that this const method puts on `capture`; the records are only
    // read.
    for (const auto& record : const_cast<fakes::ScopedCapture&>(capture).sink().records()) {
      // Adds 0 or 1, so a record holding the text twice counts once.
      count += record.message.find(part) != std::string::npos;
    }
    return count;
  }
  bool logged(std::string_view part) const { return lines_containing(part) > 0; }
};

}  // namespace tovanta::monitoring::testing
