#pragma once
// The desktop's own dialogs: a file-open dialog owned by one of the application's windows, a Yes/No question box
// and a message box with one button. Nothing here waits: each call shows its dialog and returns, and the answer
// comes later through `done`, on the UI thread, exactly once; a dialog torn down unanswered (its owner destroyed,
// the application ending) drops `done` uncalled.
//
// Threads: UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/window.h"

namespace tovanta::platform {

// One named filter of the file-open dialog: "Images" with the patterns "*.png", "*.jpg".
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

enum class MessageIcon { information, warning, error };

// What a page's file dialog asks for: existing files (one or several), an existing folder (one or several), or a
// file name to save under.
struct PathRequest {
  enum class Mode { open_files, open_folders, save };
  Mode mode = Mode::open_files;
  bool multiple = false;
  std::vector<FileFilter> filters;  // none: every file
  std::string default_path;         // a folder, or a file name or path; empty: the dialog's own choice
  std::string title;                // empty: the dialog's own title
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The chosen existing file's full path, nullopt when the user cancels; fails when `owner` has no native window.
  using FileChosen = std::function<void(Result<std::optional<std::string>>)>;
  // Shows the file-open dialog (one existing file) modal to `owner`.
  virtual void open_file(Window& owner, const FileFilter& filter, FileChosen done) = 0;

  // The chosen paths, none when the user cancels; fails when `owner` has no native window.
  using PathsChosen = std::function<void(Result<std::vector<std::string>>)>;
  // Shows the file or folder dialog of `request` modal to `owner`.
  virtual void choose_paths(Window& owner, const PathRequest& request, PathsChosen done) = 0;

  // A box owned by no window and modal to none, with Yes and No and the question icon; true when Yes was chosen.
  virtual void confirm(const std::string& title, const std::string& message, std::function<void(bool)> done) = 0;
  // A box owned by no window and modal to none, with OK and the icon; `done` runs once it is closed.
  virtual void message(const std::string& title, const std::string& message, MessageIcon icon,
                       std::function<void()> done) = 0;
};

}  // namespace tovanta::platform
