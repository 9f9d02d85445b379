/*
 * Reports facts about the machine, the user and the running program. The os-release file and uname
 * are read once, at construction; os_type() and os_version() prefer the former, fall back to the
 * latter and end with a fixed word. The other facts are asked of the system at each call, and a
 * failure comes back as nullopt or an error result.
 */
#include "platform/system_facts.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

#include "core/text.h"
#include "platform/linux/system_facts.h"

namespace tovanta::platform {
namespace {

// One value of /etc/os-release: shell-style, optionally quoted, with backslash escapes inside double quotes.
std::string unquote(std::string_view value) {
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and keeps the character after it, so a\"b gives a"b. A backslash at
      // the very end has nothing to escape and stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

std::map<std::string, std::string> read_os_release() {
  std::map<std::string, std::string> fields;
  // The first file that opens is the only one read; the second is a fallback, not a source for
  // missing fields.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      const auto equals = line.find('=');
      if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
      // Splits at the first equals sign, so later ones stay in the value. A repeated key keeps its
      // last value.
      fields[line.substr(0, equals)] = unquote(std::string_view(line).substr(equals + 1));
    }
    break;
  }
  return fields;
}

class LinuxSystemFacts final : public SystemFacts {
 public:
  LinuxSystemFacts() : os_release_(read_os_release()) {
    // Zeroed fields make the checks for an empty first character choose the fixed words.
    if (::uname(&uname_) != 0) uname_ = {};
  }

  std::optional<std::string> host_name() const override {
    std::vector<char> buffer(256, '\0');
    // The last byte is withheld from the call and stays 0, so the name is terminated even if it
    // was cut short.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string name(buffer.data());
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
  }

  std::optional<std::string> user_name() const override {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; the fixed size serves then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry is no error: the call returns 0 and leaves found null, so both
    // are checked.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      return std::nullopt;
    }
    // The entry's strings live in the local buffer, so the name must be copied before returning.
    std::string name(found->pw_name);
    if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
  }

  std::string os_type() const override {
    if (auto it = os_release_.find("NAME"); it != os_release_.end() && !it->second.empty()) return it->second;
    return uname_.sysname[0] != '\0' ? std::string(uname_.sysname) : "Linux";
  }

  std::string os_version() const override {
    if (auto it = os_release_.find("VERSION_ID"); it != os_release_.end() && !it->second.empty()) return it->second;
    return uname_.release[0] != '\0' ? std::string(uname_.release) : "Unknown";
  }

  std::optional<std::filesystem::path> executable_path() const override {
    std::error_code error;
    // Linux appends " (deleted)" to this link's target once the running file has been unlinked or
    // replaced; current_executable_file() deals with that.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return current_executable_file(path);
  }

  Result<std::filesystem::path> current_dir() const override {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return fail(text::os_error_text(error.value()));
    return path;
  }

 private:
  std::map<std::string, std::string> os_release_;
  utsname uname_{};
};

}  // namespace

std::unique_ptr<SystemFacts> make_system_facts() { return std::make_unique<LinuxSystemFacts>(); }

// Turns "/opt/app (deleted)" into "/opt/app" unless a file with the longer name exists. The result
// is not checked for existence.
std::filesystem::path current_executable_file(const std::filesystem::path& link_target) {
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = link_target.native();
  // Passing an error code keeps exists() from throwing; a check that fails counts as not found,
  // and the suffix is cut.
  std::error_code error;
  // A file really named so is kept; otherwise the name is that of the file that replaced ours (an upgrade).
  if (!text.ends_with(kDeleted) || std::filesystem::exists(link_target, error)) return link_target;
  return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
}

}  // namespace tovanta::platform
