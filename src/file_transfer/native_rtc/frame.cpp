/*
 * Serializes metadata, chunks and the end mark into self-contained binary frames. Metadata and
 * completion frames pass their payload through encode_frame, while encode_chunk_frame writes the
 * same header itself to save a copy of the ciphertext. A change to the header layout must
 * therefore be made in both functions and in kFrameHeaderBytes.
 */
#include "file_transfer/native_rtc/frame.h"

#include <fmt/format.h>

#include <limits>
#include <string_view>

namespace tovanta::file_transfer::native_rtc {
namespace {

// Writes sizeof(T) bytes, lowest first, whatever the host's byte order: the 32-bit value
// 0x01020304 becomes 04 03 02 01. The argument's type thus fixes the field's width.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The length prefix has 16 bits, so the caller must have checked that the text is at most 65,535
// bytes, as encode_metadata_frame does.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put_le(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

FileTransferFrame encode_frame(FrameKind kind, std::uint32_t index, std::uint32_t total_chunks,
                               std::vector<std::uint8_t> payload) {
  FileTransferFrame frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  frame.push_back(1);
  frame.push_back(static_cast<std::uint8_t>(kind));
  // The type is spelled out because a plain 0 is an int and would take four bytes; the header adds
  // up as 1+1+2+4+4+4+8 = 24.
  put_le<std::uint16_t>(frame, 0);
  put_le(frame, index);
  put_le(frame, total_chunks);
  put_le(frame, static_cast<std::uint32_t>(payload.size()));
  put_le<std::uint64_t>(frame, 0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Result<FileTransferFrame> encode_metadata_frame(const NativeSenderTransferInfo& info) {
  constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();
  for (const auto& [name, text] : {std::pair<std::string_view, std::string_view>{"fileId", info.file_id},
                                   {"fileName", info.file_name},
                                   {"checksum", info.checksum}}) {
    if (text.size() > kMaxText)
      return fail(
          fmt::format("File-transfer metadata {} too long: {} bytes (at most {})", name, text.size(), kMaxText));
  }
  std::vector<std::uint8_t> payload;
  // 22 is the fixed part: three 2-byte text lengths, the 8-byte file size and two 4-byte counts.
  payload.reserve(22 + info.file_id.size() + info.file_name.size() + info.checksum.size());
  put_text(payload, info.file_id);
  put_text(payload, info.file_name);
  put_le(payload, info.file_size);
  put_le(payload, info.total_chunks);
  put_le(payload, info.chunk_size);
  put_text(payload, info.checksum);
  return encode_frame(FrameKind::metadata, 0, info.total_chunks, std::move(payload));
}

FileTransferFrame encode_chunk_frame(std::uint32_t index, std::uint32_t total_chunks, std::span<const std::uint8_t> iv,
                                     std::span<const std::uint8_t> ciphertext) {
  // The 4 is the IV length field: a 16-byte IV with 32 bytes of ciphertext gives a payload of 52
  // and a frame of 76 bytes.
  const std::size_t payload_size = 4 + iv.size() + ciphertext.size();
  // Written in place: one allocation of the final size, no intermediate payload.
  FileTransferFrame frame;
  frame.reserve(kFrameHeaderBytes + payload_size);
  frame.push_back(1);
  frame.push_back(static_cast<std::uint8_t>(FrameKind::chunk));
  put_le<std::uint16_t>(frame, 0);
  put_le(frame, index);
  put_le(frame, total_chunks);
  put_le(frame, static_cast<std::uint32_t>(payload_size));
  put_le<std::uint64_t>(frame, 0);
  put_le(frame, static_cast<std::uint32_t>(iv.size()));
  frame.insert(frame.end(), iv.begin(), iv.end());
  frame.insert(frame.end(), ciphertext.begin(), ciphertext.end());
  return frame;
}

FileTransferFrame encode_complete_frame(std::uint32_t total_chunks) {
  return encode_frame(FrameKind::complete, total_chunks, total_chunks, {});
}

}  // namespace tovanta::file_transfer::native_rtc
