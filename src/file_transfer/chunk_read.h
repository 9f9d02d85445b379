#pragma once
// Reading one chunk of a file for the web interface. Blocking but short; called on the thread that delivers the
// IPC request.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "monitoring/record.h"

namespace tovanta::file_transfer {

using monitoring::CommandFailureRecorder;

// Up to `length` bytes from `offset`: shorter at the end of the file, empty past it. The buffer is never larger
// than what the file holds from `offset`, whatever `length` asks for. Errors ("파일 열기 실패: {}", "Seek 실패: {}",
// "읽기 실패: {}") are also handed to `record_failure` as "ft_read_file_chunk" with the path, offset and length.
Result<std::vector<std::uint8_t>> read_file_chunk(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                                  const CommandFailureRecorder& record_failure);

}  // namespace tovanta::file_transfer
