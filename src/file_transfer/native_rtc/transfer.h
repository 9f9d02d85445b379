#pragma once
// The sender transfer engine: a metadata frame, the file's chunks each encrypted under a fresh IV, and a complete
// frame on the data channel of one or several sender sessions; resending chosen chunks; progress, completion and
// error events. The channel's buffer is held near 1 MiB by polling it every 5 ms on the runtime's clock.
//
// Threads: every function is a task on the runtime. Chunk reads (one chunk at a time) run on the task's own worker.
// One transfer or retransmission works on a session at a time; another one fails at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/runtime.h"
#include "core/result.h"
#include "file_transfer/native_rtc/session.h"
#include "platform/app_handle.h"

namespace tovanta::file_transfer::native_rtc {

inline constexpr std::uint64_t kBufferHighWater = 1'048'576;
inline constexpr std::uint32_t kBufferPollLimit = 2001;  // sleeps before a wait gives up

// Returns once the session's channel is open: at once when it already is, else after its open notice (at most
// 20 s).
async::Task<Status> wait_native_data_channel_open(async::Runtime& runtime, const NativeSenderTransferInfo& info);

// The multi-target backpressure wait; `label` names the step in its error text.
async::Task<Status> wait_native_buffer_drain(async::Runtime& runtime, const NativeSenderTransferInfo& info,
                                             std::string_view label);

async::Task<Status> start_native_sender_transfer(platform::AppHandle& app, async::Runtime& runtime,
                                                 NativeSenderSessions& sessions, std::string session_id);

// The same file to every session in list order; the slowest peer paces them all.
async::Task<Status> start_native_sender_transfer_multi(platform::AppHandle& app, async::Runtime& runtime,
                                                       NativeSenderSessions& sessions,
                                                       std::vector<std::string> session_ids);

// Resends the chunks named (indices at or past the total are skipped), then a complete frame; the number resent.
async::Task<Result<std::uint32_t>> retransmit_native_chunks(async::Runtime& runtime, NativeSenderSessions& sessions,
                                                            std::string session_id,
                                                            std::vector<std::uint32_t> chunk_indices);

}  // namespace tovanta::file_transfer::native_rtc
