#pragma once
// Receive streams: files created under names that overwrite nothing, kept open under handle ids the web interface
// chooses, written chunk by chunk at given offsets, then closed (reporting their size) or discarded (deleted).
// Also the whole-file write of a received file.
//
// Every function here blocks: the stream tasks run on the runtime's blocking pool, the whole-file write on the
// task that serves its command. The registry's one lock is held across each open and each seek-and-write, so all
// stream writes of the process run one after the other.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace tovanta::file_transfer {

struct ReceiveStream {
  std::filesystem::path path;
  UniqueFd file;  // write access; closed when the stream leaves the registry
};

// The reply of an open or a whole-file write: {"filePath", "fileName"} in this order.
struct ReceivedFileRecord {
  std::string file_path;  // the created file's full path (invalid UTF-8 replaced)
  std::string file_name;  // the chosen name
};

OrderedJson to_ordered_json(const ReceivedFileRecord& record);

class ReceiveStreamRegistry {
 public:
  using StreamMap = std::map<std::string, ReceiveStream, std::less<>>;

  // Runs `work` on the streams under the registry's lock. `work` returns a Result. If `work` throws, the lock
  // counts as poisoned: the exception goes on to the caller and every later call fails with "수신 스트림 잠금 실패".
  template <class Work>
  std::invoke_result_t<Work&, StreamMap&> with_streams(Work&& work) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail("수신 스트림 잠금 실패");
    try {
      return work(streams_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // The files that the receive commands created. Discarding by path deletes only these.
  void remember_created(const std::filesystem::path& path);
  std::optional<std::filesystem::path> created_file(std::string_view path_text) const;

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  StreamMap streams_;

  // Taken alone or inside the stream lock, never the other way round.
  mutable std::mutex created_mutex_;
  std::set<std::string, std::less<>> created_;  // lexically normal paths
};

// Creates the file under a unique name beside `file_path` and registers it under `handle_id`. Errors: "수신 스트림
// 잠금 실패", "이미 열린 수신 스트림입니다: {}" (no file is created), and those of unique_receive_path.
Result<ReceivedFileRecord> receive_stream_open_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                                    const std::string& file_path);

// Writes `bytes` at `offset` and returns their count. Errors: "수신 스트림 잠금 실패", "수신 스트림이 없습니다: {}",
// "파일 위치 이동 실패: {}", "파일 쓰기 실패: {}".
Result<std::uint64_t> receive_stream_write_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                                std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Ends the stream and returns its file's size. Errors: "수신 스트림 잠금 실패", "수신 스트림이 없습니다: {}",
// "파일 크기 확인 실패: {}".
Result<std::uint64_t> receive_stream_close_task(ReceiveStreamRegistry& registry, const std::string& handle_id);

// Ends the stream of `handle_id` and deletes its own file, whatever `file_path` says. Without such a stream,
// deletes `file_path` only if the receive commands created it; any other path is left alone. A file already gone
// counts as deleted. Errors: "수신 스트림 잠금 실패", "파일 삭제 실패: {}".
Status receive_stream_discard_task(ReceiveStreamRegistry& registry, const std::string& handle_id,
                                   const std::string& file_path);

// Creates a file under a unique name beside `file_path` and writes `bytes` into it; a failed write deletes the
// file again ("파일 쓰기 실패: {}"). Does not take the stream lock.
Result<ReceivedFileRecord> write_unique_receive_file(ReceiveStreamRegistry& registry, const std::string& file_path,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace tovanta::file_transfer
