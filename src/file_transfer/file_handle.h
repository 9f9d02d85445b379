#pragma once
// The whole-file CRC-32C checksum that a transfer's metadata carries. Blocking: callers run it on the runtime's
// blocking pool.

#include <cstdint>
#include <string>

#include "core/result.h"

namespace tovanta::file_transfer {

inline constexpr std::uint32_t kMinChecksumReadSize = 4'096;
inline constexpr std::uint32_t kMaxChecksumReadSize = 1'048'576;

// The read size for a size hint: the hint clamped to 4,096 .. 1,048,576 bytes.
std::uint32_t checksum_read_size(std::uint32_t chunk_size_hint);

// The file's CRC-32C as 8 lowercase hexadecimal digits. Errors: "파일 열기 실패: {}", "파일 읽기 실패: {}"
// with the system's error text.
Result<std::string> file_checksum_task(const std::string& file_path, std::uint32_t chunk_size_hint);

}  // namespace tovanta::file_transfer
