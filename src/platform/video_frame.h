#pragma once
// Pictures handed between capture, converter and encoder.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovanta::platform {

// A captured picture in memory: 4 bytes per pixel in the order blue, green, red, alpha. Not owned.
struct BgraFrameView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // bytes from one row to the next
};

enum class PixelFormat {
  i420,  // Y plane, then U plane, then V plane (each chroma plane half size in both directions)
  nv12,  // Y plane, then one plane of interleaved U and V
};

// A 4:2:0 picture of even width and height, planes packed one after another without row padding.
class YuvFrame {
 public:
  YuvFrame() = default;
  YuvFrame(PixelFormat format, std::uint32_t width, std::uint32_t height)
      : format_(format), width_(width), height_(height), data_(std::size_t{width} * height * 3 / 2) {}

  PixelFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t chroma_width() const { return width_ / 2; }
  std::uint32_t chroma_height() const { return height_ / 2; }

  std::uint8_t* y() { return data_.data(); }
  const std::uint8_t* y() const { return data_.data(); }
  // I420 only.
  std::uint8_t* u() { return y() + luma_size(); }
  const std::uint8_t* u() const { return y() + luma_size(); }
  std::uint8_t* v() { return u() + luma_size() / 4; }
  const std::uint8_t* v() const { return u() + luma_size() / 4; }
  // NV12 only: U and V interleaved, row stride = width.
  std::uint8_t* uv() { return y() + luma_size(); }
  const std::uint8_t* uv() const { return y() + luma_size(); }

  const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  std::size_t luma_size() const { return std::size_t{width_} * height_; }

  PixelFormat format_ = PixelFormat::i420;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> data_;
};

}  // namespace tovanta::platform
