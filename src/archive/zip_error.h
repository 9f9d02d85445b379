#pragma once
// The zip library's failure texts. Failures of the archive as a whole carry one of three prefixes; the few causes
// that surface while an entry's bytes are read (a checksum mismatch, a system error) stay bare, as a byte stream's
// errors do.

#include <string>
#include <string_view>

namespace tovanta::archive {

inline std::string io_error(std::string_view detail) { return "i/o error: " + std::string(detail); }
inline std::string invalid_archive(std::string_view detail) { return "invalid Zip archive: " + std::string(detail); }
inline std::string unsupported_archive(std::string_view detail) {
  return "unsupported Zip archive: " + std::string(detail);
}

inline constexpr std::string_view kInvalidChecksum = "Invalid checksum";
inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";
inline constexpr std::string_view kMethodNotSupported = "Compression method not supported";
inline constexpr std::string_view kDuplicateFilename = "Duplicate filename";
inline constexpr std::string_view kLargeFileNotSet = "Large file option has not been set";

}  // namespace tovanta::archive
