#pragma once
// Full-range BGRA to studio-range BT.709 YCbCr 4:2:0, the colour matrix of the encoder's input. Width and height
// must be even; chroma is the average of each 2x2 block.

#include <cstddef>
#include <cstdint>

namespace tovanta::screenshare {

struct Bgra709Source {
  const std::uint8_t* data;
  std::size_t stride;
  std::uint32_t width;
  std::uint32_t height;
};

void bgra_to_i420_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* u,
                        std::uint8_t* v, std::size_t uv_stride);
// `uv` receives U and V interleaved.
void bgra_to_nv12_bt709(const Bgra709Source& source, std::uint8_t* y, std::size_t y_stride, std::uint8_t* uv,
                        std::size_t uv_stride);

}  // namespace tovanta::screenshare
