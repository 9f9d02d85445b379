/*
 * Compares the command table with name lists written out by hand, so that a command added,
 * dropped, renamed or moved to another kind in the table fails until the lists are changed as
 * well. The first test looks up every table entry in the list for its kind and in the list of
 * raw-body names, and uses the counts to show that no name is missing. The second test relies on
 * the table's own names: each must lead back to its own entry, while near misses must find
 * nothing.
 */
#include "ipc/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovanta::ipc {
namespace {

// The commands the web interface calls, by how they run; kept here independently of the table under test.
// clang-format off
const std::set<std::string_view> kSyncNames = {
    "acknowledge_quit_confirmation", "begin_quit_shutdown", "cancel_quit", "check_pending_open_settings",
    "clear_student_autologin", "clear_teacher_autologin", "clear_web_cache", "confirm_quit", "file_exists",
    "ft_decrypt_chunk_raw",
    "ft_encrypt_chunk", "ft_generate_session_key", "ft_read_encrypted_chunk", "ft_read_file_chunk", "get_app_info", "get_app_paths",
    "get_arch", "get_current_dir", "get_env_var", "get_file_info", "get_local_ip", "get_network_diagnostics",
    "get_path", "get_platform", "get_preferred_lan_ip", "get_system_info", "greet",
    "initial_setup_get_hardware_id", "input_blocker_is_blocked", "load_student_autologin",
    "load_teacher_autologin", "logging_add", "logging_clear", "logging_configure_file",
    "logging_create_debug_report", "logging_debug", "logging_error", "logging_export", "logging_export_to_file",
    "logging_get", "logging_get_level", "logging_get_log_path", "logging_get_recent", "logging_info",
    "logging_list_log_files", "logging_read_log_file", "logging_save_debug_report", "logging_set_level",
    "logging_stats", "logging_trace", "logging_warn", "monitoring_configure", "monitoring_set_auth",
    "monitoring_set_consent", "open_file_with_default_app", "persist_student_autologin",
    "persist_teacher_autologin", "quit_app", "read_dir", "restart_app", "secret_store_clear", "secret_store_get",
    "secret_store_remove", "secret_store_set",
    "screenshare_libdatachannel_runtime_add_remote_ice_candidate",
    "screenshare_libdatachannel_runtime_apply_remote_description", "screenshare_libdatachannel_runtime_close_lane",
    "screenshare_libdatachannel_runtime_drain_local_signals",
    "screenshare_libdatachannel_runtime_drain_received_payloads", "screenshare_libdatachannel_runtime_drain_tick",
    "screenshare_libdatachannel_runtime_drain_tick_batch", "screenshare_libdatachannel_runtime_ensure_lane",
    "screenshare_libdatachannel_runtime_send_binary", "screenshare_libdatachannel_runtime_send_binary_raw",
    "screenshare_libdatachannel_runtime_snapshot", "screenshare_libdatachannel_runtime_status",
    "start_update_relaunch_watcher", "webview_set_logout_blocking", "wgc_capture_cleanup", "wgc_capture_init",
    "wgc_capture_is_running", "wgc_capture_start", "wgc_capture_stop", "wgc_get_displays", "wgc_get_windows",
};

// A prefix does not tell how a command runs: wgc_capture_thumbnail is listed here, while
// wgc_capture_start and the other wgc_capture_ names are synchronous. A new command has to be
// placed by its kind in the table.
const std::set<std::string_view> kAsyncNames = {
    "append_text_file_if_exists", "calculate_file_checksum", "class_collection_repackage",
    "class_collection_unzip", "copy_file", "create_dir", "device_status_get_battery",
    "device_status_get_foreground_app", "device_status_get_foreground_app_info", "device_status_get_running_apps",
    "device_status_get_status", "floatingbar_set_hit_regions", "ft_native_rtc_add_sender_ice_candidate",
    "ft_native_rtc_create_sender_session", "ft_native_rtc_remove_sender_session",
    "ft_native_rtc_retransmit_chunks", "ft_native_rtc_set_sender_remote_description",
    "ft_native_rtc_start_sender_transfer", "ft_native_rtc_start_sender_transfer_multi", "ft_receive_stream_close",
    "ft_receive_stream_discard", "ft_receive_stream_open", "ft_receive_stream_write_raw",
    "ft_write_unique_receive_file_raw", "get_work_area", "hide_student_overlay", "http_post_multipart",
    "http_post_raw", "input_blocker_disable", "input_blocker_enable", "input_blocker_hide_focus_indicator",
    "input_blocker_show_focus_indicator", "input_blocker_show_notice", "input_blocker_update_options",
    "network_default_route_link_info", "open_file_dialog_with_owner", "orvel_autoconnect_configure",
    "orvel_autoconnect_consume_pending_room", "orvel_autoconnect_dev_room_found",
    "orvel_autoconnect_disable_completely", "orvel_autoconnect_get_status", "read_binary_file", "read_text_file",
    "remove_dir", "remove_file", "rename_path", "screenshare_broadcast_add_ice_candidate",
    "screenshare_broadcast_create_peer", "screenshare_broadcast_get_backend_info",
    "screenshare_broadcast_get_diagnostics", "screenshare_broadcast_get_peer_diagnostics",
    "screenshare_broadcast_get_stats", "screenshare_broadcast_get_summary",
    "screenshare_broadcast_push_encoded_frame", "screenshare_broadcast_remove_peer",
    "screenshare_broadcast_request_keyframe", "screenshare_broadcast_reset_session",
    "screenshare_broadcast_set_frozen", "screenshare_broadcast_set_quality_preset",
    "screenshare_broadcast_set_remote_description",
    "screenshare_cleanup_all", "screenshare_encoder_identity", "shell_open_external", "shell_open_path",
    "shell_show_item_in_folder", "show_confirm_dialog", "show_message_box", "show_notification_with_restore",
    "show_student_overlay", "student_thumbnail_start", "student_thumbnail_status", "student_thumbnail_stop",
    "truncate_text_file_if_exists", "update_hand_raise_state", "webview_disable_autofill", "webview_eval",
    "webview_get_navigation_state", "webview_get_title", "webview_get_url", "webview_go_back",
    "webview_go_forward", "webview_intercept_new_window", "webview_listen_autologin_messages",
    "webview_listen_navigation_state", "webview_navigate", "webview_register_ctrl_wheel_zoom", "webview_reload",
    "webview_set_bounds", "webview_set_preferred_color_scheme", "wgc_pipeline_is_running",
    "wgc_pipeline_request_keyframe", "wgc_pipeline_set_bitrate", "wgc_pipeline_start", "wgc_pipeline_stop",
    "window_bring_to_top_no_activate", "window_center", "window_close", "window_focus", "window_get_bounds",
    "window_get_ex_style", "window_get_state", "window_hide", "window_is_fullscreen", "window_is_maximized",
    "window_maximize", "window_minimize", "window_set_always_on_top", "window_set_bounds",
    "window_set_capture_protection", "window_set_fullscreen", "window_set_position", "window_set_size",
    "window_set_title", "window_set_transparent_click", "window_show", "window_toggle_fullscreen",
    "window_toggle_maximize", "window_unmaximize", "wgc_capture_thumbnail", "write_binary_file", "write_text_file",
};
// clang-format on

const std::set<std::string_view> kRawBodyNames = {"ft_decrypt_chunk_raw", "ft_receive_stream_write_raw",
                                                  "ft_write_unique_receive_file_raw",
                                                  "screenshare_libdatachannel_runtime_send_binary_raw"};

// The checks work together. The table has 85 + 121 = 206 entries, no name occurs twice, and each
// name is in the list for its kind; with the counts per kind equal to the list sizes, no listed
// name can be absent from the table. Adding a command means changing a list, the count of its kind
// and the total.
TEST(CommandTable, HoldsEveryCommandWithItsKindAndBody) {
  // A std::set silently drops a repeated name, so one typed twice would shrink the list. The sizes
  // are asserted first to stop the test before the table is compared with a faulty list.
  ASSERT_EQ(kSyncNames.size(), 85u);
  ASSERT_EQ(kAsyncNames.size(), 121u);
  const auto table = command_table();
  EXPECT_EQ(table.size(), 206u);
  std::set<std::string_view> seen;
  for (const auto& spec : table) {
    SCOPED_TRACE(std::string(spec.name));
    // insert() reports false in its second member when the name is already there, which catches a
    // repeated entry that the membership checks below would accept twice.
    EXPECT_TRUE(seen.insert(spec.name).second) << "listed twice";
    // The entry's own kind picks the list, so this fails both for an unknown name and for a known
    // one that runs the other way.
    EXPECT_EQ(spec.kind == CommandKind::sync ? kSyncNames.contains(spec.name) : kAsyncNames.contains(spec.name), true);
    // Checked in both directions: a listed command must take a raw body, and any other must not.
    // The name is no guide, as http_post_raw ends in "_raw" but is not in the list.
    EXPECT_EQ(spec.body == CommandBody::raw, kRawBodyNames.contains(spec.name));
  }
  // The projection makes count() compare the kind of each entry, not the entry itself.
  EXPECT_EQ(std::ranges::count(table, CommandKind::sync, &CommandSpec::kind), 85);
  EXPECT_EQ(std::ranges::count(table, CommandKind::async, &CommandSpec::kind), 121);
}

TEST(CommandTable, FindsOnlyTheWholeNameByteForByte) {
  for (const auto& spec : command_table()) {
    // Addresses are compared, not names, so the lookup has to return the table's own entry and not
    // a copy. This also needs command_table() to refer to the same storage on every call.
    ASSERT_EQ(find_command(spec.name), &spec);
    // The index must lead back to the same entry, which fails if it is off by one or counts in
    // another order.
    EXPECT_EQ(&command_table()[command_index(spec)], &spec);
  }
  // The length is passed because construction from the literal alone would stop at the NUL and
  // give "greet", a name that does exist. The string is a named variable so that the view made
  // from it below stays valid through the loop.
  const std::string with_nul("greet\0", 6);
  for (const std::string_view near :
       std::vector<std::string_view>{"Greet", "GREET", "greet ", " greet", "gree", "logging_get_rec", "window_",
                                     "file_exists2", "", std::string_view(with_nul)}) {
    // The names differ from real ones by case, by a space at either end, by being cut short, as
    // "logging_get_rec", or by an extra character, as "file_exists2". A lookup that ignored case,
    // trimmed its input or matched prefixes would find an entry for some of them; the empty name
    // must find none either.
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

}  // namespace
}  // namespace tovanta::ipc
