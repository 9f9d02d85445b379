#pragma once
// Hands paths and links to the desktop: the file manager, the default program of a file or link, or the program a
// path names. Each call starts one outside program (or asks one over the session bus) and returns once it has
// started; it never waits for what that program then does.
//
// Threads: any thread; each call may block briefly while the program starts. Failures are the failed start's text
// ("message (os error N)").

#include <string>

#include "core/result.h"

namespace tovanta::platform {

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;

  // Shows the item selected in its folder window (or, without a file manager that can select, opens its folder).
  virtual Status show_item_in_folder(const std::string& path) = 0;
  // Starts an executable file directly; opens anything else with its default program (a folder in its window).
  virtual Status open_path(const std::string& path) = 0;
  // Opens a link whose scheme the caller has checked, in the program that takes its scheme.
  virtual Status open_url(const std::string& url) = 0;
  // Opens a file or folder with its default program; the path is not tested first.
  virtual Status open_with_default_app(const std::string& path) = 0;
};

}  // namespace tovanta::platform
