#pragma once
// The web content of a window. Every method runs on the UI thread only.

#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::platform {

// The completion value of an evaluated script as JSON, or why it could not be run.
using EvalCallback = std::function<void(Result<Json>)>;

class WebView {
 public:
  virtual ~WebView() = default;

  virtual const std::string& label() const = 0;
  // The address of the current page ("tovanta://localhost/index.html"); empty before the first navigation.
  virtual std::string url() const = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void reload() = 0;
  // Runs `script` in the page. `done`, when given, later receives the script's completion value (a value that JSON
  // cannot hold becomes null) on the UI thread; it is never called when the page goes away first.
  virtual void eval(const std::string& script, EvalCallback done = {}) = 0;
};

}  // namespace tovanta::platform
