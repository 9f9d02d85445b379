// Class archives. Reports, each against a comparison run in the same process:
// - our Deflate64 inflater against zlib's inflate, both decoding 8 MiB of the same data (7z makes the Deflate64
//   stream, zlib the Deflate one), as output bytes per second;
// - unpacking and repackaging an archive holding 64 MiB against a plain read/write copy of 64 MiB;
// - the peak resident memory of unpacking and repackaging 16 MiB and 64 MiB, which must not grow with the archive.
// Needs 7z on PATH.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/class_archive.h"
#include "archive/deflate64.h"
#include "archive/file_io.h"
#include "archive/zip_reader.h"

// Measures decompression and archive speed with Google Benchmark, then memory use outside it.
// Inputs are made on first use and cached: in function-local statics for the two compressed
// streams, and as files in one temporary directory for the archives. The benchmarks publish bytes
// per second, RateReporter collects those rates while printing them, and main divides pairs of
// them once the runs are over. The memory pass comes last and reuses the cached archives, after
// which main deletes the directory, so nothing may use work_dir() beyond that point.
extern char** environ;

namespace tovanta::archive {
namespace {

namespace fs = std::filesystem;

// Also the output size both inflate benchmarks check against, so a decoder that stops early is
// reported as an error instead of as a fast run.
constexpr std::size_t kInflateBytes = 8u << 20;

// The directory is created by the first call and shared by all later ones. mkdtemp overwrites the
// X characters in place, so pattern holds the real name afterwards.
fs::path work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tovanta-archive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// The temporary stream is flushed and closed at the end of the statement, so another process can
// read the file as soon as this returns.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text-like data with near and far repeats, so that both coders find matches.
std::string compressible(std::size_t size) {
  std::string out;
  out.reserve(size + 256);
  // A fixed seed gives the same data on every run. It must not be zero, because the xor-shift
  // steps would then yield zero forever.
  std::uint64_t state = 88172645463325252ull;
  while (out.size() < size) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    // The size test keeps the subtraction below from wrapping. With 60,000 bytes written and a
    // remainder of 12,345, the copy starts at 47,654. Distances run from 1 to 50,000, so some lie
    // beyond Deflate's 32 KiB window but within Deflate64's 64 KiB. A copy that starts near the
    // end is cut short there, since append takes no more than the string holds.
    if (state % 7 == 0 && out.size() > 50'000) {
      const auto from = out.size() - 1 - state % 50'000;
      out.append(out, from, 200 + state % 800);
    } else {
      out += "student " + std::to_string(state % 997) + " opened worksheet " + std::to_string(state % 31) + "\n";
    }
  }
  // The last piece usually overshoots, so the text is trimmed to the exact size the benchmarks
  // expect.
  out.resize(size);
  return out;
}

// Incompressible bytes for the stored archives.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 2463534242ull;
  // Fills whole 8-byte words only; a remainder of up to 7 bytes would stay zero. The caller passes
  // whole MiB, which leaves none.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  return out;
}

const std::string& inflate_source() {
  static const std::string data = compressible(kInflateBytes);
  return data;
}

// The raw Deflate64 stream of inflate_source(), as 7z writes it into a zip entry.
const std::vector<std::uint8_t>& deflate64_stream() {
  static const std::vector<std::uint8_t> stream = [] {
    const auto dir = work_dir();
    write_file(dir / "data.bin", inflate_source());
    std::vector<std::string> args = {
        "7z", "a", "-tzip", "-mm=Deflate64", (dir / "d64.zip").string(), (dir / "data.bin").string()};
    // These pointers refer into the strings of args, which must stay alive and unchanged until the
    // spawn. The null entry ends the list.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Starts as a failure, so a spawn that never happens takes the same abort path as a 7z that
    // exits with an error or is killed by a signal.
    int status = 1;
    if (posix_spawnp(&pid, "7z", &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
      std::fprintf(stderr, "7z failed\n");
      std::abort();
    }
    UniqueFd fd(::open((dir / "d64.zip").c_str(), O_RDONLY));
    auto reader = ZipReader::open(fd.get());
    if (!reader) std::abort();
    const auto& info = reader->info(0);
    std::uint8_t header[30];
    if (!read_at(fd.get(), info.local_header_offset, header)) std::abort();
    // The data follows the 30 fixed header bytes, the name and the extra field, whose lengths are
    // little-endian 16-bit values at 26 and 28. Length bytes 36 and 1 mean 36 + 256 = 292. They
    // are read from the local header because its extra field may differ in length from the one in
    // the central directory.
    const std::uint64_t start =
        info.local_header_offset + 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
    std::vector<std::uint8_t> out(info.compressed_size);
    if (!read_at(fd.get(), start, out)) std::abort();
    return out;
  }();
  return stream;
}

const std::vector<std::uint8_t>& deflate_stream() {
  static const std::vector<std::uint8_t> stream = [] {
    const auto& data = inflate_source();
    z_stream z{};
    // Negative window bits select raw Deflate without zlib header or checksum, to match the raw
    // Deflate64 stream. BM_ZlibInflate must pass the same value.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call below can complete the
    // stream; the buffer is then cut to the bytes produced.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }();
  return stream;
}

void BM_Deflate64Inflate(benchmark::State& state) {
  const auto& stream = deflate64_stream();
  std::vector<std::uint8_t> out(8192);
  std::size_t total = 0;
  for (auto _ : state) {
    std::size_t offset = 0;
    // Hands out the cached stream in pieces of up to 8192 bytes without copying, then empty spans
    // once it is used up. The offset starts again at zero in each iteration.
    Deflate64Inflater inflater([&]() -> Result<std::span<const std::uint8_t>> {
      const auto n = std::min<std::size_t>(8192, stream.size() - offset);
      std::span<const std::uint8_t> chunk(stream.data() + offset, n);
      offset += n;
      return chunk;
    });
    total = 0;
    while (true) {
      auto n = inflater.read(out);
      // Error and end of data both leave the loop; the size check after the timing tells them
      // apart.
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  if (total != kInflateBytes) state.SkipWithError("Deflate64 output differs in size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflateBytes));
}

void BM_ZlibInflate(benchmark::State& state) {
  const auto& stream = deflate_stream();
  std::vector<std::uint8_t> out(8192);
  std::size_t total = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    total = 0;
    int rc = Z_OK;
    // Ends on Z_STREAM_END as well as on an error. All input is supplied up front, while output
    // goes through an 8 KiB buffer as in the Deflate64 run.
    while (rc == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
  }
  if (total != kInflateBytes) state.SkipWithError("zlib output differs in size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInflateBytes));
}

// A source file of `megabytes` MiB and the archive that holds it.
fs::path stored_archive(std::size_t megabytes) {
  const auto dir = work_dir();
  const auto file = dir / ("payload-" + std::to_string(megabytes) + ".bin");
  const auto archive = dir / ("pack-" + std::to_string(megabytes) + ".classpack");
  // The archive's presence marks both files as ready, so the payload is generated once per size.
  // BM_PlainCopy, BM_Repackage and main build the payload's name themselves, so the naming must
  // stay the same in all of them.
  if (!fs::exists(archive)) {
    write_file(file, noise(megabytes << 20));
    if (!repackage_class_archive({{file.string(), "files/1_payload.bin"}}, "{}", archive.string(), 0)) std::abort();
  }
  return archive;
}

void plain_copy(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  std::vector<std::uint8_t> buffer(8192);
  while (true) {
    auto n = read_some(in.get(), buffer);
    if (!n || *n == 0) break;
    if (!write_all(out.get(), std::span(buffer.data(), *n))) std::abort();
  }
}

void BM_PlainCopy(benchmark::State& state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  const auto source = work_dir() / ("payload-" + std::to_string(megabytes) + ".bin");
  // Called for its side effect: it makes sure the payload exists before timing starts.
  stored_archive(megabytes);
  for (auto _ : state) plain_copy(source, work_dir() / "copy.bin");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (megabytes << 20)));
}

void BM_Unpack(benchmark::State& state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  const auto archive = stored_archive(megabytes);
  for (auto _ : state) {
    if (!unpack_class_archive(archive.string(), (work_dir() / "out").string(), (work_dir() / "kept").string()))
      state.SkipWithError("unpacking failed");
  }
  // Counts payload bytes, not archive size, so that the rate can be divided by that of
  // BM_PlainCopy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (megabytes << 20)));
}

void BM_Repackage(benchmark::State& state) {
  const auto megabytes = static_cast<std::size_t>(state.range(0));
  stored_archive(megabytes);
  const auto source = work_dir() / ("payload-" + std::to_string(megabytes) + ".bin");
  for (auto _ : state) {
    if (!repackage_class_archive({{source.string(), "files/1_payload.bin"}}, "{}",
                                 (work_dir() / "re.classpack").string(), 0))
      state.SkipWithError("repackaging failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (megabytes << 20)));
}

// Real time makes the rates count waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_Deflate64Inflate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repackage)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Keyed by function name without arguments, so BM_Unpack/64 is stored as BM_Unpack, the name
      // main looks up. A later run of the same function replaces the earlier rate.
      if (const auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        rates[run.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

// The peak resident set (VmHWM) of one call, in KiB, after resetting the peak.
long peak_kib_of(const std::function<void()>& work) {
  // Writing 5 resets the peak to the current resident size. The temporary closes here, so the
  // reset takes effect before work starts. Memory the process already holds still counts in the
  // result.
  std::ofstream("/proc/self/clear_refs") << "5";
  work();
  std::ifstream status("/proc/self/status");
  std::string line;
  // Skips the 6 characters of the label; strtol passes over the blanks and stops at the unit, so
  // "VmHWM:   5120 kB" gives 5120. Without such a line the result is -1.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace
}  // namespace tovanta::archive

int main(int argc, char** argv) {
  using namespace tovanta::archive;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* ours, const char* reference) {
    const auto a = reporter.rates.find(ours);
    const auto b = reporter.rates.find(reference);
    // A benchmark left out by a filter has no rate, so its ratio is silently dropped.
    if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) return;
    std::printf("%s / %s throughput: %.3f\n", ours, reference, a->second / b->second);
  };
  ratio("BM_Deflate64Inflate", "BM_ZlibInflate");
  ratio("BM_Unpack", "BM_PlainCopy");
  ratio("BM_Repackage", "BM_PlainCopy");

  // Resident memory, measured after the data files exist so that only the call itself is counted.
  for (const std::size_t megabytes : {16u, 64u}) {
    // Must come before peak_kib_of: generating the payload holds all of it in memory and would
    // swamp the figure.
    const auto archive = stored_archive(megabytes);
    const auto dir = work_dir();
    const long unpack = peak_kib_of(
        [&] { (void)unpack_class_archive(archive.string(), (dir / "out").string(), (dir / "kept").string()); });
    const long repack = peak_kib_of([&] {
      (void)repackage_class_archive({{(dir / ("payload-" + std::to_string(megabytes) + ".bin")).string(), "f"}}, "{}",
                                    (dir / "re.classpack").string(), 0);
    });
    std::printf("peak resident memory at %zu MiB: unpack %ld KiB, repackage %ld KiB\n", megabytes, unpack, repack);
  }
  std::error_code ignored;
  // The error code overload keeps a failed cleanup from throwing after the results are printed.
  std::filesystem::remove_all(work_dir(), ignored);
  benchmark::Shutdown();
  return 0;
}
