#pragma once
// The desktop's clipboard: plain text and pictures.
//
// Threads: UI thread only. Reads of another program's clipboard may wait briefly for that program's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom, not premultiplied
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // None when the clipboard holds no text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Status write_text(const std::string& text) = 0;
  // None when the clipboard holds no picture.
  virtual Result<std::optional<ClipboardImage>> read_image() = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
};

}  // namespace tovanta::platform
