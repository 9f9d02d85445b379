/*
 * Exposes the native file sender to the web interface as asynchronous IPC commands. The page sends
 * a single `options` object, a RecordSchema turns it into a typed record, and the handler passes
 * that record or its fields to the native_rtc functions. The handlers work on one session
 * registry: a session is created first, and the later calls for signalling, transfer,
 * retransmission and removal name it by its id. Only creation takes a file path, so only that
 * handler consults the page's file scope.
 */
#include "commands/native_file_transfer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/record.h"
#include "file_transfer/native_rtc/signalling.h"
#include "file_transfer/native_rtc/transfer.h"

namespace tovanta::commands {

// The records declared here only give the page's `options` object a type. Their fields are
// unpacked in the handlers, because the native_rtc functions behind them take plain values.
struct NativeRemoveSessionOptions {
  std::string session_id;
};
struct NativeStartTransferOptions {
  std::string session_id;
};
// The list is passed on as the page sent it: its order, any duplicates and an empty list all reach
// start_native_sender_transfer_multi.
struct NativeStartMultiTransferOptions {
  std::vector<std::string> session_ids;
};
struct NativeRetransmitChunksOptions {
  std::string session_id;
  // Handed to retransmit_native_chunks in the order received, without sorting or removing
  // duplicates here.
  std::vector<std::uint32_t> chunk_indices;
};

}  // namespace tovanta::commands

namespace tovanta::json {

namespace nrtc = file_transfer::native_rtc;

// These specializations must be visible before the ipc::arg uses further down, and they have to
// stand in the json namespace, which is why the commands namespace is closed and reopened around
// them. The keys here match members of WebRTC's RTCIceServer dictionary.
template <>
struct RecordSchema<nrtc::NativeIceServerInput> {
  static constexpr std::string_view name = "NativeIceServerInput";
  static constexpr auto fields = std::tuple{record_field("urls", &nrtc::NativeIceServerInput::urls),
                                            record_field("username", &nrtc::NativeIceServerInput::username),
                                            record_field("credential", &nrtc::NativeIceServerInput::credential)};
};

// `filePath` is the one value here that is not used as sent: the create handler replaces it with
// the admitted path before the session sees it.
template <>
struct RecordSchema<nrtc::NativeCreateSessionOptions> {
  using O = nrtc::NativeCreateSessionOptions;
  static constexpr std::string_view name = "NativeCreateSessionOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionId", &O::session_id),     record_field("peerId", &O::peer_id),
                 record_field("fileId", &O::file_id),           record_field("filePath", &O::file_path),
                 record_field("fileName", &O::file_name),       record_field("fileSize", &O::file_size),
                 record_field("totalChunks", &O::total_chunks), record_field("chunkSize", &O::chunk_size),
                 record_field("checksum", &O::checksum),        record_field("sessionKey", &O::session_key),
                 record_field("iceServers", &O::ice_servers)};
};

// `type` and `sdp` are the two members of a WebRTC session description; `sessionId` is added to
// say which session the description is for.
template <>
struct RecordSchema<nrtc::NativeRemoteDescriptionOptions> {
  using O = nrtc::NativeRemoteDescriptionOptions;
  static constexpr std::string_view name = "NativeRemoteDescriptionOptions";
  static constexpr auto fields = std::tuple{record_field("sessionId", &O::session_id), record_field("sdp", &O::sdp),
                                            record_field("type", &O::type)};
};

// Apart from `sessionId`, the keys are those of WebRTC's RTCIceCandidateInit, so a candidate's
// JSON form needs only the session id added.
template <>
struct RecordSchema<nrtc::NativeIceCandidateOptions> {
  using O = nrtc::NativeIceCandidateOptions;
  static constexpr std::string_view name = "NativeIceCandidateOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionId", &O::session_id), record_field("candidate", &O::candidate),
                 record_field("sdpMid", &O::sdp_mid), record_field("sdpMLineIndex", &O::sdp_m_line_index),
                 record_field("usernameFragment", &O::username_fragment)};
};

template <>
struct RecordSchema<commands::NativeRemoveSessionOptions> {
  static constexpr std::string_view name = "NativeRemoveSessionOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionId", &commands::NativeRemoveSessionOptions::session_id)};
};

template <>
struct RecordSchema<commands::NativeStartTransferOptions> {
  static constexpr std::string_view name = "NativeStartTransferOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionId", &commands::NativeStartTransferOptions::session_id)};
};

template <>
struct RecordSchema<commands::NativeStartMultiTransferOptions> {
  static constexpr std::string_view name = "NativeStartMultiTransferOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionIds", &commands::NativeStartMultiTransferOptions::session_ids)};
};

// For example, sessionId "a" with chunkIndices [3, 7] becomes session_id "a" and chunk_indices {3,
// 7}.
template <>
struct RecordSchema<commands::NativeRetransmitChunksOptions> {
  static constexpr std::string_view name = "NativeRetransmitChunksOptions";
  static constexpr auto fields =
      std::tuple{record_field("sessionId", &commands::NativeRetransmitChunksOptions::session_id),
                 record_field("chunkIndices", &commands::NativeRetransmitChunksOptions::chunk_indices)};
};

}  // namespace tovanta::json

namespace tovanta::commands {

namespace nrtc = file_transfer::native_rtc;

// The create handler keeps a copy of all the services and takes over `admit_paths`; the others
// capture only the `sessions` pointer, so every command acts on the same registry.
void register_native_file_transfer_commands(ipc::CommandRegistry& commands, nrtc::NativeSenderServices services,
                                            FilePathAdmission admit_paths) {
  commands.add_async(
      "ft_native_rtc_create_sender_session", ipc::params(ipc::arg<nrtc::NativeCreateSessionOptions>("options")),
      [services, admit_paths = std::move(admit_paths)](
          ipc::CommandContext& context, nrtc::NativeCreateSessionOptions options) -> async::Task<Result<OrderedJson>> {
        // The scope check comes before anything is created, so a refused path ends the command
        // without a session having been started.
        auto checked = admit_page_path(admit_paths, "ft_native_rtc_create_sender_session", options.file_path);
        if (!checked) co_return fail(std::move(checked.error()));
        // From here on the session works with the path the check returned, so what was admitted is
        // also what gets sent.
        options.file_path = std::move(*checked);
        // The task is held in a local, which lives in the coroutine's frame across the suspension,
        // and is then awaited as an rvalue. The reply is built only from a successful response; an
        // error is passed on unchanged.
        auto create = nrtc::create_native_sender_session(context.app, context.runtime, services, std::move(options));
        auto response = co_await std::move(create);
        if (!response) co_return fail(std::move(response.error()));
        co_return nrtc::to_ordered_json(*response);
      });
  // This handler is a plain function, not a coroutine: it returns what the native_rtc call gives
  // back, so that call's outcome becomes the reply with nothing added here. The ICE candidate,
  // transfer and retransmission commands work the same way.
  commands.add_async("ft_native_rtc_set_sender_remote_description",
                     ipc::params(ipc::arg<nrtc::NativeRemoteDescriptionOptions>("options")),
                     [sessions = services.sessions](nrtc::NativeRemoteDescriptionOptions options) {
                       return nrtc::set_native_sender_remote_description(*sessions, std::move(options));
                     });
  commands.add_async("ft_native_rtc_add_sender_ice_candidate",
                     ipc::params(ipc::arg<nrtc::NativeIceCandidateOptions>("options")),
                     [sessions = services.sessions](nrtc::NativeIceCandidateOptions options) {
                       return nrtc::add_native_sender_ice_candidate(*sessions, std::move(options));
                     });
  // Whatever the removal yields is not looked at, so unless it throws the page gets success once
  // it has finished. Awaiting it means that the reply does not come before the removal is over.
  commands.add_async(
      "ft_native_rtc_remove_sender_session", ipc::params(ipc::arg<NativeRemoveSessionOptions>("options")),
      [sessions = services.sessions](ipc::CommandContext& context,
                                     NativeRemoveSessionOptions options) -> async::Task<Status> {
        auto remove = nrtc::remove_native_sender_session(context.runtime, *sessions, std::move(options.session_id));
        co_await std::move(remove);
        co_return Status{};
      });
  commands.add_async("ft_native_rtc_start_sender_transfer",
                     ipc::params(ipc::arg<NativeStartTransferOptions>("options")),
                     [sessions = services.sessions](ipc::CommandContext& context, NativeStartTransferOptions options) {
                       return nrtc::start_native_sender_transfer(context.app, context.runtime, *sessions,
                                                                 std::move(options.session_id));
                     });
  // One call covers the whole list, so the page gets a single reply rather than one for each
  // session.
  commands.add_async(
      "ft_native_rtc_start_sender_transfer_multi", ipc::params(ipc::arg<NativeStartMultiTransferOptions>("options")),
      [sessions = services.sessions](ipc::CommandContext& context, NativeStartMultiTransferOptions options) {
        return nrtc::start_native_sender_transfer_multi(context.app, context.runtime, *sessions,
                                                        std::move(options.session_ids));
      });
  // Needs the runtime and the registry but, unlike the two start commands, not context.app.
  commands.add_async(
      "ft_native_rtc_retransmit_chunks", ipc::params(ipc::arg<NativeRetransmitChunksOptions>("options")),
      [sessions = services.sessions](ipc::CommandContext& context, NativeRetransmitChunksOptions options) {
        return nrtc::retransmit_native_chunks(context.runtime, *sessions, std::move(options.session_id),
                                              std::move(options.chunk_indices));
      });
}

}  // namespace tovanta::commands
