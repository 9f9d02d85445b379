// read_binary_file and write_binary_file of 16 MiB through the dispatcher: the commands as built (bytes read from
// and written to JSON directly) against the same commands over a per-byte nlohmann array (a Json value per byte
// for the reply, the generic per-element argument reader for the content). Reports time and the peak of heap bytes
// above the starting point during a call, and the ratios of the two.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "commands/files.h"
#include "core/json.h"
#include "fakes/fake_shell.h"
#include "fakes/temp_dir.h"
#include "files/file_ops.h"
#include "ipc/dispatcher.h"
#include "platform/linux/system_clock.h"

namespace {

// Heap bytes currently held through operator new, and their high-water mark. Direct malloc calls
// and the over-aligned forms of new are not counted.
std::atomic<std::int64_t> heap_now{0};
std::atomic<std::int64_t> heap_peak{0};

// Adds the block's usable size, not the requested one, because operator delete can ask malloc for
// the same figure without a stored size. Only the difference between two readings is meaningful.
void count_alloc(void* p) {
  if (p == nullptr) return;
  const auto now = heap_now.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends either when
  // this thread has stored its value or when another has stored one at least as high.
  for (auto peak = heap_peak.load(); now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would look like exhausted memory, so a zero-byte request asks
  // for one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read before the block is freed.
  heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
// Ignores the given size and forwards, so the amount subtracted matches what count_alloc added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tovanta::bench {
namespace {

// Given to the dispatchers as the accepted origin and to each request as its source, so the two
// agree.
constexpr const char* kOrigin = "tovanta://localhost";
constexpr std::size_t kFileBytes = 16 * 1024 * 1024;

// The same two commands with a Json value per byte.
void register_per_byte_commands(ipc::CommandRegistry& commands) {
  // Names and argument keys have to equal those of the built commands, since the benchmarks send
  // identical requests to both dispatchers.
  commands.add_async("read_binary_file", ipc::params(ipc::arg<std::string>("path")),
                     [](std::string path) -> async::Task<Result<Json>> {
                       auto bytes = files::read_file(path);
                       if (!bytes) co_return fail(bytes.error());
                       Json array = Json::array();
                       // Each byte becomes a Json value of its own, which is the cost this variant
                       // exists to show.
                       for (const auto byte : *bytes) array.push_back(byte);
                       co_return array;
                     });
  commands.add_async("write_binary_file",
                     ipc::params(ipc::arg<std::string>("path"), ipc::arg<std::vector<std::uint8_t>>("content")),
                     [](std::string path, std::vector<std::uint8_t> content) -> async::Task<Status> {
                       co_return files::write_file(
                           path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
                     });
}

// Member order matters: the runtime takes a reference to the clock, and the dispatchers are
// created from the runtime, app and states, so they are declared last and destroyed first. The
// destructor body shuts the runtime down before any member goes.
struct Setup {
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  fakes::FakeAppHandle app;
  ipc::ManagedStates states;
  fakes::TempDir temp{"tovanta-bench-files"};
  std::string source = (temp.root() / "source.bin").string();
  std::string target = (temp.root() / "target.bin").string();
  std::map<std::string, std::unique_ptr<ipc::Dispatcher>> dispatchers;  // "built", "per_byte"

  Setup() {
    std::string bytes(kFileBytes, '\0');
    // Repeatable content with varied byte values, so the JSON numbers differ in length. Bits 24 to
    // 31 of the product are kept: i = 0 gives 0x00, i = 1 gives 0x9e, i = 2 gives 0x3c.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    (void)files::write_file(source, bytes);
    ipc::CommandRegistry built;
    commands::register_file_commands(built,
                                     {[](std::string_view, std::string_view, const monitoring::ContextPairs&) {}});
    ipc::CommandRegistry per_byte;
    register_per_byte_commands(per_byte);
    // Both dispatchers get the same runtime, app, states and origin, leaving the registry as the
    // only difference.
    for (auto& [name, registry] :
         {std::pair<std::string, ipc::CommandRegistry*>{"built", &built}, {"per_byte", &per_byte}}) {
      auto created = ipc::Dispatcher::create(*registry, {runtime, app, states, {kOrigin}});
      if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        std::abort();
      }
      dispatchers[name] = std::make_unique<ipc::Dispatcher>(std::move(*created));
    }
  }
  ~Setup() { runtime.shutdown(); }
};

// Built on the first call, which the benchmarks make before their timing loops, and then shared,
// so writing the source file is not measured.
Setup& setup() {
  static Setup instance;
  return instance;
}

// One call through the dispatcher; the reply's JSON text is written as the page bridge writes it. Returns the
// reply's size.
std::size_t invoke(ipc::Dispatcher& dispatcher, const char* command, Json arguments) {
  // done is captured by reference; this frame outlives the reply because get() blocks until it has
  // been delivered.
  std::promise<std::size_t> done;
  auto reply = done.get_future();
  dispatcher.invoke(ipc::IpcRequest{
      command, std::move(arguments), {}, {"main", "main", kOrigin}, ipc::ReplyHandle([&done](ipc::Outcome outcome) {
        if (!outcome) {
          std::fprintf(stderr, "%s\n", outcome.error().c_str());
          // Ends the program rather than letting a failed command be recorded as a fast one.
          std::abort();
        }
        // Building the text happens before the promise is set, so its time and memory belong to
        // the measured call.
        done.set_value(outcome->json_text().size());
      })});
  return reply.get();
}

void record_peak(benchmark::State& state, std::int64_t peak_above_start) {
  state.counters["peak_heap_mib"] = static_cast<double>(peak_above_start) / (1024.0 * 1024.0);
}

void BM_ReadBinaryFile(benchmark::State& state, const std::string& which) {
  auto& s = setup();
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto start = heap_now.load();
    // Resets the high-water mark to the present level, so what earlier calls or the setup used
    // does not count towards this one. The result kept is the largest of all iterations.
    heap_peak.store(start);
    benchmark::DoNotOptimize(invoke(*s.dispatchers[which], "read_binary_file", Json{{"path", s.source}}));
    peak = std::max(peak, heap_peak.load() - start);
  }
  record_peak(state, peak);
}

void BM_WriteBinaryFile(benchmark::State& state, const std::string& which) {
  auto& s = setup();
  auto bytes = files::read_file(s.source);
  std::int64_t peak = 0;
  for (auto _ : state) {
    // Building the arguments is excluded from the time, and by reading start only afterwards,
    // their memory is excluded from the peak as well.
    state.PauseTiming();
    Json arguments{{"path", s.target}, {"content", *bytes}};  // as the page bridge has parsed it
    const auto start = heap_now.load();
    heap_peak.store(start);
    state.ResumeTiming();
    benchmark::DoNotOptimize(invoke(*s.dispatchers[which], "write_binary_file", std::move(arguments)));
    peak = std::max(peak, heap_peak.load() - start);
  }
  record_peak(state, peak);
}

// The captured string must be a key of Setup::dispatchers, and main finds the results by the name
// formed here, so the two labels have to stay in step with both.
BENCHMARK_CAPTURE(BM_ReadBinaryFile, built, std::string("built"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ReadBinaryFile, per_byte, std::string("per_byte"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_WriteBinaryFile, built, std::string("built"))->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_WriteBinaryFile, per_byte, std::string("per_byte"))->Unit(benchmark::kMillisecond)->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as usual, then keeps the figures by benchmark name. A later report with the same name
  // replaces the time of the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto& figures = results[run.benchmark_name()];
      figures.first = run.GetAdjustedRealTime();
      if (const auto it = run.counters.find("peak_heap_mib"); it != run.counters.end())
        figures.second = it->second.value;
    }
  }
  std::map<std::string, std::pair<double, double>> results;  // time, peak heap
};

}  // namespace
}  // namespace tovanta::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanta::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string command : {"Read", "Write"}) {
    const auto find = [&](const std::string& which) {
      // Matches by prefix because the library appends settings such as the iteration count to the
      // name. A benchmark that did not run yields zeros.
      for (const auto& [name, figures] : reporter.results)
        if (name.starts_with("BM_" + command + "BinaryFile/" + which)) return figures;
      return std::pair<double, double>{0, 0};
    };
    const auto built = find("built");
    const auto per_byte = find("per_byte");
    // Avoids dividing by zero when the built variant was filtered out. Figures above 1 mean the
    // per-byte array costs more: 400 ms against 20 ms prints 20.00x.
    if (built.first > 0 && built.second > 0) {
      std::printf("%s 16 MiB: per-byte array / built: time %.2fx, peak heap %.2fx (%.0f MiB vs %.0f MiB)\n",
                  command.c_str(), per_byte.first / built.first, per_byte.second / built.second, per_byte.second,
                  built.second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
