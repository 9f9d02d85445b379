#pragma once
// Dialogs that record what was shown and wait for the test to answer them (UI thread, like the real ones).

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.h"

namespace tovanta::fakes {

class FakeDialogs final : public platform::Dialogs {
 public:
  struct Shown {
    std::string kind;  // "open_file", "choose_paths", "confirm", "message"
    std::string owner;
    platform::FileFilter filter;
    std::string title;
    std::string message;
    platform::MessageIcon icon = platform::MessageIcon::information;
  };

  void open_file(platform::Window& owner, const platform::FileFilter& filter, FileChosen done) override {
    shown.push_back({"open_file", owner.label(), filter, {}, {}, {}});
    files.push_back(std::move(done));
  }
  void choose_paths(platform::Window& owner, const platform::PathRequest& request, PathsChosen done) override {
    shown.push_back({"choose_paths", owner.label(), {}, request.title, {}, {}});
    requests.push_back(request);
    paths.push_back(std::move(done));
  }
  void confirm(const std::string& title, const std::string& message, std::function<void(bool)> done) override {
    shown.push_back({"confirm", {}, {}, title, message, {}});
    confirms.push_back(std::move(done));
  }
  void message(const std::string& title, const std::string& message, platform::MessageIcon icon,
               std::function<void()> done) override {
    shown.push_back({"message", {}, {}, title, message, icon});
    messages.push_back(std::move(done));
  }

  // The answers still owed, oldest first; the test calls (or drops) them.
  std::vector<Shown> shown;
  std::deque<FileChosen> files;
  std::vector<platform::PathRequest> requests;  // of choose_paths, in order
  std::deque<PathsChosen> paths;
  std::deque<std::function<void(bool)>> confirms;
  std::deque<std::function<void()>> messages;
};

}  // namespace tovanta::fakes
