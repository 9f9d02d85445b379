/*
 * Writes received files to disk, either through a stream opened under a handle id and written at
 * given offsets, or in one call that takes all the bytes. Both ways get their file from
 * unique_receive_path and record its path in the registry. That record outlives the stream, which
 * lets a file still be discarded by path after its handle was closed. Opening must come first for
 * a handle; closing or discarding takes the stream out of the map, and later writes to that handle
 * fail.
 */
#include "file_transfer/receive_file.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/private_file.h"
#include "core/text.h"
#include "file_transfer/receive_path.h"
#include "files/checked_path.h"

namespace tovanta::file_transfer {
namespace {

// Works on the text alone, without touching the disk: "/a/b/../c" becomes "/a/c", and links are
// not resolved. Storing and looking up must both use it, or the same path could fail to match
// itself.
std::string normal_text(const std::filesystem::path& path) { return path.lexically_normal().string(); }

ReceivedFileRecord record_of(const CreatedReceiveFile& created) {
  return {text::utf8_lossy(created.path.string()), created.file_name};
}

std::string no_stream(std::string_view handle_id) { return fmt::format("수신 스트림이 없습니다: {}", handle_id); }

}  // namespace

OrderedJson to_ordered_json(const ReceivedFileRecord& record) {
  OrderedJson json;
  json["filePath"] = record.file_path;
  json["fileName"] = record.file_name;
  return json;
}

void ReceiveStreamRegistry::remember_created(const std::filesystem::path& path) {
  std::lock_guard lock(created_mutex_);
  created_.insert(normal_text(path));
}

std::optional<std::filesystem::path> ReceiveStreamRegistry::created_file(std::string_view path_text) const {
  const std::string wanted = normal_text(std::filesystem::path(path_text));
  std::lock_guard lock(created_mutex_);
  const auto found = created_.find(wanted);
  if (found == created_.end()) return std::nullopt;
  // Returns the recorded path, not the caller's spelling of it.
  return std::filesystem::path(*found);
}

Result<ReceivedFileRecord> receive_stream_open_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                                    const std::string& file_path) {
  return registry.with_streams([&](ReceiveStreamRegistry::StreamMap& streams) -> Result<ReceivedFileRecord> {
    // Checked before the path is made, so a refused duplicate leaves no new file behind.
    if (streams.contains(handle_id)) return fail(fmt::format("이미 열린 수신 스트림입니다: {}", handle_id));
    auto created = unique_receive_path(file_path);
    if (!created) return fail(std::move(created.error()));
    registry.remember_created(created->path);
    // The record copies the path and name, so it has to be built before the next line moves the
    // path away.
    ReceivedFileRecord record = record_of(*created);
    streams.emplace(handle_id, ReceiveStream{std::move(created->path), std::move(created->file)});
    return record;
  });
}

Result<std::uint64_t> receive_stream_write_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                                std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return registry.with_streams([&](ReceiveStreamRegistry::StreamMap& streams) -> Result<std::uint64_t> {
    const auto found = streams.find(handle_id);
    if (found == streams.end()) return fail(no_stream(handle_id));
    // Seek and write stay within one callback because they share the descriptor's position;
    // another write to this handle in between would move it.
    const int fd = found->second.file.get();
    // off_t is signed: an offset above its range is refused by the seek itself.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      return fail("파일 위치 이동 실패: " + text::os_error_text(errno));
    }
    if (auto written = write_all(fd, bytes); !written) return fail("파일 쓰기 실패: " + written.error());
    // The length of this write, not the size of the file so far.
    return bytes.size();
  });
}

Result<std::uint64_t> receive_stream_close_task(ReceiveStreamRegistry& registry, const std::string& handle_id) {
  auto stream = registry.with_streams([&](ReceiveStreamRegistry::StreamMap& streams) -> Result<ReceiveStream> {
    // Extracting removes the handle and takes over the stream in one step, so the size check below
    // runs outside the callback on a stream no longer in the map.
    auto node = streams.extract(handle_id);
    if (node.empty()) return fail(no_stream(handle_id));
    return std::move(node.mapped());
  });
  if (!stream) return fail(std::move(stream.error()));
  struct stat info {};
  if (::fstat(stream->file.get(), &info) != 0) return fail("파일 크기 확인 실패: " + text::os_error_text(errno));
  // The size reaches to the furthest byte written and is not the sum of the writes: 10 bytes at
  // offset 0 and 10 at offset 100 give 110.
  return static_cast<std::uint64_t>(info.st_size);
}

Status receive_stream_discard_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                   const std::string& file_path) {
  auto target = registry.with_streams([&](ReceiveStreamRegistry::StreamMap& streams) -> Result<std::filesystem::path> {
    // For an open handle the stream's own path is used and file_path is ignored.
    if (auto node = streams.extract(handle_id); !node.empty()) return std::move(node.mapped().path);
    // The path comes from the page: only a file these commands made may be deleted through it.
    if (auto created = registry.created_file(file_path)) return std::move(*created);
    return fail("파일 삭제 실패: " + text::os_error_text(EPERM));
  });
  if (!target) return fail(std::move(target.error()));
  // The folders on the way may have been swapped for links since the file was made: reached without following
  // any, the deletion stays where the file was created.
  auto at = files::locate(target->string());
  // The error is text, so it is compared with the system's text for ENOENT. A missing folder means
  // the file is gone too, which counts as discarded.
  if (!at) return at.error() == text::os_error_text(ENOENT) ? Status{} : fail("파일 삭제 실패: " + at.error());
  if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail("파일 삭제 실패: " + text::os_error_text(errno));
  }
  return {};
}

Result<ReceivedFileRecord> write_unique_receive_file(ReceiveStreamRegistry& registry, const std::string& file_path,
                                                     std::span<const std::uint8_t> bytes) {
  auto created = unique_receive_path(file_path);
  if (!created) return fail(std::move(created.error()));
  // The path is not recorded until the write has succeeded, so a failed file has to be removed
  // here.
  if (auto written = write_all(created->file.get(), bytes); !written) {
    created->file.reset();
    ::unlink(created->path.c_str());  // best effort: the write's error is what the caller needs
    return fail("파일 쓰기 실패: " + written.error());
  }
  created->file.reset();
  registry.remember_created(created->path);
  return record_of(*created);
}

}  // namespace tovanta::file_transfer
