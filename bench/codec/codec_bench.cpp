// Per-frame cost of the capture codec path at capture sizes: BGRA -> I420 conversion (reported as a ratio to a plain
// memcpy of the same frame, the memory-bandwidth floor, both in thread CPU time and alternating in one run) and
// H.264 encoding. CPU time is the whole process's (encoder threads included); the counter core_share_at_30fps is
// the fraction of one core that 30 such frames a second take.
//
// After the benchmarks, the encoder settings table: every candidate setting encodes the same 1080p30 scrolling and
// text-heavy sequences at 4 Mbit/s, round-robin so that the machine's load falls on all alike, and each is reported
// with its CPU per frame (and as a ratio to the current settings), its bits per frame and the structural
// similarity (SSIM, luma) of what a viewer decodes to the source. --settings_only skips the benchmarks.

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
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

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Args: input width, input height, output width, output height.
void BM_Convert(benchmark::State& state) {
  const FrameSize input{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
  const FrameSize output{static_cast<std::uint32_t>(state.range(2)), static_cast<std::uint32_t>(state.range(3))};
  Desktop desktop(input.width, input.height);
  const BgraFrameView frame = desktop.next();
  auto converter = create_cpu_converter({input, output, 30, PixelFormat::i420});
  if (!converter) return state.SkipWithError(converter.error().c_str());

  // Each iteration converts the frame and copies it once; the two CPU times side by side make the ratio.
  std::vector<std::uint8_t> copy(std::size_t{frame.stride} * frame.height);
  double convert_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    if (!(*converter)->convert_frame(frame)) state.SkipWithError("convert_frame failed");
    benchmark::DoNotOptimize((*converter)->output().y());
    const double converted = thread_cpu_seconds();
    std::memcpy(copy.data(), frame.data, copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    convert_s += converted - start;
    memcpy_s += thread_cpu_seconds() - converted;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["convert_ms"] = convert_s * 1000 / n;
  state.counters["memcpy_ms"] = memcpy_s * 1000 / n;
  state.counters["ratio_to_memcpy"] = convert_s / memcpy_s;
}

// The chosen settings with another thread count (one slice per thread).
OpenH264Tuning threads(std::uint32_t count) {
  OpenH264Tuning tuning;
  tuning.threads = count;
  tuning.slices = 0;
  return tuning;
}

// Args: width, height, encoder threads (0: the machine's count, as the previous settings had it). Encodes pre-converted
// frames of the scrolling desktop at 30 fps and 4 Mbit/s.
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
  auto encoder = make_openh264_candidate(threads(static_cast<std::uint32_t>(state.range(2))))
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

// Args: width, height. The whole per-frame path: convert then encode, with the chosen settings.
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

// A page of small dark glyphs on white that a teacher types into: one character more every frame, a blinking
// cursor; the rest stays still. Legibility of fine static text is what this content tests.
class TextPage {
 public:
  TextPage(std::uint32_t w, std::uint32_t h) : width_(w), height_(h), pixels_(std::size_t{w} * h * 4, 255) {
    std::minstd_rand random(11);
    for (auto& glyph : glyphs_) {
      for (auto& row : glyph) row = static_cast<std::uint8_t>(random() & random());
    }
    for (std::uint32_t cell = 0; cell < columns() * (rows() - 4); ++cell) draw(cell, random() % glyphs_.size());
    typed_ = columns() * (rows() - 4);
  }

  BgraFrameView next() {
    draw(typed_ % (columns() * rows()), typed_ % glyphs_.size());
    ++typed_;
    const std::uint32_t cursor = typed_ % (columns() * rows());
    const bool on = (frame_++ / 15) % 2 == 0;
    for (std::uint32_t y = 0; y < kCellHeight; ++y)
      put(cursor % columns() * kCellWidth, cursor / columns() * kCellHeight + y, on ? 0 : 255);
    return {pixels_.data(), width_, height_, width_ * 4};
  }

 private:
  static constexpr std::uint32_t kCellWidth = 8, kCellHeight = 14;
  std::uint32_t columns() const { return width_ / kCellWidth; }
  std::uint32_t rows() const { return height_ / kCellHeight; }
  void put(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
    std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  void draw(std::uint32_t cell, std::size_t glyph) {
    const std::uint32_t x0 = cell % columns() * kCellWidth, y0 = cell / columns() * kCellHeight;
    for (std::uint32_t y = 0; y < kCellHeight; ++y) {
      for (std::uint32_t x = 0; x < kCellWidth; ++x) {
        const bool ink = y >= 2 && y < 12 && x < 7 && ((glyphs_[glyph][y - 2] >> x) & 1);
        put(x0 + x, y0 + y, ink ? 30 : 255);
      }
    }
  }

  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::array<std::array<std::uint8_t, 10>, 64> glyphs_{};
  std::uint32_t typed_ = 0;
  std::uint32_t frame_ = 0;
};

// Mean SSIM of two luma planes over 8x8 windows (the usual constants for 8-bit samples).
double ssim(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint32_t height,
            std::size_t b_stride) {
  constexpr double c1 = 6.5025, c2 = 58.5225;
  double total = 0;
  std::size_t windows = 0;
  for (std::uint32_t y0 = 0; y0 + 8 <= height; y0 += 8) {
    for (std::uint32_t x0 = 0; x0 + 8 <= width; x0 += 8) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (std::uint32_t y = y0; y < y0 + 8; ++y) {
        for (std::uint32_t x = x0; x < x0 + 8; ++x) {
          const double pa = a[std::size_t{y} * width + x], pb = b[y * b_stride + x];
          sa += pa, sb += pb, saa += pa * pa, sbb += pb * pb, sab += pa * pb;
        }
      }
      const double ma = sa / 64, mb = sb / 64;
      const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
      total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  return total / static_cast<double>(windows);
}

// What a viewer shows: the decoder's latest picture (a skipped frame leaves the previous one on screen).
class Viewer {
 public:
  Viewer() {
    WelsCreateDecoder(&decoder_);
    SDecodingParam params{};
    params.eEcActiveIdc = ERROR_CON_DISABLE;
    params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    decoder_->Initialize(&params);
  }
  ~Viewer() {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  void decode(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t* planes[3] = {};
    SBufferInfo info{};
    decoder_->DecodeFrameNoDelay(bytes.data(), static_cast<int>(bytes.size()), planes, &info);
    if (info.iBufferStatus != 1) return;
    stride_ = static_cast<std::size_t>(info.UsrData.sSystemBuffer.iStride[0]);
    const auto height = static_cast<std::size_t>(info.UsrData.sSystemBuffer.iHeight);
    shown_.assign(planes[0], planes[0] + stride_ * height);
  }
  const std::uint8_t* shown() const { return shown_.empty() ? nullptr : shown_.data(); }
  std::size_t stride() const { return stride_; }

 private:
  ISVCDecoder* decoder_ = nullptr;
  std::vector<std::uint8_t> shown_;
  std::size_t stride_ = 0;
};

struct Candidate {
  std::string name;
  OpenH264Tuning tuning;
};

// The library's own defaults for everything but the threads and slices.
OpenH264Tuning library_defaults(std::uint32_t threads) {
  OpenH264Tuning tuning;
  tuning.threads = tuning.slices = threads;
  tuning.complexity = std::nullopt;
  tuning.adaptive_quant = tuning.background_detection = std::nullopt;
  return tuning;
}

// One thread per slice at the given complexity, the screen-content options as the library has them.
OpenH264Tuning with(std::uint32_t threads, OpenH264Tuning::Complexity complexity) {
  OpenH264Tuning tuning = library_defaults(threads);
  tuning.complexity = complexity;
  return tuning;
}

std::vector<Candidate> candidates() {
  using C = OpenH264Tuning::Complexity;
  OpenH264Tuning plain = with(1, C::low);
  plain.adaptive_quant = plain.background_detection = false;
  OpenH264Tuning camera = with(1, C::low);
  camera.screen_content = false;
  std::vector<Candidate> list;
  auto add = [&](std::string name, const OpenH264Tuning& tuning) { list.push_back({std::move(name), tuning}); };
  add("previous: cores(4) threads, 4 slices, defaults", library_defaults(4));
  add("1 thread, 1 slice, defaults", library_defaults(1));
  add("1 thread, low complexity", with(1, C::low));
  add("1 thread, medium complexity", with(1, C::medium));
  add("1 thread, high complexity", with(1, C::high));
  add("1 thread, low, no bg detection, no AQ", plain);
  add("1 thread, low, camera usage", camera);
  add("2 threads, 2 slices, low complexity", with(2, C::low));
  add("chosen (the defaults)", OpenH264Tuning());
  return list;
}

struct Tally {
  double cpu_s = 0;
  std::size_t bytes = 0;
  std::size_t frames = 0;
  double ssim_sum = 0, ssim_min = 1;
  std::size_t ssim_count = 0;
};

// One content: every candidate encodes the same frames, in rounds of one GOP each, taking turns.
void compare_settings(const char* content_name, const std::vector<std::vector<std::uint8_t>>& frames,
                      std::uint32_t width, std::uint32_t height) {
  const auto list = candidates();
  struct Runner {
    std::unique_ptr<H264Encoder> encoder;
    std::unique_ptr<FrameConverter> converter;
    Viewer viewer;
    Tally tally;
  };
  std::vector<std::unique_ptr<Runner>> runners;
  for (const auto& candidate : list) {
    auto runner = std::make_unique<Runner>();
    auto encoder = make_openh264_candidate(candidate.tuning)
                       ->open({.width = width, .height = height, .fps = 30, .bitrate = 4'000'000});
    auto converter = create_cpu_converter({{width, height}, {width, height}, 30, PixelFormat::i420});
    if (!encoder || !converter) {
      std::fprintf(stderr, "%s: open failed\n", candidate.name.c_str());
      return;
    }
    runner->encoder = std::move(*encoder);
    runner->converter = std::move(*converter);
    runners.push_back(std::move(runner));
  }
  constexpr std::size_t kRound = 30;
  for (std::size_t start = 0; start < frames.size(); start += kRound) {
    for (auto& runner : runners) {
      for (std::size_t i = start; i < std::min(start + kRound, frames.size()); ++i) {
        (void)runner->converter->convert_frame({frames[i].data(), width, height, width * 4});
        const double before = process_cpu_seconds();
        auto output =
            runner->encoder->encode_frame(runner->converter->output(), false, static_cast<std::int64_t>(i) * 333'333);
        runner->tally.cpu_s += process_cpu_seconds() - before;
        ++runner->tally.frames;
        if (output && *output) {
          runner->tally.bytes += (*output)->bytes.size();
          runner->viewer.decode((*output)->bytes);
        }
        if (i % 3 == 0 && runner->viewer.shown()) {
          const double s =
              ssim(runner->converter->output().y(), runner->viewer.shown(), width, height, runner->viewer.stride());
          runner->tally.ssim_sum += s;
          runner->tally.ssim_min = std::min(runner->tally.ssim_min, s);
          ++runner->tally.ssim_count;
        }
      }
    }
  }
  const double base_ms = runners.front()->tally.cpu_s * 1000 / static_cast<double>(runners.front()->tally.frames);
  std::printf("\n%s, %ux%u at 30 fps, 4 Mbit/s target, %zu frames\n", content_name, width, height, frames.size());
  std::printf("| setting | CPU ms/frame | CPU vs previous | kbit/s | kbit/frame | SSIM mean | SSIM min |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Tally& t = runners[i]->tally;
    const double ms = t.cpu_s * 1000 / static_cast<double>(t.frames);
    const double kbit_frame = static_cast<double>(t.bytes) * 8 / 1000 / static_cast<double>(t.frames);
    std::printf("| %s | %.2f | %.2f | %.0f | %.1f | %.4f | %.4f |\n", list[i].name.c_str(), ms, ms / base_ms,
                kbit_frame * 30, kbit_frame, t.ssim_sum / static_cast<double>(std::max<std::size_t>(t.ssim_count, 1)),
                t.ssim_min);
  }
  std::fflush(stdout);
}

template <class Source>
std::vector<std::vector<std::uint8_t>> record(Source& source, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const BgraFrameView frame = source.next();
    frames.emplace_back(frame.data, frame.data + std::size_t{frame.stride} * frame.height);
  }
  return frames;
}

void settings_table() {
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  constexpr std::size_t kFrames = 120;  // one keyframe interval
  {
    Desktop scrolling(kWidth, kHeight);
    compare_settings("Scrolling document", record(scrolling, kFrames), kWidth, kHeight);
  }
  TextPage text(kWidth, kHeight);
  compare_settings("Text-heavy page, typing", record(text, kFrames), kWidth, kHeight);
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

int main(int argc, char** argv) {
  bool settings_only = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--settings_only") {
      settings_only = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (!settings_only) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  settings_table();
  return 0;
}
