/*
 * Supplies two interchangeable sources each for the running-application list and for the
 * foreground icon. One of each pair runs a hidden PowerShell script and cleans up its printed
 * text; the other works from the desktop's windows, their processes and their icons. The factories
 * at the end return them behind the RunningApps and IconMaker interfaces, so callers do not depend
 * on the choice. A failed list carries an error text, while a failed icon is simply absent.
 */
#include "system/app_sources.h"

#include <algorithm>
#include <set>

#include "core/base64.h"
#include "core/text.h"
#include "system/encoding.h"
#include "system/png.h"
#include "system/powershell.h"
#include "system/text_lines.h"

namespace tovanta::system {
namespace {

constexpr std::string_view kRunningAppsError = "Failed to get running apps: ";

class PowerShellRunningApps final : public RunningApps {
 public:
  explicit PowerShellRunningApps(std::shared_ptr<platform::ProcessRunner> runner) : runner_(std::move(runner)) {}

  Result<std::vector<std::string>> list() override {
    // The exit code is not looked at: whatever the script printed is the answer.
    auto output = runner_->run(hidden_script_command(running_apps_script()));
    if (!output) return fail(std::string(kRunningAppsError) + output.error());
    const std::string text = text::utf8_lossy(output->stdout_data);
    std::vector<std::string> names;
    for (const auto line : lines_of(text)) {
      // Blank lines are dropped and the rest trimmed, but repeats and order stay as the script
      // printed them.
      if (const auto name = trim(line); !name.empty()) names.emplace_back(name);
    }
    return names;
  }

 private:
  std::shared_ptr<platform::ProcessRunner> runner_;
};

class WindowListRunningApps final : public RunningApps {
 public:
  WindowListRunningApps(std::shared_ptr<platform::DesktopWindows> windows,
                        std::shared_ptr<const platform::Processes> processes)
      : windows_(std::move(windows)), processes_(std::move(processes)) {}

  Result<std::vector<std::string>> list() override {
    auto windows = windows_->windows();
    if (!windows) return fail(std::string(kRunningAppsError) + windows.error());
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (const auto& window : *windows) {
      // Windows with a blank title or without a process id are left out before the process lookup.
      if (trim(window.title).empty() || window.process_id == 0) continue;
      auto name = processes_->process_name(window.process_id);
      // The insert comes last, so only usable names enter the set. A process that yields no name
      // is skipped and does not fail the list. Repeats are matched exactly: "Editor" and "editor"
      // both stay.
      if (!name || trim(*name).empty() || !seen.insert(*name).second) continue;
      names.push_back(std::move(*name));
    }
    // Names are compared in lower case; those that differ only in case keep the order of their
    // windows.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return text::to_lower(a) < text::to_lower(b); });
    return names;
  }

 private:
  std::shared_ptr<platform::DesktopWindows> windows_;
  std::shared_ptr<const platform::Processes> processes_;
};

class PowerShellIconMaker final : public IconMaker {
 public:
  explicit PowerShellIconMaker(std::shared_ptr<platform::ProcessRunner> runner) : runner_(std::move(runner)) {}

  std::optional<std::string> png_base64(const ForegroundProcess& process) override {
    auto output = runner_->run(hidden_script_command(icon_script(process.executable_path, kIconSize)));
    if (!output) return std::nullopt;
    // Blank output is how a script without an icon shows itself here, since the exit code is not
    // read.
    auto text = std::string(trim(text::utf8_lossy(output->stdout_data)));
    if (text.empty()) return std::nullopt;
    return text;
  }

 private:
  std::shared_ptr<platform::ProcessRunner> runner_;
};

class WindowIconMaker final : public IconMaker {
 public:
  explicit WindowIconMaker(std::shared_ptr<platform::WindowIcons> icons) : icons_(std::move(icons)) {}

  std::optional<std::string> png_base64(const ForegroundProcess& process) override {
    const auto icons = icons_->window_icons(process.window);
    if (icons.empty()) return std::nullopt;
    const auto area = [](const platform::IconImage& icon) { return static_cast<long>(icon.width) * icon.height; };
    const platform::IconImage* best = nullptr;
    for (const auto& icon : icons) {
      const bool big_enough = icon.width >= kIconSize && icon.height >= kIconSize;
      const bool best_big_enough = best && best->width >= kIconSize && best->height >= kIconSize;
      // With offers of 16, 64, 128 and 48 pixels square, 16 is taken first, 64 replaces it as the
      // first large enough, 128 loses by area and 48 wins. With only 16 and 32, the larger 32
      // wins. Both sides must reach kIconSize, so 64 by 32 counts as too small. Equal areas keep
      // the earlier icon.
      if (!best || (big_enough && (!best_big_enough || area(icon) < area(*best))) ||
          (!big_enough && !best_big_enough && area(icon) > area(*best))) {
        best = &icon;
      }
    }
    // `best` is set by now, because the empty list returned above and the first icon is taken
    // unconditionally.
    auto png = encode_png(resize_icon(*best, kIconSize, kIconSize));
    if (!png) return std::nullopt;
    return base64_encode(*png);
  }

 private:
  std::shared_ptr<platform::WindowIcons> icons_;
};

}  // namespace

std::shared_ptr<RunningApps> make_powershell_running_apps(std::shared_ptr<platform::ProcessRunner> runner) {
  return std::make_shared<PowerShellRunningApps>(std::move(runner));
}

std::shared_ptr<RunningApps> make_window_list_running_apps(std::shared_ptr<platform::DesktopWindows> windows,
                                                           std::shared_ptr<const platform::Processes> processes) {
  return std::make_shared<WindowListRunningApps>(std::move(windows), std::move(processes));
}

std::shared_ptr<IconMaker> make_powershell_icon_maker(std::shared_ptr<platform::ProcessRunner> runner) {
  return std::make_shared<PowerShellIconMaker>(std::move(runner));
}

std::shared_ptr<IconMaker> make_window_icon_maker(std::shared_ptr<platform::WindowIcons> icons) {
  return std::make_shared<WindowIconMaker>(std::move(icons));
}

}  // namespace tovanta::system
