/*
 * Exercises the Linux readers for power, user folders and processes, the icon resizer and PNG
 * encoder, and the POSIX relaunch script against real files and processes. The power and folder
 * tests build small file trees with fresh_dir and write, then change them between calls on one
 * object, so they also prove that values are read anew and not kept from construction. The PNG
 * test decodes the encoder's output independently through zlib. The relaunch test spawns a process
 * to be watched and a watcher, swaps the executable in one of two cases, and follows the script
 * through its log with wait_for and log_events.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/fake_environment.h"
#include "fakes/fake_process_runner.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/user_folders.h"
#include "platform/power_status.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/user_folders.h"
#include "system/png.h"
#include "system/posix_relaunch.h"

namespace tovanta {
namespace {

namespace fs = std::filesystem;

// Leftovers of an earlier run are deleted first, because an old log or marker file would satisfy
// the waits below at once. Calling it twice with one name wipes the first tree, so each use needs
// a name of its own.
fs::path fresh_dir(const std::string& name) {
  const auto dir = fs::path(::testing::TempDir()) / ("system_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The temporary stream is destroyed at the end of its statement, so the text has reached the file
// before the caller goes on. Truncating reuses an existing file and keeps its inode.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

TEST(SysfsPowerSource, BatteriesAndMains) {
  // A directory that does not exist still gives a status, one without a battery, and not an empty
  // result.
  EXPECT_EQ(platform::make_power_source("/nonexistent/power_supply")->read()->has_system_battery, false);

  const auto root = fresh_dir("power");
  write(root / "AC/type", "Mains\n");
  write(root / "AC/online", "0\n");
  write(root / "hidpp_battery_0/type", "Battery\n");  // a wireless mouse
  // The Device scope excludes this battery. BAT0 below has no scope file at all and still counts,
  // so an absent scope must be taken as a system battery.
  write(root / "hidpp_battery_0/scope", "Device\n");
  write(root / "hidpp_battery_0/capacity", "12\n");
  auto source = platform::make_power_source(root);
  auto status = source->read();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_system_battery);

  write(root / "BAT0/type", "Battery\n");
  write(root / "BAT0/capacity", "64\n");
  write(root / "BAT0/status", "Discharging\n");
  status = source->read();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->has_system_battery);
  // Must be BAT0's 64, not the 12 of the peripheral, which is still in the directory.
  EXPECT_EQ(status->charge_percent, 64u);
  EXPECT_FALSE(status->on_mains);

  write(root / "AC/online", "1\n");
  EXPECT_TRUE(source->read()->on_mains);
  // No mains adapter listed: a charging battery tells that the cord is in.
  fs::remove_all(root / "AC");
  write(root / "BAT0/status", "Charging\n");
  // Without a capacity file the charge must be unknown, not 0, which would look like an empty
  // battery. The mains state has to come from the status text alone.
  fs::remove(root / "BAT0/capacity");
  status = source->read();
  EXPECT_TRUE(status->on_mains);
  EXPECT_EQ(status->charge_percent, std::nullopt);
}

TEST(XdgUserFolders, UserDirsFile) {
  const auto home = fresh_dir("home");
  auto environment = std::make_shared<fakes::FakeEnvironment>();
  // The environment is shared with the folders object, so the later set calls take effect without
  // building a new one.
  environment->set("HOME", home.string());
  auto folders = platform::make_user_folders(environment);
  EXPECT_EQ(folders->home(), home);
  EXPECT_EQ(folders->downloads(), std::nullopt);  // no user-dirs.dirs
  EXPECT_EQ(folders->temp(), "/tmp");

  // Covers a comment line to skip, $HOME expansion and escapes: the file holds \"quoted\" with
  // backslashes, which must come back as plain quotes.
  write(home / ".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs/\\\"quoted\\\"\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(folders->desktop(), home / "Bureau");
  EXPECT_EQ(folders->documents(), fs::path("/srv/docs/\"quoted\""));
  EXPECT_EQ(folders->downloads(), std::nullopt);  // "$HOME/" turns the folder off

  environment->set("TMPDIR", "/var/tmp/class");
  EXPECT_EQ(folders->temp(), "/var/tmp/class");
  // A relative TMPDIR would depend on the working directory, so it is ignored in favour of /tmp.
  environment->set("TMPDIR", "relative");
  EXPECT_EQ(folders->temp(), "/tmp");
}

TEST(ProcProcesses, ThisProcessAndMissingOnes) {
  auto processes = platform::make_processes();
  const auto self = processes->current_process_id();
  EXPECT_EQ(self, static_cast<std::uint32_t>(::getpid()));
  auto path = processes->executable_path(self);
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(processes->process_name(self), fs::path(*path).filename().string());
  EXPECT_TRUE(processes->current_arguments().empty());  // ctest starts the binary without arguments

  // No process is listed under /proc with id 0, so the lookup already fails at its first step,
  // open.
  auto missing = processes->executable_path(0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, platform::ProcessPathError::Step::open);
}

// Reads back a PNG written by encode_png: signature, chunk CRCs, header and the inflated rows.
platform::IconImage decode_png(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG numbers are big-endian. The cast to uint8_t comes first because a signed char such as 0x89
  // would otherwise widen to 0xFFFFFF89 and spoil the higher bytes.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(png[at + 3]));
  };
  platform::IconImage image;
  std::string packed;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence the step of 12 + length.
  // The 13-byte IHDR at offset 8 puts the next chunk at 33.
  for (std::size_t at = 8; at < png.size();) {
    const auto length = u32(at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    // The CRC covers type and data but not the length field, so it starts at at + 4 and spans
    // length + 4 bytes.
    EXPECT_EQ(u32(at + 8 + length), crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4)) << type;
    if (type == "IHDR") {
      image.width = static_cast<int>(u32(at + 8));
      image.height = static_cast<int>(u32(at + 12));
      // After width and height come bit depth 8, colour type 6 (RGBA), and zero for compression,
      // filter method and interlacing.
      EXPECT_EQ(data.substr(8), std::string("\x08\x06\x00\x00\x00", 5));
    } else if (type == "IDAT") {
      // Several IDAT chunks form one zlib stream, so they are joined before inflating.
      packed += data;
    }
    at += 12 + length;
  }
  // Each row carries one filter byte before its pixels: at width 48 that is 193 bytes, and 48 rows
  // make 9264. raw_size goes in as the capacity and comes out as the inflated size.
  std::string raw(static_cast<std::size_t>(image.width * 4 + 1) * image.height, '\0');
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()),
            Z_OK);
  for (int y = 0; y < image.height; ++y) {
    // Filter type 0 means the row is stored unchanged. Any other type would have to be undone
    // before the pixels could be copied.
    EXPECT_EQ(raw[y * (image.width * 4 + 1)], '\0');
    const auto* row = reinterpret_cast<const std::uint8_t*>(raw.data()) + y * (image.width * 4 + 1) + 1;
    image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
  }
  return image;
}

TEST(IconPng, ResizedIconRoundTrips) {
  // 96 by 96: left half opaque red, right half fully transparent.
  platform::IconImage icon{96, 96, {}};
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      icon.rgba.insert(icon.rgba.end(), x < 48 ? std::initializer_list<std::uint8_t>{255, 0, 0, 255}
                                               : std::initializer_list<std::uint8_t>{0, 0, 0, 0});
    }
  }
  const auto small = system::resize_icon(icon, 48, 48);
  auto png = system::encode_png(small);
  ASSERT_TRUE(png);
  const auto decoded = decode_png(*png);
  EXPECT_EQ(decoded.width, 48);
  EXPECT_EQ(decoded.height, 48);
  EXPECT_EQ(decoded.rgba, small.rgba);
  EXPECT_EQ(std::vector<std::uint8_t>(small.rgba.begin(), small.rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // Alpha of the last pixel in the first row, well inside the transparent half.
  EXPECT_EQ(small.rgba[(47) * 4 + 3], 0);
  // The edge pixel between red and transparent stays red, only half covered.
  const auto edge = system::resize_icon(icon, 5, 5);
  // Each of the 5 columns covers 19.2 source pixels, so column 2 spans 38.4 to 57.6 with its
  // middle at 48. Half coverage gives alpha 127.5, rounded to 128. Red stays 255 only if colours
  // are weighted by alpha; a plain average would darken it.
  EXPECT_EQ(std::vector<std::uint8_t>(edge.rgba.begin() + 8, edge.rgba.begin() + 12),
            (std::vector<std::uint8_t>{255, 0, 0, 128}));

  // 2 by 2 pixels need 16 bytes. With 3 the encoder must refuse instead of reading past the end.
  EXPECT_FALSE(system::encode_png(platform::IconImage{2, 2, {1, 2, 3}}));
}

// Cuts the leading field up to the first space, since the time differs on each run. A line without
// a space stays whole, because npos + 1 wraps to 0. A log that does not exist yet gives an empty
// list, which the waits rely on.
std::vector<std::string> log_events(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// Polls for about 10 seconds (500 times 20 ms), then checks once more after the last sleep.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Runs the relaunch script for real with one-second polls: the source process ends once the test has (or has not)
// put a new executable in place, as an installed update does.
TEST(PosixRelaunchWatcher, RestartsOnlyAnExecutableReplacedWhileItWaited) {
  struct Case {
    const char* name;
    bool replace;
    std::vector<std::string> last_events;
    const char* marker;
  };
  const std::vector<Case> cases = {
      {"replaced", true, {"source-process-exited", "restart-attempted attempt=1"}, "started\n"},
      {"unchanged", false, {"source-process-exited", "no-update-installed"}, nullptr},
  };
  auto runner = platform::make_process_runner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spaces, quotes and $(x) in the path show that the script treats its values as data and never
    // lets the shell expand them.
    const auto dir = fresh_dir(std::string("relaunch 'quotes' $(x) ") + c.name);
    const auto marker = dir / "started";
    const auto exe = dir / "app's \"exe\"";
    // Appends a line per start, so a second launch would show up as a second "started".
    const std::string launcher = "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n";
    write(exe, launcher);
    fs::permissions(exe, fs::perms::owner_all);
    const auto log = dir / "halvorn-updater-relauncher.log";

    const auto source = runner->spawn_detached({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(source);
    auto watcher = runner->spawn_detached(system::posix_relaunch_command(
        log.string(), static_cast<std::uint32_t>(*source), exe.string(), {1, 30, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(watcher) << watcher.error();
    // The swap below has to come after the watcher has started, or it would not count as a
    // replacement made while waiting.
    ASSERT_TRUE(wait_for([&] { return !log_events(log).empty(); }));

    if (c.replace) {
      // The same launcher under a new inode, renamed over the old one like the installer does.
      write(dir / "exe.new", launcher);
      fs::permissions(dir / "exe.new", fs::perms::owner_all);
      fs::rename(dir / "exe.new", exe);
    }
    ::kill(*source, SIGTERM);
    // Three lines are the start line plus the two in last_events; both cases end there.
    ASSERT_TRUE(wait_for([&] { return log_events(log).size() >= 3; }));
    // Signal 0 only asks whether the process exists. An exited child that nobody reaped still
    // answers, so this also needs spawn_detached to leave no zombie behind.
    EXPECT_TRUE(wait_for([&] { return ::kill(*watcher, 0) != 0; }));

    // Read again after the wait for the watcher's end, so that a surplus line would be noticed.
    const auto events = log_events(log);
    EXPECT_EQ(events.front(), "watcher-start pid=" + std::to_string(*source) + " exe=" + exe.string());
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()), c.last_events);
    if (c.marker) {
      // The launcher's shell creates the file before it writes the line: wait for the line, not the file.
      std::string started;
      wait_for([&] {
        std::ifstream in(marker);
        started.assign(std::istreambuf_iterator<char>(in), {});
        return started == c.marker;
      });
      EXPECT_EQ(started, c.marker);
    } else {
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

}  // namespace
}  // namespace tovanta
