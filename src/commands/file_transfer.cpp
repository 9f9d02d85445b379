/*
 * Binds the page's file-transfer commands to the ft functions that do the work. A command that
 * takes a path first sends it through admit_page_path and from then on uses only the checked form
 * that comes back; write and close carry just a handle id, so they rest on the path admitted when
 * the stream was opened. The stream jobs and the checksum go through on_blocking_pool, which turns
 * an exception into an ordinary failure. The receive commands share one stream registry, which
 * their closures and jobs keep alive through a shared pointer.
 */
#include "commands/file_transfer.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "file_transfer/crypto.h"
#include "file_transfer/file_handle.h"

namespace tovanta::commands {
namespace {

namespace ft = file_transfer;
using Registry = std::shared_ptr<ft::ReceiveStreamRegistry>;
using Admission = std::shared_ptr<const FilePathAdmission>;

// Chunk reads of files being sent wait for the disk here, one at a time, not on the UI thread.
constexpr std::string_view kChunkReadQueue = "file-chunks";

// Runs `job` on the blocking pool; a job that ends by an exception becomes `failure_prefix` with its description.
template <class Job>
async::Task<std::invoke_result_t<Job>> on_blocking_pool(async::Runtime& runtime, Job job, std::string_view job_name,
                                                        std::string_view failure_prefix) {
  // The job's own Result sits inside the optional, which keeps two kinds of failure apart: a
  // failure the job returns is passed on unchanged, while an empty optional means that the job
  // threw.
  std::optional<std::invoke_result_t<Job>> outcome;
  std::string failure;
  try {
    outcome = co_await async::await_blocking(runtime, std::move(job));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // With the stream prefix, a job named receive_stream_open_task that throws "disk full" answers
  // "수신 스트림 작업 실패: receive_stream_open_task panicked: disk full". The name and prefix are views
  // read after the suspension, so callers must pass text that outlives the task, such as the
  // literals used here.
  if (!outcome) co_return fail(fmt::format("{}{} panicked: {}", failure_prefix, job_name, failure));
  co_return std::move(*outcome);
}

constexpr std::string_view kStreamJobFailed = "수신 스트림 작업 실패: ";

// The page drives a stream by its handle id: open, then writes at explicit offsets, then close or
// discard. The single-call write at the end takes the whole body at once and needs no handle id.
void register_receive_commands(ipc::CommandRegistry& commands, const Registry& registry, const Admission& admit) {
  commands.add_async(
      "ft_receive_stream_open", ipc::params(ipc::arg<std::string>("handleId"), ipc::arg<std::string>("filePath")),
      [registry, admit](ipc::CommandContext& context, std::string handle_id,
                        std::string file_path) -> async::Task<Result<OrderedJson>> {
        auto checked = admit_page_path(*admit, "ft_receive_stream_open", file_path);
        if (!checked) co_return fail(std::move(checked.error()));
        // The job runs on another thread, so it owns its strings and holds its own reference to
        // the registry. It takes the checked path, not the page's spelling, because only the
        // checked form passed the scope.
        auto job = [registry, handle_id = std::move(handle_id), file_path = std::move(*checked)] {
          return ft::receive_stream_open_task(*registry, handle_id, file_path);
        };
        auto record =
            co_await on_blocking_pool(context.runtime, std::move(job), "receive_stream_open_task", kStreamJobFailed);
        if (!record) co_return fail(std::move(record.error()));
        co_return ft::to_ordered_json(*record);
      });

  commands.add_async("ft_receive_stream_write_raw",
                     ipc::params(ipc::raw_body("ft_receive_stream_write_raw"), ipc::percent_header("x-hv-handle-id"),
                                 ipc::decimal_header("x-hv-offset")),
                     [registry](ipc::CommandContext& context, ipc::Bytes chunk, std::string handle_id,
                                std::uint64_t offset) -> async::Task<Result<std::uint64_t>> {
                       // The chunk is the raw request body, which leaves the handle id and the
                       // offset to travel in headers. The bytes are moved into the job, as it may
                       // run after this function has suspended.
                       auto job = [registry, chunk = std::move(chunk), handle_id = std::move(handle_id), offset] {
                         return ft::receive_stream_write_task(*registry, handle_id, offset, chunk);
                       };
                       co_return co_await on_blocking_pool(context.runtime, std::move(job), "receive_stream_write_task",
                                                           kStreamJobFailed);
                     });

  commands.add_async(
      "ft_receive_stream_close", ipc::params(ipc::arg<std::string>("handleId")),
      [registry](ipc::CommandContext& context, std::string handle_id) -> async::Task<Result<std::uint64_t>> {
        auto job = [registry, handle_id = std::move(handle_id)] {
          return ft::receive_stream_close_task(*registry, handle_id);
        };
        co_return co_await on_blocking_pool(context.runtime, std::move(job), "receive_stream_close_task",
                                            kStreamJobFailed);
      });

  commands.add_async("ft_receive_stream_discard",
                     ipc::params(ipc::arg<std::string>("handleId"), ipc::arg<std::string>("filePath")),
                     [registry, admit](ipc::CommandContext& context, std::string handle_id,
                                       std::string file_path) -> async::Task<Status> {
                       // The path comes from the page again, so it is admitted again; having been
                       // admitted when the stream was opened does not count for this call.
                       auto checked = admit_page_path(*admit, "ft_receive_stream_discard", file_path);
                       if (!checked) co_return fail(std::move(checked.error()));
                       auto job = [registry, handle_id = std::move(handle_id), file_path = std::move(*checked)] {
                         return ft::receive_stream_discard_task(*registry, handle_id, file_path);
                       };
                       co_return co_await on_blocking_pool(context.runtime, std::move(job),
                                                           "receive_stream_discard_task", kStreamJobFailed);
                     });

  commands.add_async(
      "ft_write_unique_receive_file_raw",
      ipc::params(ipc::raw_body("ft_write_unique_receive_file_raw"), ipc::percent_header("x-hv-file-path")),
      [registry, admit](ipc::Bytes body, std::string file_path) -> async::Task<Result<OrderedJson>> {
        auto checked = admit_page_path(*admit, "ft_write_unique_receive_file_raw", file_path);
        if (!checked) co_return fail(std::move(checked.error()));
        // This write runs inside the command's own task, without on_blocking_pool, so the body can
        // be passed directly instead of being moved into a job.
        auto record = ft::write_unique_receive_file(*registry, *checked, body);
        if (!record) co_return fail(std::move(record.error()));
        co_return ft::to_ordered_json(*record);
      });
}

// Checksums, chunk reads and the chunk cipher. The commands that name a path hold the shared
// admission; the key and cipher commands work on values from the call alone and capture nothing.
void register_byte_commands(ipc::CommandRegistry& commands, ft::CommandFailureRecorder record_failure,
                            const Admission& admit) {
  commands.add_async("calculate_file_checksum",
                     ipc::params(ipc::arg<std::string>("filePath"), ipc::arg<std::uint32_t>("chunkSize")),
                     [admit](ipc::CommandContext& context, std::string file_path,
                             std::uint32_t chunk_size) -> async::Task<Result<std::string>> {
                       auto checked = admit_page_path(*admit, "calculate_file_checksum", file_path);
                       if (!checked) co_return fail(std::move(checked.error()));
                       // The lambda copies what it needs, with the checked path moved in, so
                       // nothing in the pool's thread refers back to the command's arguments.
                       auto job = [file_path = std::move(*checked), chunk_size] {
                         return ft::file_checksum_task(file_path, chunk_size);
                       };
                       co_return co_await on_blocking_pool(context.runtime, std::move(job), "file_checksum_task",
                                                           "체크섬 계산 작업 실패: ");
                     });

  commands.add_sync_queued(
      kChunkReadQueue, "ft_read_file_chunk",
      ipc::params(ipc::arg<std::string>("path"), ipc::arg<std::uint64_t>("offset"), ipc::arg<std::uint64_t>("length")),
      [record_failure, admit](std::string path, std::uint64_t offset, std::uint64_t length) -> Result<ipc::Reply> {
        auto checked = admit_page_path(*admit, "ft_read_file_chunk", path);
        if (!checked) return fail(std::move(checked.error()));
        // The recorder goes along with the read; a path refused by the scope has already returned
        // above and never reaches it.
        auto bytes = ft::read_file_chunk(*checked, offset, length, record_failure);
        if (!bytes) return fail(std::move(bytes.error()));
        // An array of byte values, not raw bytes: one binary value, written out as that array.
        return ipc::Reply(Json::binary(std::move(*bytes)));
      });

  // The sender's chunk in one call, ready for the data channel: read and encryption together, the IV and the
  // ciphertext as Base64 texts that go into the chunk message as they are. Two calls with byte arrays each way per
  // chunk cost the page more than the wire did.
  commands.add_sync_queued(
      kChunkReadQueue, "ft_read_encrypted_chunk",
      ipc::params(ipc::arg<std::string>("path"), ipc::arg<std::uint64_t>("offset"), ipc::arg<std::uint64_t>("length"),
                  ipc::arg<std::string>("keyHex")),
      [record_failure, admit](std::string path, std::uint64_t offset, std::uint64_t length,
                              std::string key_hex) -> Result<OrderedJson> {
        auto checked = admit_page_path(*admit, "ft_read_encrypted_chunk", path);
        if (!checked) return fail(std::move(checked.error()));
        auto bytes = ft::read_file_chunk(*checked, offset, length, record_failure);
        if (!bytes) return fail(std::move(bytes.error()));
        // A failed read returns before this step, and a failed encryption returns before the reply
        // is built, so the page gets either both parts or an error.
        auto encrypted = ft::encrypt_chunk_with_random_iv(*bytes, key_hex);
        if (!encrypted) return fail(std::move(encrypted.error()));
        // Base64 takes text, so the bytes are viewed as characters without a copy. The explicit
        // size keeps zero bytes: 00 01 02 becomes "AAEC" instead of ending at the first byte.
        const auto text_of = [](std::span<const std::uint8_t> data) {
          return base64_encode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        };
        // The IV is produced by the encryption call, not supplied by the page, so it has to go
        // back beside the ciphertext or the chunk could not be decrypted.
        return OrderedJson{{"iv", text_of(encrypted->iv)}, {"encrypted", text_of(encrypted->ciphertext)}};
      });

  commands.add_sync("ft_generate_session_key", []() -> Result<std::string> { return ft::generate_session_key(); });

  commands.add_sync("ft_encrypt_chunk",
                    ipc::params(ipc::arg<std::vector<std::uint8_t>>("data"), ipc::arg<std::string>("keyHex")),
                    [](std::vector<std::uint8_t> data, std::string key_hex) -> Result<ipc::Reply> {
                      // Here the plain bytes come from the page as an argument, not from a file,
                      // so there is no path to admit.
                      auto chunk = ft::ft_encrypt_chunk(data, key_hex);
                      if (!chunk) return fail(std::move(chunk.error()));
                      return ipc::Reply(ft::encrypted_chunk_json(*chunk));
                    });

  commands.add_sync("ft_decrypt_chunk_raw",
                    ipc::params(ipc::raw_body("ft_decrypt_chunk_raw"), ipc::text_header("x-hv-iv-hex"),
                                ipc::text_header("x-hv-key-hex")),
                    [](ipc::Bytes ciphertext, std::string iv_hex, std::string key_hex) -> Result<ipc::Bytes> {
                      // The key comes before the IV in this call, the reverse of the header order
                      // above. Both are strings, so swapping them would still compile.
                      return ft::decrypt_chunk(ciphertext, key_hex, iv_hex);
                    });
}

}  // namespace

// Takes the services by value and moves them into the closures, which outlive this call.
void register_file_transfer_commands(ipc::CommandRegistry& commands, FileTransferServices services) {
  // Both groups share this one admission function through a pointer, so closures copy the pointer
  // and not the function. Commands call it from pool-bound tasks and from the chunk queue, so what
  // it wraps must bear calls from several threads.
  const auto admit = std::make_shared<const FilePathAdmission>(std::move(services.admit_paths));
  register_receive_commands(commands, services.receive_streams, admit);
  register_byte_commands(commands, std::move(services.record_failure), admit);
}

}  // namespace tovanta::commands
