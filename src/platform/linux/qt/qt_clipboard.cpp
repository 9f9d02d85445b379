/*
 * Copies text and RGBA images between the application and Qt's clipboard. Nothing is cached: each
 * call asks QGuiApplication for the clipboard, so a QGuiApplication must exist by then. A read
 * that finds nothing of the wanted kind succeeds with an empty optional.
 */
#include "platform/linux/qt/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <cstring>

namespace tovanta::platform::qt {

namespace {

class QtClipboard final : public Clipboard {
 public:
  Result<std::optional<std::string>> read_text() override {
    // The clipboard owns this object and may replace it when its content changes, so it is used at
    // once and not kept.
    const QMimeData* data = board()->mimeData();
    if (data == nullptr || !data->hasText()) return std::optional<std::string>();
    return std::optional(data->text().toStdString());
  }

  Status write_text(const std::string& text) override {
    board()->setText(QString::fromStdString(text));
    return {};
  }

  Result<std::optional<ClipboardImage>> read_image() override {
    const QMimeData* data = board()->mimeData();
    if (data == nullptr || !data->hasImage()) return std::optional<ClipboardImage>();
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return std::optional<ClipboardImage>();
    // Whatever the source format, this gives four bytes a pixel in the order red, green, blue,
    // alpha.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    ClipboardImage out{image.width(), image.height(), {}};
    const auto row = static_cast<std::size_t>(image.width()) * 4;
    out.rgba.resize(row * static_cast<std::size_t>(image.height()));
    // Line by line, because QImage sets its own line stride while `out` is packed: 3 pixels wide
    // gives rows of 12 bytes at offsets 0, 12, 24.
    for (int y = 0; y < image.height(); ++y) std::memcpy(out.rgba.data() + row * y, image.constScanLine(y), row);
    return std::optional(std::move(out));
  }

  // The pixels must be packed without row padding, width * 4 bytes a row: an image of 2 by 3 takes
  // 24 bytes.
  Status write_image(const ClipboardImage& image) override {
    // QImage reads the caller's bytes in place; copy() makes the clipboard's own.
    const QImage view(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    board()->setImage(view.copy());
    return {};
  }

 private:
  static QClipboard* board() { return QGuiApplication::clipboard(); }
};

}  // namespace

std::unique_ptr<Clipboard> make_qt_clipboard() { return std::make_unique<QtClipboard>(); }

}  // namespace tovanta::platform::qt
