// File-transfer byte work over a 256 MiB file: the CRC-32C checksum and AES-256-CBC chunk encryption, each reported
// as a ratio to a plain read of the same file measured in the same run (the file is in the page cache for all of
// them, so the read is the floor that any pass over the file pays).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file_transfer/crypto.h"
#include "file_transfer/file_handle.h"

namespace {

namespace ft = tovanta::file_transfer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{256} << 20;
constexpr std::size_t kReadBytes = std::size_t{1} << 20;  // the checksum's largest read size
constexpr std::size_t kChunkBytes = 64 * 1024;            // a typical transfer chunk
const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// A file of random bytes, made once and removed at exit.
const std::string& test_file() {
  static const std::string path = [] {
    const auto folder = std::filesystem::temp_directory_path();
    std::string name = (folder / "tovanta-ft-bytes-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(kReadBytes / 8);
    for (std::size_t written = 0; written < kFileBytes; written += kReadBytes) {
      for (auto& word : block) word = random();
      if (::write(fd, block.data(), kReadBytes) != static_cast<ssize_t>(kReadBytes)) std::abort();
    }
    ::close(fd);
    std::atexit([] { std::remove(test_file().c_str()); });
    return name;
  }();
  return path;
}

// Reads the whole file in pieces of `piece` bytes and hands each to `use`.
void read_file(std::size_t piece, const std::function<void(const std::uint8_t*, std::size_t)>& use) {
  const int fd = ::open(test_file().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> buffer(piece);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count <= 0) break;
    use(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
}

double millis_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of five plain reads in pieces of `piece` bytes, after one that fills the page cache.
double plain_read_ms(std::size_t piece) {
  const auto touch = [](const std::uint8_t* data, std::size_t) { benchmark::DoNotOptimize(data); };
  read_file(piece, touch);
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) samples.push_back(millis_of([&] { read_file(piece, touch); }));
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void report(benchmark::State& state, double work_ms, double read_ms) {
  state.counters["ms"] = work_ms;
  state.counters["plain_read_ms"] = read_ms;
  state.counters["ratio_to_read"] = work_ms / read_ms;
  state.counters["MiB_per_s"] = 256.0 / (work_ms / 1000.0);
}

void BM_Crc32cChecksum(benchmark::State& state) {
  const double read_ms = plain_read_ms(kReadBytes);
  double total_ms = 0;
  for (auto _ : state) {
    total_ms += millis_of([] {
      auto checksum = ft::file_checksum_task(test_file(), static_cast<std::uint32_t>(kReadBytes));
      benchmark::DoNotOptimize(checksum);
    });
  }
  report(state, total_ms / static_cast<double>(state.iterations()), read_ms);
}

void BM_Aes256CbcChunks(benchmark::State& state) {
  const double read_ms = plain_read_ms(kChunkBytes);
  double total_ms = 0;
  for (auto _ : state) {
    total_ms += millis_of([] {
      read_file(kChunkBytes, [](const std::uint8_t* data, std::size_t size) {
        auto encrypted = ft::encrypt_chunk_with_random_iv({data, size}, kKey);
        if (!encrypted) std::abort();
        benchmark::DoNotOptimize(encrypted->ciphertext.data());
      });
    });
  }
  report(state, total_ms / static_cast<double>(state.iterations()), read_ms);
}

BENCHMARK(BM_Crc32cChecksum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Aes256CbcChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
