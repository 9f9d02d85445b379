#pragma once
// The binary frames a native sender writes on its data channel, one frame per message: a 24-byte little-endian
// header (version 1, kind, index, total chunk count, payload length) and the payload. Stateless; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "file_transfer/native_rtc/session.h"

namespace tovanta::file_transfer::native_rtc {

enum class FrameKind : std::uint8_t { metadata = 1, chunk = 2, complete = 3 };

inline constexpr std::size_t kFrameHeaderBytes = 24;

// One whole frame, header and payload.
using FileTransferFrame = std::vector<std::uint8_t>;

FileTransferFrame encode_frame(FrameKind kind, std::uint32_t index, std::uint32_t total_chunks,
                               std::vector<std::uint8_t> payload);

// Kind 1: fileId, fileName, fileSize, totalChunks, chunkSize and checksum. A text over 65,535 bytes cannot be
// carried by its 16-bit length and is refused.
Result<FileTransferFrame> encode_metadata_frame(const NativeSenderTransferInfo& info);

// Kind 2: the IV's length (u32), the IV and the ciphertext.
FileTransferFrame encode_chunk_frame(std::uint32_t index, std::uint32_t total_chunks, std::span<const std::uint8_t> iv,
                                     std::span<const std::uint8_t> ciphertext);

// Kind 3 with index and total both `total_chunks` and no payload.
FileTransferFrame encode_complete_frame(std::uint32_t total_chunks);

}  // namespace tovanta::file_transfer::native_rtc
