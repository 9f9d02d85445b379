/*
 * Keeps one text slot and one image slot as public fields, which a test can fill or inspect
 * directly while the code under test goes through the read and write calls.
 */
#pragma once
// A clipboard held in memory; a failure text, when set, fails every call.

#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tovanta::fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  std::optional<std::string> text;
  std::optional<platform::ClipboardImage> image;
  std::optional<std::string> failure;

  Result<std::optional<std::string>> read_text() override {
    if (failure) return fail(*failure);
    return text;
  }
  // A successful write leaves only one kind of content: text drops the image, and write_image
  // drops the text. With failure set, both stay as they were.
  Status write_text(const std::string& t) override {
    if (failure) return fail(*failure);
    text = t;
    image.reset();
    return {};
  }
  Result<std::optional<platform::ClipboardImage>> read_image() override {
    if (failure) return fail(*failure);
    return image;
  }
  Status write_image(const platform::ClipboardImage& i) override {
    if (failure) return fail(*failure);
    image = i;
    text.reset();
    return {};
  }
};

}  // namespace tovanta::fakes
