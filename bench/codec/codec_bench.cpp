// Per-frame cost of the capture codec path at capture sizes: BGRA -> I420 conversion (reported as a ratio to a plain
// memcpy of the same frame, the memory-bandwidth floor, measured in the same run) and H.264 encoding, with the
// encoder's threading on and off. CPU time is the whole process's (encoder threads included); the counter
// core_share_at_30fps is the fraction of one core that 30 such frames a second take.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "screenshare/wgc_converter.h"
#include "screenshare/wgc_encoder_openh264.h"

namespace {

using namespace tovanta::screenshare;
using Clock = std::chrono::steady_clock;

// A synthetic desktop: a gradient background, a window of text-like runs that scrolls 2 rows per frame, and a title
// bar. Typical of a teacher scrolling a document.
class Desktop {
 public:
  Desktop(std::uint32_t w, std::uint32_t h) : width_(w), height_(h), pixels_(std::size_t{w} * h * 4) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) put(x, y, 40 + x * 60 / w, 70 + y * 60 / h, 120);
    }
    std::minstd_rand random(7);
    text_.resize(std::size_t{h} * 2);
    for (auto& line : text_) {
      line.resize(window_width());
      for (std::uint32_t x = 0; x < line.size();) {
        const std::uint32_t run = 2 + random() % 9;
        const bool ink = random() % 3 == 0;
        for (std::uint32_t i = 0; i < run && x < line.size(); ++i, ++x) line[x] = ink ? 20 : 250;
      }
    }
  }

  BgraFrameView next() {
    const std::uint32_t left = width_ / 8, top = height_ / 8;
    for (std::uint32_t x = left; x < left + window_width(); ++x) {
      for (std::uint32_t y = top; y < top + 24; ++y) put(x, y, 200, 120, 60);
    }
    for (std::uint32_t y = top + 24; y < height_ - top; ++y) {
      const auto& line = text_[(y + scroll_) % text_.size()];
      const bool blank_row = ((y + scroll_) % 16) >= 12;  // line spacing
      for (std::uint32_t x = 0; x < window_width(); ++x) {
        const std::uint8_t v = blank_row ? 250 : line[x];
        put(left + x, y, v, v, v);
      }
    }
    scroll_ += 2;
    return {pixels_.data(), width_, height_, width_ * 4};
  }

  std::size_t bytes() const { return pixels_.size(); }

 private:
  std::uint32_t window_width() const { return width_ * 3 / 4; }
  void put(std::uint32_t x, std::uint32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
  }

  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::vector<std::uint8_t>> text_;
  std::uint32_t scroll_ = 0;
};

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Fraction of one core that 30 frames a second take, from the process CPU time spent over `frames` frames.
void report_core_share(benchmark::State& state, double cpu_start, std::int64_t frames) {
  state.counters["core_share_at_30fps"] = (process_cpu_seconds() - cpu_start) * 30 / static_cast<double>(frames);
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double memcpy_ms(const BgraFrameView& frame) {
  std::vector<std::uint8_t> target(std::size_t{frame.stride} * frame.height);
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    std::memcpy(target.data(), frame.data, target.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    samples.push_back(millis(Clock::now() - start));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Args: input width, input height, output width, output height.
void BM_Convert(benchmark::State& state) {
  const FrameSize input{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
  const FrameSize output{static_cast<std::uint32_t>(state.range(2)), static_cast<std::uint32_t>(state.range(3))};
  Desktop desktop(input.width, input.height);
  const BgraFrameView frame = desktop.next();
  auto converter = create_cpu_converter({input, output, 30, PixelFormat::i420});
  if (!converter) return state.SkipWithError(converter.error().c_str());

  const double floor_ms = memcpy_ms(frame);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!(*converter)->convert_frame(frame)) state.SkipWithError("convert_frame failed");
    benchmark::DoNotOptimize((*converter)->output().y());
  }
  const double convert_ms = millis(Clock::now() - start) / static_cast<double>(state.iterations());
  state.counters["convert_ms"] = convert_ms;
  state.counters["memcpy_ms"] = floor_ms;
  state.counters["ratio_to_memcpy"] = convert_ms / floor_ms;
}

// Args: width, height, encoder threads (0: the encoder's own choice). Encodes pre-converted frames of the scrolling
// desktop at 30 fps and 4 Mbit/s.
void BM_Encode(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  Desktop desktop(width, height);
  auto converter = create_cpu_converter({{width, height}, {width, height}, 30, PixelFormat::i420});
  std::vector<YuvFrame> frames;
  for (int i = 0; i < 60; ++i) {
    (void)(*converter)->convert_frame(desktop.next());
    frames.push_back((*converter)->output());
  }
  auto encoder = make_openh264_candidate(static_cast<std::uint32_t>(state.range(2)))
                     ->open({.width = width, .height = height, .fps = 30, .bitrate = 4'000'000});
  if (!encoder) return state.SkipWithError(encoder.error().c_str());

  std::int64_t index = 0;
  std::size_t bytes = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    auto output = (*encoder)->encode_frame(frames[index % frames.size()], false, index * 333'333);
    if (!output) state.SkipWithError(output.error().c_str());
    if (output && *output) bytes += (*output)->bytes.size();
    ++index;
  }
  report_core_share(state, cpu_start, index);
  state.counters["kbit_per_s"] = benchmark::Counter(static_cast<double>(bytes) * 8 * 30 / 1000 / index);
}

// Args: width, height. The whole per-frame path: convert then encode, threading on.
void BM_ConvertAndEncode(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  Desktop desktop(width, height);
  std::vector<std::vector<std::uint8_t>> captured;
  for (int i = 0; i < 60; ++i) {
    const BgraFrameView frame = desktop.next();
    captured.emplace_back(frame.data, frame.data + desktop.bytes());
  }
  auto converter = create_cpu_converter({{width, height}, {width, height}, 30, PixelFormat::i420});
  auto encoder = make_openh264_candidate()->open({.width = width, .height = height, .fps = 30, .bitrate = 4'000'000});
  if (!converter || !encoder) return state.SkipWithError("open failed");

  std::int64_t index = 0;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    const auto& pixels = captured[index % captured.size()];
    (void)(*converter)->convert_frame({pixels.data(), width, height, width * 4});
    auto output = (*encoder)->encode_frame((*converter)->output(), false, index * 333'333);
    benchmark::DoNotOptimize(output);
    ++index;
  }
  report_core_share(state, cpu_start, index);
}

}  // namespace

BENCHMARK(BM_Convert)
    ->Args({1280, 720, 1280, 720})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({2560, 1600, 1920, 1080})  // a scaled monitor, letterboxed
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({1920, 1080, 0})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAndEncode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
