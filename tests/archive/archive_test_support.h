#pragma once
// Helpers of the archive tests: a private temporary folder, outside tools run with an argument vector, archives
// made by make_zip.py from a JSON description, and whole entries read through our reader.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/file_io.h"
#include "archive/zip_reader.h"
#include "core/json.h"

extern char** environ;

namespace tovanta::archive::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovanta-archive-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct ToolRun {
  int status = -1;     // the exit code, -1 when the tool could not run or was killed
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with `args`, in `cwd` when given.
inline ToolRun run_tool(const std::vector<std::string>& args, const fs::path& cwd = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolRun run;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes `description` (see make_zip.py) as the archive `path`; throws when the script fails.
inline fs::path make_zip(const fs::path& path, const Json& description) {
  const fs::path spec = path.string() + ".json";
  write_file(spec, description.dump());
  const auto run = run_tool({"python3", TOVANTA_MAKE_ZIP_SCRIPT, path.string(), spec.string()});
  if (run.status != 0) throw std::runtime_error("make_zip.py failed: " + run.output);
  fs::remove(spec);
  return path;
}

// Writes several archives with one run of the script: each description names its archive under "out".
inline void make_zips(const fs::path& jobs_file, const Json& descriptions) {
  write_file(jobs_file, descriptions.dump());
  const auto run = run_tool({"python3", TOVANTA_MAKE_ZIP_SCRIPT, jobs_file.string()});
  if (run.status != 0) throw std::runtime_error("make_zip.py failed: " + run.output);
  fs::remove(jobs_file);
}

inline Json entry_json(std::string name, std::string_view bytes, std::string method = "stored") {
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return Json{{"name", std::move(name)}, {"hex", std::move(hex)}, {"method", std::move(method)}};
}

// Bytes that exercise a 64 KiB window: text, a random block repeated 40,000 bytes later, and long runs.
inline std::string sample_bytes(std::size_t random_block = 24'000) {
  std::mt19937 random(7);
  std::string block(random_block, '\0');
  for (auto& c : block) c = static_cast<char>(random() & 0xFF);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the class archive\n";
  std::string out = text + block + std::string(16'000, 'x') + text + block + std::string(70'000, '\0') + block;
  return out;
}

struct ReadEntry {
  std::string name;
  std::string bytes;
};

// Every entry of the archive at `path`, read whole; the first failure as its text.
inline Result<std::vector<ReadEntry>> read_all(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("open failed");
  auto reader = ZipReader::open(fd.get());
  if (!reader) return fail(std::move(reader.error()));
  std::vector<ReadEntry> entries;
  std::vector<std::uint8_t> buffer(8192);
  for (std::size_t i = 0; i < reader->size(); ++i) {
    auto entry = reader->entry(i);
    if (!entry) return fail(std::move(entry.error()));
    ReadEntry read{entry->info().name, {}};
    while (true) {
      auto n = entry->read(buffer);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) break;
      read.bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    entries.push_back(std::move(read));
  }
  return entries;
}

}  // namespace tovanta::archive::testing
