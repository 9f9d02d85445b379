#pragma once
// System-wide shortcuts without a desktop: records what is held, and refuses the texts a test names.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tovanta::fakes {

// The accelerator written back in the shell's syntax, "Ctrl" for the Control key ("Ctrl+A", "Alt+F4", "F1").
inline std::string accelerator_text(const platform::Accelerator& accelerator) {
  std::string text;
  if (accelerator.control) text += "Ctrl+";
  if (accelerator.alt) text += "Alt+";
  if (accelerator.shift) text += "Shift+";
  if (accelerator.super) text += "Super+";
  return text + accelerator.key;
}

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  // register_shortcut of these (by accelerator_text) fails with the given text.
  std::map<std::string, std::string> refusals;

  Status register_shortcut(const platform::Accelerator& accelerator) override {
    std::lock_guard lock(mutex_);
    const auto text = accelerator_text(accelerator);
    if (auto refused = refusals.find(text); refused != refusals.end()) return fail(refused->second);
    ++held_[text];
    return {};
  }
  Status unregister_shortcut(const platform::Accelerator& accelerator) override {
    std::lock_guard lock(mutex_);
    held_.erase(accelerator_text(accelerator));
    return {};
  }

  // The held combinations, sorted.
  std::vector<std::string> held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [text, count] : held_) out.push_back(text);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> held_;
};

}  // namespace tovanta::fakes
