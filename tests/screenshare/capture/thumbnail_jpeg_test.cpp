// Thumbnail JPEGs: the encoder's output read back by a decoder, and the byte-budget loop on stubbed JPEG sizes.

#include "screenshare/capture/thumbnail_jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <utility>
#include <vector>

#include "thumbnail_jpeg_check.h"

namespace tovanta::thumbnail_test {
namespace {

using screenshare::capture::compress_to_budget;
using screenshare::capture::encode_thumbnail_jpeg;
using screenshare::capture::ThumbnailJpeg;

// Checks thumbnail encoding in two halves. The ThumbnailJpeg tests pass one-colour RGBA pictures
// from solid_rgba through the real encoder and read the bytes back with decode_jpeg, so the
// reported size is compared with what the JPEG itself states. The ThumbnailBudget tests never
// compress anything: Tries stands in for the encoder, records each side and quality that
// compress_to_budget asks for, and answers with a buffer whose length alone decides whether the
// try fits.
std::vector<std::uint8_t> solid_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 0xFF;
  }
  return rgba;
}

TEST(ThumbnailJpeg, BaselineFourTwoZeroDownscaledToTheLargestSide) {
  struct Case {
    std::uint32_t width, height, max_dim, out_w, out_h;
  };
  // The shorter side is scaled by the same factor and cut down, not rounded: 1080 * 426 / 1920 =
  // 239.6 gives 239. For 4000 x 3 at 32 the height would be 0.024, which is raised to 1.
  const Case cases[] = {
      {1920, 1080, 426, 426, 239},  // the default thumbnail
      {1080, 1920, 320, 180, 320},  // portrait: the height is the larger side
      {200, 100, 320, 200, 100},    // never enlarged
      {4000, 3, 32, 32, 1},         // a side that would round to 0 stays 1
  };
  for (const auto& c : cases) {
    const auto rgba = solid_rgba(c.width, c.height, 200, 40, 10);
    auto jpeg = encode_thumbnail_jpeg(rgba, c.width, c.height, c.max_dim, 70);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(jpeg->width, c.out_w);
    EXPECT_EQ(jpeg->height, c.out_h);
    const auto decoded = decode_jpeg(jpeg->bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.out_w);
    EXPECT_EQ(decoded->height, c.out_h);
    EXPECT_EQ(decoded->subsampling, TJSAMP_420);
    EXPECT_TRUE(decoded->baseline);
    // Colour survives within JPEG's error.
    EXPECT_NEAR(decoded->rgb[0], 200, 12);
    // A solid picture has no edges to blur, so the first pixel stands for the whole. Three clearly
    // different channel values would also expose swapped red and blue.
    EXPECT_NEAR(decoded->rgb[1], 40, 12);
    EXPECT_NEAR(decoded->rgb[2], 10, 12);
  }
}

TEST(ThumbnailJpeg, RefusesWhatItCannotEncode) {
  const auto rgba = solid_rgba(4, 4, 0, 0, 0);
  EXPECT_EQ(encode_thumbnail_jpeg(rgba, 0, 4, 320, 70), fail("invalid frame data"));
  EXPECT_EQ(encode_thumbnail_jpeg(rgba, 4, 0, 320, 70), fail("invalid frame data"));
  // A 4 x 4 RGBA frame needs 64 bytes, so 63 is the largest buffer that must still be refused.
  EXPECT_EQ(encode_thumbnail_jpeg(std::span(rgba).first(63), 4, 4, 320, 70), fail("invalid frame data"));
  // A width * height that overflows 32 bits is not mistaken for a small frame.
  EXPECT_EQ(encode_thumbnail_jpeg(rgba, 65536, 65536, 320, 70), fail("invalid frame data"));
  // A side longer than a JPEG header can state.
  const auto wide = solid_rgba(70'000, 1, 0, 0, 0);
  // The limit of 100'000 is above the width, so no downscaling brings the side into range and the
  // refusal has to come from the JPEG encoder. Only the prefix is checked because the rest is the
  // encoder's own text.
  const auto refused = encode_thumbnail_jpeg(wide, 70'000, 1, 100'000, 70);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("jpeg encode: ")) << refused.error();
}

// The budget loop with stubbed sizes: every try is recorded; a try fits when `fits` says so.
struct Tries {
  std::vector<std::pair<std::uint32_t, int>> tries;  // (max_dim, quality)
  // By default nothing fits, which drives the loop through its whole sequence of tries.
  std::function<bool(std::uint32_t, int)> fits = [](std::uint32_t, int) { return false; };

  // The returned function keeps a pointer to this object, so the object must outlive it and stay
  // in place.
  screenshare::capture::ThumbnailEncoder encoder() {
    return [this](std::uint32_t dim, std::uint8_t quality) -> Result<ThumbnailJpeg> {
      tries.emplace_back(dim, quality);
      // The two sizes lie on either side of the budget: 20'000 bytes are accepted and 30'000 are
      // not.
      const std::size_t size = fits(dim, quality) ? 20'000 : 30'000;
      return ThumbnailJpeg{std::vector<std::uint8_t>(size), dim, dim / 2};
    };
  }
};

using TryList = std::vector<std::pair<std::uint32_t, int>>;

TEST(ThumbnailBudget, QualityStepsThenSmallerSides) {
  struct Case {
    const char* what;
    std::uint32_t max_dim;
    std::uint8_t quality;
    TryList expected;
    std::uint32_t over_budget_dim;
  };
  // Each pass lowers the quality by 10 down to 30, then the side shrinks to three quarters, cut
  // down, and the quality starts over: 426, 319, 239, 179. The next step would be 134, but 160 is
  // the floor, hence the 160 in the warning. From 200 the step to 150 is likewise raised to 160,
  // and from there the side cannot shrink further.
  const Case cases[] = {
      {"quality 50 at 426: four passes, then the warning names the fifth pass's side",
       426,
       50,
       {{426, 50},
        {426, 40},
        {426, 30},
        {319, 50},
        {319, 40},
        {319, 30},
        {239, 50},
        {239, 40},
        {239, 30},
        {179, 50},
        {179, 40},
        {179, 30}},
       160},
      {"quality 10 starts at 30: one try per pass", 426, 10, {{426, 30}, {319, 30}, {239, 30}, {179, 30}}, 160},
      {"max_dim 200: the second pass uses 160 and there is no third",
       200,
       50,
       {{200, 50}, {200, 40}, {200, 30}, {160, 50}, {160, 40}, {160, 30}},
       160},
      {"max_dim 10 works at 32 and never rescales", 10, 50, {{32, 50}, {32, 40}, {32, 30}}, 32},
  };
  for (const auto& c : cases) {
    Tries stub;
    const auto outcome = compress_to_budget(c.max_dim, c.quality, stub.encoder());
    EXPECT_FALSE(outcome.fit) << c.what;
    EXPECT_EQ(outcome.error, "student thumbnail jpeg over budget") << c.what;
    EXPECT_EQ(outcome.over_budget_dim, c.over_budget_dim) << c.what;
    EXPECT_EQ(stub.tries, c.expected) << c.what;
  }

  // Quality 90 starts at 80 and makes the six tries of a pass.
  Tries high;
  compress_to_budget(426, 90, high.encoder());
  // Six tries from 80 to 30 make up the first pass; the seventh shows that the next side starts at
  // 80 again, not at 90.
  EXPECT_EQ(TryList(high.tries.begin(), high.tries.begin() + 7),
            (TryList{{426, 80}, {426, 70}, {426, 60}, {426, 50}, {426, 40}, {426, 30}, {319, 80}}));
}

TEST(ThumbnailBudget, FirstFitWinsAndAnEncoderErrorEndsTheAttempt) {
  Tries second_pass;
  // Three tries fail at 426, then 319 fails at 50 and fits at 40, which makes the five tries
  // expected below.
  second_pass.fits = [](std::uint32_t dim, int quality) { return dim == 319 && quality == 40; };
  auto fitted = compress_to_budget(426, 50, second_pass.encoder());
  ASSERT_TRUE(fitted.fit);
  EXPECT_EQ(fitted.fit->quality, 40);
  EXPECT_EQ(fitted.fit->scale_passes, 1u);
  EXPECT_EQ(fitted.fit->jpeg.width, 319u);
  EXPECT_EQ(second_pass.tries.size(), 5u);

  Tries at_once;
  at_once.fits = [](std::uint32_t, int) { return true; };
  // A requested quality of 200 is capped at 80, and the first try already fits, so no scale pass
  // is counted.
  fitted = compress_to_budget(426, 200, at_once.encoder());
  ASSERT_TRUE(fitted.fit);
  EXPECT_EQ(fitted.fit->quality, 80);
  EXPECT_EQ(fitted.fit->scale_passes, 0u);

  int calls = 0;
  // An encoder error is passed on unchanged after a single call, with no lower quality tried.
  // over_budget_dim stays 0, which tells this outcome apart from running out of tries.
  const auto failed = compress_to_budget(426, 50, [&](std::uint32_t, std::uint8_t) -> Result<ThumbnailJpeg> {
    ++calls;
    return fail("invalid frame data");
  });
  EXPECT_FALSE(failed.fit);
  EXPECT_EQ(failed.error, "invalid frame data");
  EXPECT_EQ(failed.over_budget_dim, 0u);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tovanta::thumbnail_test
