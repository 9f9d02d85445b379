/*
 * Checks how a picture is fitted into an output size and how the CPU converter turns BGRA pixels
 * into studio-range BT.709 YUV. The geometry tests call fit_letterbox directly or read the log,
 * while the colour tests build a converter, feed it a SolidFrame and read single positions back
 * from its output picture. Those tests run once for I420 and once for NV12; sample() hides the
 * difference in layout, so both formats share the same expected values.
 */
#include "screenshare/wgc_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "fakes/capture_sink.h"

namespace tovanta::screenshare {
namespace {

// Members stand in memory order, so red is {0, 0, 255}. Alpha is not part of it; fill() writes
// 255.
struct Bgra {
  std::uint8_t b, g, r;
};

// A solid BGRA picture, optionally with a different colour in its top-left `patch` x `patch` pixels.
struct SolidFrame {
  SolidFrame(std::uint32_t w, std::uint32_t h, Bgra colour) : width(w), height(h), pixels(std::size_t{w} * h * 4) {
    fill(0, 0, w, h, colour);
  }
  // The end coordinates are exclusive and must stay within width and height, because the index is
  // not checked.
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Bgra colour) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
        p[0] = colour.b, p[1] = colour.g, p[2] = colour.r, p[3] = 255;
      }
    }
  }
  // Rows are packed without padding, hence a row length of width * 4 bytes.
  BgraFrameView view() const { return {pixels.data(), width, height, width * 4}; }

  std::uint32_t width, height;
  std::vector<std::uint8_t> pixels;
};

// Plain ints, so that a difference in expect_near can go negative instead of wrapping.
struct Yuv {
  int y, u, v;
};

// One chroma sample covers 2x2 pixels. With a chroma width of 160, pixel (37, 101) uses c = 50 *
// 160 + 18 = 8018. I420 reads that index in two separate planes; NV12 interleaves them, so U is at
// 16036 and V at 16037.
Yuv sample(const YuvFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::size_t c = std::size_t{y / 2} * frame.chroma_width() + x / 2;
  if (frame.format() == PixelFormat::i420)
    return {frame.y()[std::size_t{y} * frame.width() + x], frame.u()[c], frame.v()[c]};
  return {frame.y()[std::size_t{y} * frame.width() + x], frame.uv()[2 * c], frame.uv()[2 * c + 1]};
}

void expect_near(const Yuv& got, const Yuv& want, const std::string& where, int tolerance = 1) {
  EXPECT_LE(std::abs(got.y - want.y), tolerance) << where << " Y " << got.y;
  EXPECT_LE(std::abs(got.u - want.u), tolerance) << where << " U " << got.u;
  EXPECT_LE(std::abs(got.v - want.v), tolerance) << where << " V " << got.v;
}

// Studio range puts black at luma 16, and 128 is neutral chroma.
constexpr Yuv kBlack{16, 128, 128};

TEST(Letterbox, GeometryTable) {
  struct Case {
    FrameSize input, output;
    bool letterboxed;
    FrameSize content;
    std::uint32_t left, top;
    FrameSize normalised_output;
  };
  // The smaller of the two scale factors wins: 2560x1600 into 1920x1080 allows 0.75 and 0.675, so
  // the content is 1728x1080 and the margin of 192 splits into 96 and 96. Offsets are rounded down
  // to even, which keeps the content edge on a chroma sample boundary: a margin of 478 halves to
  // 239 and becomes 238.
  const Case cases[] = {
      // Narrower input: pillarbox, centred.
      {{2560, 1600}, {1920, 1080}, true, {1728, 1080}, 96, 0, {1920, 1080}},
      // Same size and same aspect ratio: the picture fills the output.
      {{1920, 1080}, {1920, 1080}, false, {1920, 1080}, 0, 0, {1920, 1080}},
      {{1920, 1080}, {1280, 720}, false, {1280, 720}, 0, 0, {1280, 720}},
      // A near match with margins of at most 2 pixels: stretched over the whole output.
      {{1922, 1080}, {1920, 1080}, false, {1920, 1080}, 0, 0, {1920, 1080}},
      // A tall window.
      {{800, 1200}, {1280, 720}, true, {480, 720}, 400, 0, {1280, 720}},
      // A wide input: letterbox above and below.
      {{3840, 1080}, {1280, 720}, true, {1280, 360}, 0, 180, {1280, 720}},
      // Uneven split: margin 10 puts 4 left and 6 right.
      {{1270, 720}, {1280, 720}, true, {1270, 720}, 4, 0, {1280, 720}},
      // A 1-pixel-high input counts as 2 pixels high.
      {{640, 1}, {640, 480}, true, {640, 2}, 0, 238, {640, 480}},
      // An odd output size is rounded down to even.
      {{1281, 721}, {1281, 721}, false, {1280, 720}, 0, 0, {1280, 720}},
  };
  for (const auto& c : cases) {
    const LetterboxLayout layout = fit_letterbox(c.input, c.output);
    const std::string where = std::to_string(c.input.width) + "x" + std::to_string(c.input.height) + " into " +
                              std::to_string(c.output.width) + "x" + std::to_string(c.output.height);
    EXPECT_EQ(layout.letterboxed, c.letterboxed) << where;
    EXPECT_EQ(layout.content, c.content) << where;
    EXPECT_EQ(layout.left, c.left) << where;
    EXPECT_EQ(layout.top, c.top) << where;
    EXPECT_EQ(layout.output, c.normalised_output) << where;
  }
  // The table does not look at the input stored in the layout, so the raised height is checked
  // here.
  EXPECT_EQ(fit_letterbox({640, 1}, {640, 480}).input, (FrameSize{640, 2}));
}

TEST(Letterbox, LogsTheRectangleOnlyWhenLetterboxed) {
  fakes::ScopedCapture capture;
  // The first size pair needs margins and the second does not, so one letterbox line is expected
  // from two converters.
  ASSERT_TRUE(create_cpu_converter({{800, 1200}, {1280, 720}, 30, PixelFormat::i420}));
  ASSERT_TRUE(create_cpu_converter({{1920, 1080}, {1280, 720}, 30, PixelFormat::i420}));
  int letterbox_lines = 0;
  for (const auto& record : capture.sink().records()) {
    if (record.message.starts_with("[WGC] letterbox")) {
      ++letterbox_lines;
      // The rectangle is logged as two corners: 800x1200 scales by 0.6 to 480x720, and left 400
      // plus width 480 gives 880.
      EXPECT_EQ(record.message, "[WGC] letterbox 480x720 into 1280x720 at (400,0)-(880,720)");
      EXPECT_EQ(record.level, log::Level::info);
      EXPECT_EQ(record.target, "Tovanta::screenshare::wgc_converter");
    }
  }
  EXPECT_EQ(letterbox_lines, 1);
  // Shows that the second converter did log, so the count of one is not caused by lost output.
  EXPECT_TRUE(capture.sink().contains("[WGC] Nv12Converter ready: 1920x1080 -> 1280x720 @ 30fps"));
}

// The parameter is the converter's output format.
class SolidColour : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(SolidColour, StudioRangeBt709) {
  struct Case {
    const char* name;
    Bgra bgra;
    Yuv yuv;
  };
  // Red worked through: Y = 16 + 219 * 0.2126 = 62.6, U = 128 - 224 * 0.2126 / 1.8556 = 102.3 and
  // V = 128 + 224 * 0.7874 / 1.5748 = 240.
  const Case cases[] = {
      {"white", {255, 255, 255}, {235, 128, 128}}, {"black", {0, 0, 0}, {16, 128, 128}},
      {"red", {0, 0, 255}, {63, 102, 240}},        {"green", {0, 255, 0}, {173, 42, 26}},
      {"blue", {255, 0, 0}, {32, 240, 118}},       {"grey", {128, 128, 128}, {126, 128, 128}},
  };
  for (const auto& c : cases) {
    // Scaled (640x360 into 320x180) and unscaled (320x180) both keep the colour.
    for (std::uint32_t input_width : {320u, 640u}) {
      // Both inputs are 16:9 like the output, so there are no margins and the corners must show
      // the colour too.
      auto converter = create_cpu_converter({{input_width, input_width * 9 / 16}, {320, 180}, 30, GetParam()});
      ASSERT_TRUE(converter);
      SolidFrame frame(input_width, input_width * 9 / 16, c.bgra);
      ASSERT_TRUE((*converter)->convert_frame(frame.view()));
      const YuvFrame& out = (*converter)->output();
      // Two opposite corners, the centre and a position with odd coordinates.
      for (auto [x, y] : {std::pair{0u, 0u}, {319u, 179u}, {160u, 90u}, {37u, 101u}}) {
        expect_near(sample(out, x, y), c.yuv,
                    std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
}

TEST_P(SolidColour, MarginsStayBlackAroundContent) {
  // 800x1200 into 1280x720: content 480x720 at x 400..880.
  auto converter = create_cpu_converter({{800, 1200}, {1280, 720}, 30, GetParam()});
  ASSERT_TRUE(converter);
  // A new converter has no output until a conversion succeeds.
  EXPECT_FALSE((*converter)->has_output());
  SolidFrame white(800, 1200, {255, 255, 255});
  ASSERT_TRUE((*converter)->convert_frame(white.view()));
  EXPECT_TRUE((*converter)->has_output());
  const YuvFrame& out = (*converter)->output();
  // sample() picks the plane layout by this format, so a wrong one would make the readings below
  // meaningless.
  ASSERT_EQ(out.format(), GetParam());
  // A fractional downscale rounds bright values down by up to 2 levels.
  constexpr int kScaledTolerance = 3;
  // Top, middle and bottom rows, each read on both sides of the content edges at 400 and 880, so a
  // shift by one column shows.
  for (std::uint32_t y : {0u, 359u, 719u}) {
    expect_near(sample(out, 0, y), kBlack, "left margin");
    expect_near(sample(out, 399, y), kBlack, "last margin column");
    expect_near(sample(out, 400, y), {235, 128, 128}, "first content column", kScaledTolerance);
    expect_near(sample(out, 879, y), {235, 128, 128}, "last content column", kScaledTolerance);
    expect_near(sample(out, 880, y), kBlack, "right margin");
    expect_near(sample(out, 1279, y), kBlack, "right edge");
  }
}

TEST_P(SolidColour, LargerFrameAfterSizeChangeConvertsTopLeftPart) {
  // The converter was built for 320x180; a 640x360 frame arrives before the new converter exists.
  auto converter = create_cpu_converter({{320, 180}, {320, 180}, 30, GetParam()});
  ASSERT_TRUE(converter);
  SolidFrame frame(640, 360, {0, 0, 255});
  // White covers just the part that should be used. Had the whole frame been scaled down instead,
  // output pixel (319, 179) would come from the red area.
  frame.fill(0, 0, 320, 180, {255, 255, 255});
  ASSERT_TRUE((*converter)->convert_frame(frame.view()));
  expect_near(sample((*converter)->output(), 10, 10), {235, 128, 128}, "top-left part");
  expect_near(sample((*converter)->output(), 319, 179), {235, 128, 128}, "top-left part corner");

  // A smaller frame: what is missing of the input is black.
  SolidFrame small(160, 90, {255, 255, 255});
  // The same converter is used again after a fully white output, so black outside the small frame
  // also shows that old pixels do not remain.
  ASSERT_TRUE((*converter)->convert_frame(small.view()));
  expect_near(sample((*converter)->output(), 10, 10), {235, 128, 128}, "small frame");
  expect_near(sample((*converter)->output(), 300, 170), kBlack, "outside the small frame");
}

TEST_P(SolidColour, InvalidFrameKeepsOutputState) {
  auto converter = create_cpu_converter({{64, 64}, {64, 64}, 30, GetParam()});
  ASSERT_TRUE(converter);
  // Size and row length are consistent (64 * 4 = 256); the null pointer alone makes the frame
  // invalid.
  const auto failed = (*converter)->convert_frame({nullptr, 64, 64, 256});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "convert_frame: invalid BGRA frame");
  EXPECT_FALSE((*converter)->has_output());
}

// Every sample of a noisy picture against the BT.709 formula in floating point: catches samples computed right but
// stored in the wrong place. Widths whose rows do not fill the wide steps exercise the row tails.
TEST_P(SolidColour, EverySampleOfANoisyPictureFollowsTheFormula) {
  // 62 and 66 lie just below and just above 64, and 2 is a single chroma sample per row.
  for (const std::uint32_t width : {2u, 62u, 66u, 1920u}) {
    const std::uint32_t height = 6;
    SolidFrame frame(width, height, {0, 0, 0});
    // Seeding with the width gives the same picture on every run, so a failure can be repeated.
    std::minstd_rand random(width);
    for (auto& byte : frame.pixels) byte = static_cast<std::uint8_t>(random());
    auto converter = create_cpu_converter({{width, height}, {width, height}, 30, GetParam()});
    ASSERT_TRUE(converter);
    ASSERT_TRUE((*converter)->convert_frame(frame.view()));
    auto channel = [&](std::uint32_t x, std::uint32_t y, int c) {
      return static_cast<double>(frame.pixels[(std::size_t{y} * width + x) * 4 + c]);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        double r = 0, g = 0, b = 0;
        // Chroma is computed from the mean of the 2x2 block holding the pixel, luma from the pixel
        // itself. x / 2 * 2 finds the block's left column: x = 5 gives 4, so columns 4 and 5 are
        // averaged.
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            b += channel(x / 2 * 2 + dx, y / 2 * 2 + dy, 0) / 4;
            g += channel(x / 2 * 2 + dx, y / 2 * 2 + dy, 1) / 4;
            r += channel(x / 2 * 2 + dx, y / 2 * 2 + dy, 2) / 4;
          }
        }
        const double luma =
            16 + 219.0 / 255 * (0.2126 * channel(x, y, 2) + 0.7152 * channel(x, y, 1) + 0.0722 * channel(x, y, 0));
        // The divisors 1.8556 = 2 * (1 - 0.0722) and 1.5748 = 2 * (1 - 0.2126) bring the colour
        // differences to half of full scale either way, and 224 / 255 fits that into studio range.
        const double u = 128 + 224.0 / 255 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556;
        const double v = 128 + 224.0 / 255 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748;
        const Yuv want{static_cast<int>(std::lround(luma)), static_cast<int>(std::lround(u)),
                       static_cast<int>(std::lround(v))};
        expect_near(sample((*converter)->output(), x, y), want,
                    "width " + std::to_string(width) + " at " + std::to_string(x) + "," + std::to_string(y), 2);
        // expect_near does not stop the test, and a wrong 1920x6 picture could otherwise report
        // thousands of samples.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SolidColour, ::testing::Values(PixelFormat::i420, PixelFormat::nv12),
                         [](const auto& info) { return info.param == PixelFormat::i420 ? "I420" : "NV12"; });

}  // namespace
}  // namespace tovanta::screenshare
