#include "files/open_policy.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tovanta::files {
namespace {

bool names_launcher(std::string_view path) {
  constexpr std::string_view kSuffix = ".desktop";
  if (path.size() < kSuffix.size()) return false;
  const auto tail = path.substr(path.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

Status open_policy(const std::string& path) {
  if (names_launcher(path)) return fail(std::string(kNoPrograms));
  // The default program is chosen by where the links lead, so the name there counts as much as the one spelt.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return {};
  if (names_launcher(resolved.get())) return fail(std::string(kNoPrograms));
  struct stat facts {};
  if (::stat(resolved.get(), &facts) != 0) return {};
  if (S_ISDIR(facts.st_mode)) return {};
  if (!S_ISREG(facts.st_mode) || (facts.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    return fail(std::string(kNoPrograms));
  }
  return {};
}

}  // namespace tovanta::files
