/*
 * Decodes pictures into packed RGBA bytes and reads the pointer's position through Qt; neither
 * function keeps state.
 */
#include "platform/linux/qt/machine_facts.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cmath>
#include <cstring>

namespace tovanta::platform::qt {

Result<config::RgbaImage> decode_picture(std::span<const std::uint8_t> bytes) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
    return fail("the picture could not be decoded");
  }
  // Fixes the layout at four bytes per pixel, whatever the source format, which the row size below
  // relies on.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  config::RgbaImage out{image.width(), image.height(), {}};
  const auto row = static_cast<std::size_t>(image.width()) * 4;
  out.rgba.resize(row * static_cast<std::size_t>(image.height()));
  // Copying by scan line keeps the result independent of the image's own stride: a 3 by 2 picture
  // has rows of 12 bytes, 24 in all.
  for (int y = 0; y < image.height(); ++y) std::memcpy(out.rgba.data() + row * y, image.constScanLine(y), row);
  return out;
}

std::optional<PhysicalPosition> pointer_position() {
  const QPoint point = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(point);
  // With no screen under the pointer the coordinates stay unscaled.
  const double scale = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(point.x() * scale)),
                          static_cast<std::int32_t>(std::lround(point.y() * scale))};
}

}  // namespace tovanta::platform::qt
