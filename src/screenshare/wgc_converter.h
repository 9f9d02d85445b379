#pragma once
// The converter between capture and encoder: a captured BGRA picture becomes a 4:2:0 picture of the encoder's size,
// scaled to fit with its aspect ratio kept, centred on black, in studio-range BT.709. One converter belongs to one
// pipeline thread; the pipeline builds a new one when the captured size changes.

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "screenshare/video_frame.h"
#include "screenshare/wgc_resize.h"

namespace tovanta::screenshare {

struct ConverterConfig {
  FrameSize input;   // the captured size
  FrameSize output;  // the encoder's size
  std::uint32_t fps = 0;
  PixelFormat format = PixelFormat::i420;  // what the encoder takes
};

class FrameConverter {
 public:
  virtual ~FrameConverter() = default;

  // Converts one captured frame into output(). A frame of another size than the input (between a size change and
  // the capture's catching up) has its top-left part converted and the rest of the input black. On failure
  // output() and has_output() keep their values.
  virtual Status convert_frame(const BgraFrameView& frame) = 0;
  // The converted picture; meaningful once has_output() is true.
  virtual const YuvFrame& output() const = 0;
  // output() holds a converted frame (false until the first successful conversion).
  virtual bool has_output() const = 0;
  virtual const LetterboxLayout& layout() const = 0;
};

// The converter that runs on the CPU.
Result<std::unique_ptr<FrameConverter>> create_cpu_converter(const ConverterConfig& config);

}  // namespace tovanta::screenshare
