// The scripted students' native side for the thumbnail road bench: one process that stands in for the shell of
// every student page. Each student has a lane runtime of its own (its lane to the teacher is keyed by the teacher's
// id, so students cannot share one) behind its own IPC dispatcher with the real lane commands, on the data-channel
// library over the webrtcbin engine; and a scripted screen capture that turns the student's own 854x480 picture into
// budget-fitted JPEG frames as the native student capture does. JSON lines on stdin and stdout:
//   {"id":n,"student":"s","command":c,"args":{..}}            a lane command; {"id":n,"type":"reply","reply":text}
//   {"id":n,"student":"s","command":c,"raw":b64,"headers":{..}} a raw-body lane command, the body in base64
//   {"id":n,"student":"s","command":"student_thumbnail_start"|"..._stop"|"..._status","args":{..}}
//   {"id":n,"type":"encode","iterations":k}  one libturbojpeg encode of student 0's picture at quality 60, timed in
//                                           this thread's CPU: {"id":n,"type":"encode","cpuNs":..,"bytes":..}
//   {"type":"quit"}
// A capture frame goes out as {"type":"event","student":"s","name":"student-thumbnail-frame:<id>","payload":{..}}
// and every lane payload sent as {"type":"sent","student":"s","bytes":n}.

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshare/libdatachannel_runtime.h"
#include "core/base64.h"
#include "datachannel/library/library.h"
#include "datachannel/rtc_api.h"
#include "ipc/dispatcher.h"
#include "platform/linux/network_adapters.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/system_clock.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"
#include "screenshare/broadcast/line_peer.h"
#include "screenshare/capture/student_thumbnails.h"
#include "screenshare/capture/thumbnail_jpeg.h"

namespace {

using namespace tovanta;
using screenshare::capture::compress_to_budget;
using screenshare::capture::encode_thumbnail_jpeg;

constexpr std::uint32_t kWidth = 854;
constexpr std::uint32_t kHeight = 480;
constexpr int kBenchQuality = 60;

std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A desktop-like picture of the student's own: a background in the student's colour and a window with lines of
// block "text", so the JPEG lands near the budget as a real screen does, not as a flat colour.
std::vector<std::uint8_t> student_picture(std::uint32_t seed) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const std::uint8_t r = static_cast<std::uint8_t>(60 + (seed * 97) % 180);
  const std::uint8_t g = static_cast<std::uint8_t>(60 + (seed * 53 + 40) % 180);
  const std::uint8_t b = static_cast<std::uint8_t>(60 + (seed * 29 + 90) % 180);
  std::uint32_t noise = 2463534242u + seed * 7919u;
  auto next = [&noise] {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    return noise;
  };
  // Per text line (20 px apart), the blocks (6 px apart) that carry ink: words of 2 to 8 blocks between gaps.
  constexpr std::uint32_t kLines = 3;
  constexpr std::uint32_t kBlocks = 100;
  std::vector<bool> ink(kLines * kBlocks);
  for (std::uint32_t line = 0; line < kLines; ++line) {
    const std::uint32_t length = 30 + next() % (kBlocks - 30);
    for (std::uint32_t block = 0; block < length;) {
      const std::uint32_t word = 2 + next() % 7;
      for (std::uint32_t k = 0; k < word && block < length; ++k) ink[line * kBlocks + block++] = true;
      ++block;
    }
  }
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      const bool window = x > 60 && x < 790 && y > 40 && y < 420;
      if (!window) {
        p[0] = static_cast<std::uint8_t>(r * (kHeight - y / 2) / kHeight);
        p[1] = g;
        p[2] = static_cast<std::uint8_t>(b * (kWidth - x / 3) / kWidth);
      } else if (y < 64) {
        p[0] = p[1] = p[2] = 70;  // title bar
      } else {
        const std::uint32_t line = (y - 70) / 20;
        const std::uint32_t block = (x - 70) / 6;
        const bool dark = y >= 70 && x >= 70 && (y - 70) % 20 < 9 && (x - 70) % 6 < 5 && line < kLines &&
                          block < kBlocks && ink[line * kBlocks + block];
        p[0] = dark ? 30 : 245;
        p[1] = dark ? 30 : 245;
        p[2] = dark ? 40 : 240;
      }
      p[3] = 255;
    }
  }
  return rgba;
}

// The taskbar clock: the frame's number as 16 cells of 10x16 px in the bottom right, so each second's capture is a
// picture of its own, as a screen with a ticking clock gives, and the teacher's tile decodes every one.
void stamp_clock(std::vector<std::uint8_t>& rgba, std::uint64_t number) {
  for (std::uint32_t bit = 0; bit < 16; ++bit) {
    const std::uint8_t value = (number >> bit) & 1 ? 250 : 20;
    for (std::uint32_t y = kHeight - 28; y < kHeight - 12; ++y) {
      for (std::uint32_t x = kWidth - 20 - (bit + 1) * 10; x < kWidth - 20 - bit * 10 - 2; ++x) {
        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        p[0] = p[1] = p[2] = value;
      }
    }
  }
}

// The process's lines and the students' runtimes.
class Students {
 public:
  Students(async::Runtime& runtime, std::shared_ptr<const platform::Environment> environment,
           std::shared_ptr<const platform::NetworkAdapters> adapters, std::shared_ptr<platform::Clock> clock)
      : runtime_(runtime),
        environment_(std::move(environment)),
        adapters_(std::move(adapters)),
        clock_(std::move(clock)) {
    commands::register_lane_commands(commands_);
  }

  ~Students() {
    std::vector<std::shared_ptr<Capture>> captures;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, capture] : captures_) captures.push_back(capture);
      captures_.clear();
    }
    for (auto& capture : captures) capture->stop_and_join();
  }

  void handle(const Json& message) {
    const auto type = message.value("type", "");
    const auto id = message.value("id", Json());
    if (type == "encode") {
      encode_bench(id, message.value("iterations", 100));
      return;
    }
    const auto student = message.value("student", "");
    const auto command = message.value("command", "");
    if (command.rfind("student_thumbnail_", 0) == 0) {
      thumbnail_command(id, student, command, message.value("args", Json::object()));
      return;
    }
    const ipc::Dispatcher* dispatcher = dispatcher_of(student);
    if (dispatcher == nullptr) {
      reply(id, "rejected: no dispatcher");
      return;
    }
    ipc::Body body = message.value("args", Json::object());
    ipc::Headers headers;
    if (auto raw = message.find("raw"); raw != message.end() && raw->is_string()) {
      auto decoded = base64_decode(raw->get<std::string>());
      if (!decoded) {
        reply(id, "rejected: " + decoded.error());
        return;
      }
      line_peer::write_line({{"type", "sent"}, {"student", student}, {"bytes", decoded->size()}});
      body = ipc::Bytes(decoded->begin(), decoded->end());
      if (auto found = message.find("headers"); found != message.end() && found->is_object()) {
        for (auto it = found->begin(); it != found->end(); ++it) headers.emplace_back(it.key(), it->get<std::string>());
      }
    }
    ipc::IpcRequest request{
        command, std::move(body), std::move(headers), {"main", "main", std::string(line_peer::kOrigin)}, {}};
    request.reply = ipc::ReplyHandle(
        [id](ipc::Outcome outcome) { reply(id, outcome ? outcome->json_text() : "rejected: " + outcome.error()); });
    dispatcher->invoke(std::move(request));
  }

 private:
  // A scripted capture session: one frame every 1/fps s of the student's picture, fitted to the budget.
  struct Capture {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> last_frame_at{0};
    std::uint64_t started_at = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;

    void stop_and_join() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      if (thread.joinable()) thread.join();
    }
  };

  struct Student {
    ipc::ManagedStates states;
    std::unique_ptr<ipc::Dispatcher> dispatcher;
  };

  static void reply(const Json& id, const std::string& text) {
    line_peer::write_line({{"type", "reply"}, {"id", id}, {"reply", text}});
  }

  const ipc::Dispatcher* dispatcher_of(const std::string& student) {
    std::lock_guard lock(mutex_);
    auto& slot = students_[student];
    if (!slot) {
      auto made = std::make_unique<Student>();
      (void)made->states.manage(std::make_shared<screenshare::broadcast::LibdatachannelRuntimeCell>(
          screenshare::broadcast::LibdatachannelRuntimeServices{
              &datachannel::library_rtc_api(), environment_, adapters_, clock_, {}, {}}));
      auto created =
          ipc::Dispatcher::create(commands_, {runtime_, app_, made->states, {std::string(line_peer::kOrigin)}});
      if (!created) {
        std::cerr << "student lanes: " << created.error() << std::endl;
        students_.erase(student);
        return nullptr;
      }
      made->dispatcher = std::make_unique<ipc::Dispatcher>(std::move(*created));
      slot = std::move(made);
    }
    return slot->dispatcher.get();
  }

  std::uint32_t seed_of(const std::string& student) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = seeds_.try_emplace(student, static_cast<std::uint32_t>(seeds_.size()));
    return it->second;
  }

  void thumbnail_command(const Json& id, const std::string& student, const std::string& command, const Json& args) {
    const Json options = args.value("options", args);
    const std::string session = options.value("session_id", options.value("sessionId", ""));
    if (command == "student_thumbnail_status") {
      std::shared_ptr<Capture> capture;
      {
        std::lock_guard lock(mutex_);
        if (auto found = captures_.find(session); found != captures_.end()) capture = found->second;
      }
      Json status = {{"known", capture != nullptr}, {"alive", capture != nullptr}, {"start_failed", false}};
      if (capture) {
        const auto now = unix_ms();
        const auto last = capture->last_frame_at.load();
        status["frames_emitted"] = capture->frames.load();
        status["last_frame_age_ms"] = last == 0 ? Json() : Json(now - last);
        status["since_start_ms"] = now - capture->started_at;
      }
      reply(id, status.dump());
      return;
    }
    std::shared_ptr<Capture> previous;
    {
      std::lock_guard lock(mutex_);
      if (auto found = captures_.find(session); found != captures_.end()) {
        previous = found->second;
        captures_.erase(found);
      }
    }
    if (previous) previous->stop_and_join();
    if (command == "student_thumbnail_start") {
      auto capture = std::make_shared<Capture>();
      capture->started_at = unix_ms();
      const auto width = options.value("width", 426u);
      const auto height = options.value("height", 240u);
      const auto fps = std::max(options.value("fps", 1u), 1u);
      const auto quality = static_cast<std::uint8_t>(options.value("quality", 50u));
      const auto seed = seed_of(student);
      const std::string event = screenshare::capture::student_thumbnail_event_name(session);
      capture->thread =
          std::thread([capture_ptr = capture.get(), student, session, event, width, height, fps, quality, seed] {
            auto picture = student_picture(seed);
            const auto period = std::chrono::milliseconds(1000 / fps);
            const auto max_dim = std::max({width, height, 32u});
            auto due = std::chrono::steady_clock::now();
            std::unique_lock lock(capture_ptr->mutex);
            while (!capture_ptr->stop) {
              lock.unlock();
              stamp_clock(picture, capture_ptr->frames.load() + 1);
              auto outcome = compress_to_budget(max_dim, quality, [&](std::uint32_t dim, std::uint8_t q) {
                return encode_thumbnail_jpeg(picture, kWidth, kHeight, dim, q);
              });
              if (outcome.fit) {
                const auto& jpeg = outcome.fit->jpeg;
                const auto now = unix_ms();
                line_peer::write_line(
                    {{"type", "event"},
                     {"student", student},
                     {"name", event},
                     {"payload",
                      {{"session_id", session},
                       {"data", base64_encode(std::string_view(reinterpret_cast<const char*>(jpeg.bytes.data()),
                                                               jpeg.bytes.size()))},
                       {"width", jpeg.width},
                       {"height", jpeg.height},
                       {"timestamp", now}}}});
                capture_ptr->frames.fetch_add(1);
                capture_ptr->last_frame_at = now;
              } else {
                std::cerr << "student lanes: " << outcome.error << std::endl;
              }
              due += period;
              lock.lock();
              capture_ptr->changed.wait_until(lock, due, [capture_ptr] { return capture_ptr->stop.load(); });
            }
          });
      std::lock_guard lock(mutex_);
      captures_[session] = capture;
    }
    reply(id, "null");
  }

  // The comparison figure: thread CPU time of `iterations` plain encodes of the same picture at quality 60.
  static void encode_bench(const Json& id, int iterations) {
    auto picture = student_picture(0);
    stamp_clock(picture, 1);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (int i = 0; i < iterations; ++i) {
      if (tjCompress2(handle, picture.data(), static_cast<int>(kWidth), 0, static_cast<int>(kHeight), TJPF_RGBA, &jpeg,
                      &size, TJSAMP_420, kBenchQuality, 0) != 0) {
        line_peer::write_line({{"type", "encode"}, {"id", id}, {"error", tjGetErrorStr2(handle)}});
        tjFree(jpeg);
        tjDestroy(handle);
        return;
      }
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double ns =
        static_cast<double>(after.tv_sec - before.tv_sec) * 1e9 + static_cast<double>(after.tv_nsec - before.tv_nsec);
    line_peer::write_line({{"type", "encode"}, {"id", id}, {"cpuNs", ns / std::max(iterations, 1)}, {"bytes", size}});
    tjFree(jpeg);
    tjDestroy(handle);
  }

  async::Runtime& runtime_;
  std::shared_ptr<const platform::Environment> environment_;
  std::shared_ptr<const platform::NetworkAdapters> adapters_;
  std::shared_ptr<platform::Clock> clock_;
  ipc::CommandRegistry commands_;
  fakes::FakeAppHandle app_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Student>> students_;
  std::map<std::string, std::uint32_t> seeds_;
  std::map<std::string, std::shared_ptr<Capture>> captures_;
};

}  // namespace

int main() {
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  line_peer::install_line_log(*environment);
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime(*clock);
  auto engine = platform::webrtc::make_gst_webrtc_engine();
  if (!engine) {
    std::cerr << "student lanes: " << engine.error() << std::endl;
    return 1;
  }
  if (auto started = datachannel::library::start(std::move(*engine), nullptr); !started) {
    std::cerr << "student lanes: " << started.error() << std::endl;
    return 1;
  }
  {
    Students students(runtime, environment, platform::make_network_adapters(), clock);
    std::string line;
    while (std::getline(std::cin, line)) {
      auto message = parse_json(line);
      if (!message || !message->is_object()) continue;
      if (message->value("type", "") == "quit") break;
      students.handle(*message);
    }
  }
  runtime.shutdown();
  // The lanes' peers go with the library; their drop threads may still be running, so nothing is torn down after.
  datachannel::library::stop();
  std::cout.flush();
  std::_Exit(0);
}
