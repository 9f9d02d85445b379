#pragma once
// Reads a JPEG back for the tests: its size, chroma subsampling, whether it is baseline, and its RGB pixels.

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::thumbnail_test {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  int subsampling = -1;
  bool baseline = false;  // a baseline DCT frame header (SOF0) and no progressive one
  std::vector<std::uint8_t> rgb;
};

inline Result<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, decltype(&tjDestroy)> decoder(tjInitDecompress(), &tjDestroy);
  DecodedJpeg decoded;
  int colourspace = 0;
  auto* data = const_cast<unsigned char*>(bytes.data());
  if (tjDecompressHeader3(decoder.get(), data, bytes.size(), &decoded.width, &decoded.height, &decoded.subsampling,
                          &colourspace) != 0) {
    return fail(tjGetErrorStr2(decoder.get()));
  }
  decoded.rgb.resize(std::size_t(decoded.width) * decoded.height * 3);
  if (tjDecompress2(decoder.get(), data, bytes.size(), decoded.rgb.data(), decoded.width, 0, decoded.height, TJPF_RGB,
                    0) != 0) {
    return fail(tjGetErrorStr2(decoder.get()));
  }
  bool sof0 = false;
  bool progressive = false;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) continue;
    sof0 = sof0 || bytes[i + 1] == 0xC0;
    progressive = progressive || bytes[i + 1] == 0xC2;
  }
  decoded.baseline = sof0 && !progressive;
  return decoded;
}

}  // namespace tovanta::thumbnail_test
