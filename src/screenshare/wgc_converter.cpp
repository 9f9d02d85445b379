/*
 * Turns a BGRA picture into the encoder's 4:2:0 picture in up to three steps: fit it to the
 * expected input size, scale it to the content size, then write it between margins painted
 * beforehand. The layout computed once by create_cpu_converter drives every step. The first two
 * steps are skipped when the sizes already match, and their buffers are kept between frames.
 */
#include "screenshare/wgc_converter.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "screenshare/bt709.h"

namespace tovanta::screenshare {

namespace {

constexpr std::string_view kWgcConverterTarget = "Tovanta::screenshare::wgc_converter";

// Studio-range black.
constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kBlackChroma = 128;

// Keeps one output picture and overwrites its content area in place, so a reference from output()
// shows the newest frame after each successful conversion.
class CpuConverter final : public FrameConverter {
 public:
  CpuConverter(const LetterboxLayout& layout, PixelFormat format)
      : layout_(layout), output_(format, layout.output.width, layout.output.height) {
    // The margins never change: paint them once; every frame writes only the content area.
    const std::size_t luma = std::size_t{layout.output.width} * layout.output.height;
    // The fills treat the planes as one block with chroma right after luma. For 1920x1080 that is
    // 2,073,600 luma bytes and 1,036,800 chroma bytes, a total that is the same for I420 and NV12.
    std::memset(output_.y(), kBlackY, luma);
    std::memset(output_.y() + luma, kBlackChroma, luma / 2);
  }

  Status convert_frame(const BgraFrameView& frame) override {
    if (frame.data == nullptr || frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4) {
      return fail("convert_frame: invalid BGRA frame");
    }
    BgraFrameView source = frame;
    // From here on `source` has exactly the layout's input size, which the size comparison below
    // relies on.
    if (frame.width != layout_.input.width || frame.height != layout_.input.height) source = copy_into_canvas(frame);
    if (layout_.content != layout_.input) {
      if (auto scaled = scale_bgra(source, layout_.content.width, layout_.content.height, scaled_); !scaled) {
        // Returning before write_content leaves the previous picture whole, as the interface
        // promises.
        return scaled;
      }
      source = {scaled_.data(), layout_.content.width, layout_.content.height, layout_.content.width * 4};
    }
    write_content(source);
    has_output_ = true;
    return {};
  }

  const YuvFrame& output() const override { return output_; }
  bool has_output() const override { return has_output_; }
  const LetterboxLayout& layout() const override { return layout_; }

 private:
  // The top-left part of `frame` that fits, on black, at the converter's input size.
  BgraFrameView copy_into_canvas(const BgraFrameView& frame) {
    const std::uint32_t stride = layout_.input.width * 4;
    canvas_.resize(std::size_t{stride} * layout_.input.height);
    // Repainted on each use, because a smaller frame would otherwise leave parts of an earlier one
    // around it. The fourth byte is alpha, set to opaque.
    for (std::size_t i = 0; i < canvas_.size(); i += 4) {
      canvas_[i] = canvas_[i + 1] = canvas_[i + 2] = 0;
      canvas_[i + 3] = 255;
    }
    const std::uint32_t rows = std::min(frame.height, layout_.input.height);
    const std::uint32_t row_bytes = std::min(frame.width, layout_.input.width) * 4;
    for (std::uint32_t row = 0; row < rows; ++row) {
      // Rows are copied one by one since the frame's stride may be wider than its pixels, while
      // the canvas is tightly packed.
      std::memcpy(canvas_.data() + std::size_t{row} * stride, frame.data + std::size_t{row} * frame.stride, row_bytes);
    }
    return {canvas_.data(), layout_.input.width, layout_.input.height, stride};
  }

  void write_content(const BgraFrameView& source) {
    const std::size_t width = layout_.output.width;
    const Bgra709Source from{source.data, source.stride, layout_.content.width, layout_.content.height};
    std::uint8_t* y = output_.y() + layout_.top * width + layout_.left;
    // Chroma has half the resolution both ways, so the halved offsets match the luma only for even
    // margins. With width 1920, top 140 and left 0, luma starts at 268,800 and each I420 chroma
    // plane at 67,200.
    const std::size_t chroma_offset = (layout_.top / 2) * (width / 2) + layout_.left / 2;
    if (output_.format() == PixelFormat::i420) {
      bgra_to_i420_bt709(from, y, width, output_.u() + chroma_offset, output_.v() + chroma_offset, width / 2);
    } else {
      // NV12 interleaves U and V, so a chroma row is as wide as a luma row and `left` is added
      // unhalved; an odd value would start on a V byte.
      bgra_to_nv12_bt709(from, y, width, output_.uv() + (layout_.top / 2) * width + layout_.left, width);
    }
  }

  LetterboxLayout layout_;
  YuvFrame output_;
  std::vector<std::uint8_t> canvas_;
  std::vector<std::uint8_t> scaled_;
  bool has_output_ = false;
};

}  // namespace

Result<std::unique_ptr<FrameConverter>> create_cpu_converter(const ConverterConfig& config) {
  const LetterboxLayout layout = fit_letterbox(config.input, config.output);
  // Used for the log line only; conversion does not depend on the frame rate.
  const std::uint32_t fps = std::max<std::uint32_t>(config.fps, 1);
  if (layout.letterboxed) {
    log::info(kWgcConverterTarget, "[WGC] letterbox {}x{} into {}x{} at ({},{})-({},{})", layout.content.width,
              layout.content.height, layout.output.width, layout.output.height, layout.left, layout.top,
              layout.left + layout.content.width, layout.top + layout.content.height);
  }
  auto converter = std::make_unique<CpuConverter>(layout, config.format);
  log::debug(kWgcConverterTarget, "[WGC] Nv12Converter ready: {}x{} -> {}x{} @ {}fps", layout.input.width,
             layout.input.height, layout.output.width, layout.output.height, fps);
  return converter;
}

}  // namespace tovanta::screenshare
