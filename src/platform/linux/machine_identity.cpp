/*
 * Reads identity candidates as raw lines from configured files, anew on each call. Nothing is
 * trimmed or checked here, and an unreadable file gives an empty list, not an error.
 */
#include "platform/machine_identity.h"

#include <fstream>
#include <string>

#include "platform/linux/machine_identity.h"

namespace tovanta::platform {
namespace {

// The file's lines; empty when it cannot be read.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A file that did not open skips the loop; a last line without a newline still counts.
  for (std::string line; in && std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FileMachineIdentity final : public MachineIdentity {
 public:
  explicit FileMachineIdentity(MachineIdentityFiles files) : files_(std::move(files)) {}

  std::vector<std::string> board_uuid_candidates() const override { return lines_of(files_.board_uuid); }

  std::vector<std::string> machine_id_candidates() const override {
    for (const auto& path : files_.machine_id) {
      // The first file with at least one line wins, and later paths are then not read.
      if (auto lines = lines_of(path); !lines.empty()) return lines;
    }
    return {};
  }

 private:
  MachineIdentityFiles files_;
};

}  // namespace

std::unique_ptr<MachineIdentity> make_machine_identity(MachineIdentityFiles files) {
  return std::make_unique<FileMachineIdentity>(std::move(files));
}

}  // namespace tovanta::platform
