#include "app/startup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/env_files.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/watcher_helper.h"
#include "autoconnect/launch_room.h"
#include "autoconnect/watcher_process.h"
#include "autoconnect/xdg_autostart.h"
#include "commands/autoconnect.h"
#include "commands/autologin.h"
#include "commands/capture.h"
#include "commands/capture_pipeline.h"
#include "commands/class_archives.h"
#include "commands/device_status.h"
#include "commands/dialogs.h"
#include "commands/file_transfer.h"
#include "commands/files.h"
#include "commands/input_blocker.h"
#include "commands/logging.h"
#include "commands/monitoring.h"
#include "commands/native_file_transfer.h"
#include "commands/network.h"
#include "commands/notification.h"
#include "commands/overlay.h"
#include "commands/quit.h"
#include "commands/screenshare.h"
#include "commands/screenshare/libdatachannel_runtime.h"
#include "commands/secret_store.h"
#include "commands/shell_open.h"
#include "commands/system.h"
#include "commands/webview.h"
#include "commands/window.h"
#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "config/scope_folders.h"
#include "config/service_endpoints.h"
#include "config/updater_key.h"
#include "config/window_permissions.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/startup_trace.h"
#include "core/text.h"
#include "core/thread.h"
#include "datachannel/library/library.h"
#include "framework/plugins/plugin_routes.h"
#include "framework/routes.h"
#include "input_blocker/hook_helper.h"
#include "input_blocker/keyboard.h"
#include "input_blocker/state.h"
#include "ipc/dispatcher.h"
#include "ipc/managed_state.h"
#include "logging/logging_state.h"
#include "logging/session_log.h"
#include "monitoring/client.h"
#include "monitoring/crash_hook.h"
#include "monitoring/paths.h"
#include "monitoring/record.h"
#include "overlay/pending_open_settings_state.h"
#include "platform/capture_exclusions.h"
#include "platform/http_transport.h"
#include "platform/linux/child_processes.h"
#include "platform/linux/dbus_session_lock.h"
#include "platform/linux/http/curl_fetcher.h"
#include "platform/linux/http/curl_http_client.h"
#include "platform/linux/http/curl_http_transport.h"
#include "platform/linux/machine_identity.h"
#include "platform/linux/named_locks.h"
#include "platform/linux/network_adapters.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/process_threads.h"
#include "platform/linux/qt/dbus_file_manager.h"
#include "platform/linux/qt/dbus_notifier.h"
#include "platform/linux/qt/drag_layer_widget.h"
#include "platform/linux/qt/framework_link.h"
#include "platform/linux/qt/machine_facts.h"
#include "platform/linux/qt/qt_clipboard.h"
#include "platform/linux/qt/qt_dialogs.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/quit_signals.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/system_facts.h"
#include "platform/linux/user_folders.h"
#include "platform/linux/vaapi/vaapi_h264_encoder.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/keyboard/x11_global_shortcuts.h"
#include "platform/linux/x11/keyboard/x11_keyboard_grab.h"
#include "platform/linux/x11/layout/x11_screen_layout.h"
#include "platform/linux/x11/x11_desktop.h"
#include "platform/linux/xdg_desktop_opener.h"
#include "platform/machine_identity.h"
#include "platform/named_locks.h"
#include "platform/network_adapters.h"
#include "platform/power_status.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/provider.h"
#include "platform/single_instance.h"
#include "platform/system_facts.h"
#include "platform/user_folders.h"
#include "quit/quit_confirmation.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"
#include "screenshare/screenshare_state.h"
#include "shell_services/desktop_hooks.h"
#include "system/app_facts.h"
#include "system/app_sources.h"

namespace tovanta::app {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// The end of the process waits this long for the broadcast sessions to close their peers, then as long again for
// every task left on the runtime to end after its abort; the quit watchdog's 30 s hold while the windows live.
constexpr auto kSessionShutdownLimit = std::chrono::seconds(10);
constexpr auto kTaskShutdownLimit = std::chrono::seconds(5);
// A lane's drop waits up to 10 s for candidates still being handed to the library.
constexpr auto kLaneShutdownLimit = std::chrono::seconds(12);
constexpr std::string_view kAppTarget = "Tovanta";

void write_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The crash path of start-up: the message on standard error, then an abort, which the crash hook reports.
[[noreturn]] void crash(std::string_view message) {
  write_stderr(fmt::format("{}\n", message));
  std::abort();
}

std::filesystem::path working_dir() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::filesystem::path("/") : cwd;
}

// The command line as text. Arguments reach JSON (the hand-over, the pending room, events), so bytes that are not
// UTF-8 become U+FFFD here, once, for every later use.
std::vector<std::string> command_line_text(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(text::utf8_lossy(argv[i]));
  return args;
}

// The machine's implementation of every platform concern; the only place that names them.
platform::Provider make_linux_provider() {
  platform::Provider machine;
  machine.environment = platform::make_process_environment();
  machine.clock = platform::make_system_clock();
  machine.locks = platform::make_named_locks(machine.environment);
  machine.system = platform::make_system_facts();
  machine.runner = platform::make_process_runner();
  machine.processes = platform::make_processes();
  machine.user_folders = platform::make_user_folders(machine.environment);
  machine.power = platform::make_power_source();
  machine.machine_identity = platform::make_machine_identity();
  machine.network_adapters = platform::make_network_adapters();
  machine.http_transport = platform::make_http_transport();
  machine.make_http_client = [] { return platform::make_http_client(); };
  return machine;
}

// The main application's desktop and media parts, each built once: the commands and the framework plugins share
// them, the screen layout reads the windows through the one X11 desktop, and the broadcast sessions, the native file
// sender and the lanes share the one WebRTC engine.
void add_linux_desktop_parts(platform::Provider& machine) {
  machine.dialogs = platform::qt::make_qt_dialogs();
  machine.notifier = platform::qt::make_dbus_notifier();
  machine.opener =
      platform::linux_desktop::make_xdg_desktop_opener(machine.runner, platform::qt::show_items_in_file_manager);
  machine.clipboard = platform::qt::make_qt_clipboard();
  auto desktop = platform::x11::make_x11_desktop();
  machine.desktop_windows = desktop;
  machine.window_icons = desktop;
  machine.capture_exclusions = std::make_shared<platform::CaptureExclusions>();
  machine.screen_layout = platform::x11::make_x11_screen_layout(desktop);
  machine.screen_capture = platform::x11::make_x11_screen_capture(std::nullopt, machine.capture_exclusions);
  // GStreamer starts beside the first window: nothing of WebRTC is needed before a class.
  machine.webrtc = platform::webrtc::make_gst_webrtc_engine_in_background();
}

autoconnect::WatcherFiles watcher_files(const platform::Provider& machine) {
  return {machine.environment, machine.clock, platform::account_home_dir};
}

// The application's telemetry client; the subsystems that report get it, or recorders bound to it, from here.
std::shared_ptr<monitoring::TelemetryClient> make_telemetry(const platform::Provider& machine) {
  monitoring::TelemetryServices services;
  services.clock = machine.clock;
  services.folders = monitoring::monitoring_folders_from(*machine.environment);
  services.make_http = machine.make_http_client;
  return monitoring::TelemetryClient::create(std::move(services));
}

int run_watcher_helper_mode(platform::Provider& machine) {
  const auto files = watcher_files(machine);
  const autoconnect::SelfProcess self{machine.system, machine.runner};
  return run_watcher_helper(
      {*machine.locks, *machine.clock, files, [files] { return autoconnect::read_watcher_config(files); },
       [files, self] { return autoconnect::start_self_process(files, self, kWatcherSwitch, "watcher"); },
       write_stderr});
}

int run_watcher_mode(platform::Provider& machine) {
  autoconnect::WatcherServices services{
      .files = watcher_files(machine),
      .clock = machine.clock,
      .locks = machine.locks,
      .self = {machine.system, machine.runner},
      .build_http_client = [&machine]() -> Result<std::shared_ptr<const platform::HttpTransport>> {
        return std::shared_ptr<const platform::HttpTransport>(machine.http_transport);
      },
      .write_error_line = write_stderr,
  };
  autoconnect::run_autoconnect_watcher(services);
  return 0;
}

// The shell's options for the configured windows and pages from the asset table.
platform::qt::ShellOptions shell_options(const config::AppContext& context, const config::ScopeFolders& folders,
                                         std::shared_ptr<config::DecompressedAssets> kept) {
  platform::qt::ShellOptions options;
  options.origin = context.origin;
  options.windows = context.config.windows;
  options.assets = [&context, csp = context.config.security.header_value(), kept](std::string_view path) {
    return config::answer_asset_request(context.assets, path, csp, kept.get());
  };
  // The web view's own data folder, where the file-system scope denies access.
  if (auto local = folders.find("$APPLOCALDATA"); local != folders.end())
    options.data_folder = local->second + "/EBWebView";
  options.application_name = context.package.product_name;
  return options;
}

// The framework's commands of the pages: the router over the window permissions, every handler, and the shell's
// hooks into it. Fails when a granted framework command has no handler.
Result<std::shared_ptr<framework::FrameworkRouter>> install_framework(
    platform::qt::QtShell& shell, const config::AppContext& context,
    std::shared_ptr<const config::WindowPermissions> permissions, const config::ScopeFolders& folders,
    const platform::Provider& machine, std::shared_ptr<framework::PluginServices>& plugins) {
  auto services = platform::qt::shell_framework_services(shell);
  services->app_origin = context.origin.origin();
  for (const auto& definition : context.config.windows) services->definitions[definition.label] = definition;
  services->app_folders = folders;
  services->user_folders = machine.user_folders;
  services->package = context.package;
  services->identifier = context.config.identifier;
  services->framework_version = std::string(system::kShellVersion);
#ifndef NDEBUG
  services->devtools_allowed = true;
#else
  services->devtools_allowed = machine.environment->get("TOVANTA_DEVTOOLS") == "1";
#endif
  services->capture_exclusions = machine.capture_exclusions;

  auto router = platform::qt::make_framework_router(shell, permissions);
  framework::add_framework_routes(router, services);
  plugins = std::make_shared<framework::PluginServices>();
  plugins->opener = machine.opener;
  plugins->clipboard = machine.clipboard;
  plugins->dialogs = machine.dialogs;
  plugins->notifier = machine.notifier;
  plugins->app_id = context.config.identifier;
  plugins->notifications_available = platform::qt::notification_server_present;
  auto fetcher = platform::make_curl_fetcher();
  if (!fetcher) return fail(fetcher.error());
  plugins->fetcher = std::move(*fetcher);
  plugins->updater.endpoints = context.config.plugins.updater.endpoints;
  plugins->updater.pubkey = config::updater_pubkey_from(*machine.environment, context.config.plugins.updater.pubkey);
  plugins->updater.current_version = context.package.version;
  plugins->updater.platform = fmt::format("{}-{}", platform::build_target_platform(), platform::build_target_arch());
  plugins->updater.executable = [system = machine.system] { return system->executable_path(); };
  framework::add_plugin_routes(*router, services, plugins);
  for (const auto& capability : context.capabilities.capabilities) {
    auto granted = config::resolve_permissions(capability);
    if (!granted) return fail(granted.error());
    if (auto complete = router->check_complete(granted->allowed); !complete) return fail(complete.error());
  }
  platform::qt::connect_framework(shell, router);
  return router;
}

// Builds the configuration on a thread of its own with a large stack; none when the build crashed.
std::optional<config::AppContext> build_context_on_its_thread(const config::ServiceEndpoints& endpoints) {
  std::optional<config::AppContext> context;
  bool crashed = false;
  auto thread = spawn_thread("generated orvel context creation", kContextStackSize, [&] {
    try {
      context.emplace(
          config::build_app_context(config::embedded_asset_table(), nullptr, config::shell_page_origin(), endpoints));
    } catch (...) {
      crashed = true;
    }
  });
  if (!thread) crash(fmt::format("unable to create thread with 8MiB stack: {}", thread.error()));
  thread->join();
  if (crashed) write_stderr("the generated Orvel `Context` panicked during creation\n");
  return context;
}

// The capture side of the screen share: capture pipelines, the capture worker and the student thumbnails, shared by
// their commands and stopped at the end of the process.
struct ScreenCaptureParts {
  screenshare::capture::CaptureServices services;
  std::shared_ptr<screenshare::pipeline::WgcPipelineRegistry> pipelines;
  std::shared_ptr<screenshare::capture::CaptureWorker> worker;
  std::shared_ptr<screenshare::capture::StudentThumbnails> thumbnails;

  // Capture threads end before the broadcast sessions they feed. Joins every capture thread; the pipelines'
  // forwarder tasks are aborted and left to Runtime::abort_tasks.
  void shut_down() {
    commands::shut_down_wgc_pipelines(*pipelines);
    thumbnails->shut_down();
    worker->shut_down();
  }
};

ScreenCaptureParts make_screen_capture_parts(const platform::Provider& machine) {
  const screenshare::capture::CaptureServices services{machine.screen_layout, machine.screen_capture, machine.clock};
  return {services, std::make_shared<screenshare::pipeline::WgcPipelineRegistry>(),
          std::make_shared<screenshare::capture::CaptureWorker>(services),
          std::make_shared<screenshare::capture::StudentThumbnails>(services)};
}

// The input blocker's services: its pages and the keyboard-hook ready file go to the user's private temporary
// folder; shortcuts and the keyboard grab on X11.
commands::InputBlockerServices input_blocker_services(const platform::Provider& machine,
                                                      std::shared_ptr<input_blocker::NoticeThreads> threads) {
  auto temp_folder = [environment = machine.environment]() -> Result<std::filesystem::path> {
    auto folder = platform::private_runtime_dir(*environment);
    if (!folder) return fail(folder.error());
    return std::filesystem::path(*folder);
  };
  return {{{machine.clock, static_cast<std::uint32_t>(::getpid()), std::move(temp_folder), write_stdout},
           std::move(threads)},
          {platform::x11::make_x11_global_shortcuts(), platform::make_child_spawner(),
           std::make_shared<input_blocker::FocusThread>()}};
}

// The keyboard-hook helper's process mode: it holds the whole keyboard until its parent ends.
int run_keyboard_hook_helper_mode(const ModeChoice& choice) {
  auto grab = platform::x11::make_x11_keyboard_grab();
  return input_blocker::run_keyboard_hook_helper(*grab, choice.ready_file, choice.parent_pid, write_stdout);
}

// The native file sender over the machine's WebRTC engine, and its one session registry. Without the engine every
// session creation fails with its own error text.
file_transfer::native_rtc::NativeSenderServices native_sender_services(const platform::Provider& machine) {
  if (!machine.webrtc)
    write_stderr(fmt::format("[NativeFileTransfer] WebRTC engine unavailable: {}\n", machine.webrtc_failure));
  return {machine.webrtc, std::make_shared<file_transfer::native_rtc::NativeSenderSessions>()};
}

void register_commands(ipc::CommandRegistry& registry, const platform::Provider& machine,
                       const config::AppContext& context, std::shared_ptr<logging::SessionLog> session_log,
                       const ScreenCaptureParts& capture, std::shared_ptr<monitoring::TelemetryClient> telemetry,
                       const commands::InputBlockerServices& blocker_services,
                       std::shared_ptr<const config::WindowPermissions> permissions) {
  const auto& config = context.config;
  // The page's file scope, for every command that takes a path from a page.
  const commands::FilePathAdmission admit_page_paths =
      [permissions, origin = context.origin.origin()](std::string_view command, const std::vector<std::string>& paths) {
        return permissions->admit("", origin, {command, paths, {}});
      };
  commands::register_logging_commands(
      registry, {machine.environment, machine.system, config.identifier, config.version, admit_page_paths});
  const auto record_failure = monitoring::command_failure_recorder(telemetry);
  commands::register_network_commands(registry, {machine.network_adapters, machine.http_transport, record_failure});

  const auto& processes = machine.processes;
  commands::register_system_commands(registry, {{machine.environment, machine.system, machine.user_folders,
                                                 config.product_name, config.version, config.identifier},
                                                processes,
                                                machine.runner,
                                                machine.machine_identity,
                                                commands::RelaunchScript::posix_shell,
                                                record_failure});
  commands::register_device_status_commands(
      registry, {machine.power,
                 {machine.desktop_windows, processes, system::make_window_icon_maker(machine.window_icons),
                  std::make_shared<system::IconCache>()},
                 system::make_window_list_running_apps(machine.desktop_windows, processes)});
  commands::register_monitoring_commands(registry, telemetry);
  commands::register_secret_store_commands(registry, std::make_shared<secrets::SecretStore>(secrets::secrets_file_path(
                                                         *machine.environment, config.identifier)));
  commands::register_quit_commands(registry, {std::move(session_log)});
  commands::register_overlay_commands(registry);
  commands::register_webview_commands(registry);
  commands::register_broadcast_commands(registry);
  commands::register_lane_commands(registry);
  commands::register_capture_pipeline_commands(registry,
                                               {capture.pipelines,
                                                {capture.services.capture, capture.services.layout, machine.clock,
                                                 platform::vaapi::vaapi_then_software_candidates}});
  commands::register_capture_commands(registry, {capture.services, capture.worker, capture.thumbnails});
  commands::register_file_transfer_commands(
      registry, {std::make_shared<file_transfer::ReceiveStreamRegistry>(), record_failure, admit_page_paths});
  commands::register_native_file_transfer_commands(registry, native_sender_services(machine), admit_page_paths);
  commands::register_class_archive_commands(registry);
  commands::register_input_blocker_commands(registry, blocker_services);
  commands::register_file_commands(registry, {record_failure, admit_page_paths});
  commands::register_shell_open_commands(registry, {machine.opener, record_failure});
  commands::register_dialog_commands(registry, machine.dialogs);
  commands::register_notification_commands(registry, {machine.notifier, config.identifier});
  const auto files = watcher_files(machine);
  commands::register_autoconnect_commands(
      registry, {{files, machine.system, autoconnect::make_xdg_watcher_autostart(machine.environment, machine.runner)},
                 {machine.system, machine.runner}});
  commands::register_autologin_commands(registry, {machine.environment, config.identifier});
}

// The broadcast sessions over the machine's WebRTC engine. Without it every session creation fails with its own
// error text; the rest of the application runs on.
screenshare::broadcast::BroadcastServices broadcast_services(
    const platform::Provider& machine, const std::shared_ptr<monitoring::TelemetryClient>& telemetry) {
  if (!machine.webrtc)
    write_stderr(fmt::format("[NativeBroadcast] WebRTC engine unavailable: {}\n", machine.webrtc_failure));
  return {machine.webrtc, machine.environment, machine.network_adapters,
          monitoring::command_failure_recorder(telemetry), monitoring::warning_recorder(telemetry)};
}

// The lanes' cell; the data-channel library runs over the machine's WebRTC engine.
std::shared_ptr<screenshare::broadcast::LibdatachannelRuntimeCell> lane_runtime_cell(
    const platform::Provider& machine) {
  auto started = machine.webrtc ? datachannel::library::start(machine.webrtc, machine.clock)
                                : Status(fail(machine.webrtc_failure));
  if (!started) write_stderr(fmt::format("[NativeBroadcast] data-channel library unavailable: {}\n", started.error()));
  return std::make_shared<screenshare::broadcast::LibdatachannelRuntimeCell>(
      screenshare::broadcast::LibdatachannelRuntimeServices{
          &datachannel::library_rtc_api(), machine.environment, machine.network_adapters, machine.clock, {}, {}});
}

// After the event loop: the pages' fetches and update downloads with the threads that answer them, capture threads,
// then the broadcast sessions they feed (every actor answers its shutdown after closing its peers), the thumbnail
// lanes, then every task left on the runtime, each wait bounded; the pools and the data-channel library stop last.
void shut_down_subsystems(async::Runtime& runtime, framework::PluginServices& plugins, ScreenCaptureParts& capture,
                          screenshare::ScreenShareState& screen_share,
                          screenshare::broadcast::LibdatachannelRuntimeCell& lanes) {
  framework::shut_down_plugins(plugins);
  capture.shut_down();
  if (!runtime.block_on(screenshare::broadcast::shut_down_broadcast_sessions(screen_share.broadcast_sessions_lock,
                                                                             screen_share.broadcast_sessions),
                        kSessionShutdownLimit, "broadcast-shutdown"))
    log::warn(kAppTarget, "[system] Broadcast sessions did not shut down within {}s", kSessionShutdownLimit.count());
  if (!lanes.shut_down(kLaneShutdownLimit))
    log::warn(kAppTarget, "[system] Thumbnail lanes did not shut down within {}s", kLaneShutdownLimit.count());
  if (const auto left = runtime.abort_tasks(kTaskShutdownLimit); left != 0)
    log::warn(kAppTarget, "[system] {} runtime tasks still running after {}s", left, kTaskShutdownLimit.count());
  runtime.shutdown();
  datachannel::library::stop();  // the lanes' peers and the library's callback thread
}

int run_failure(monitoring::TelemetryClient& telemetry, const std::string& error) {
  write_stderr(fmt::format("[FATAL] Orvel run error: {}\n", error));
  telemetry.record_run_failure(fmt::format("Orvel run failure: {}", error), Json{{"error", error}});
  return 101;
}

// A helper thread joined on every way out of start-up; none when it could not start (its work is then left undone).
class JoinedThread {
 public:
  explicit JoinedThread(Result<NamedThread> thread) : thread_(thread ? std::move(*thread) : NamedThread()) {}
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  NamedThread thread_;
};

// The start-up steps on standard error when TOVANTA_STARTUP_TRACE is 1 (the start-up benchmark sets it).
std::shared_ptr<const StartupTrace> make_startup_trace(const platform::Provider& machine) {
  if (machine.environment->get("TOVANTA_STARTUP_TRACE") != "1") return std::make_shared<const StartupTrace>();
  return std::make_shared<const StartupTrace>(
      [clock = machine.clock] { return static_cast<double>(clock->unix_time_ns()) / 1e6; }, write_stderr);
}

int run_main_application(platform::Provider& machine, std::vector<std::string> args, int& argc, char** argv,
                         const StartupSlots& slots) {
  const auto trace = make_startup_trace(machine);
  trace->mark("main");
  const auto files = watcher_files(machine);
  // 1. The main-application lock: its existence tells the watcher that the application runs.
  std::unique_ptr<platform::HeldLock> main_app_lock;
  if (auto lock = machine.locks->try_acquire(kMainAppMutex)) {
    main_app_lock = std::move(*lock);
    autoconnect::append_watcher_log(files, main_app_lock ? "main app mutex acquired" : "main app mutex already exists");
  }

  // 2. The web view runtime, before any window exists.
  const auto webview = platform::qt::configure_webview_runtime(*machine.environment, ::geteuid() == 0,
                                                               platform::qt::gpu_render_node_available());
  write_stdout(platform::qt::browser_arguments_line(webview) + "\n");
  if (webview.sandbox_disabled) {
    write_stderr(fmt::format("[webview] running as root: the web view's sandbox is disabled ({}=1)\n",
                             platform::qt::kDisableSandboxVariable));
  }

  if (webview.software_scene) {
    write_stderr(fmt::format("[webview] no GPU render node: the scene is drawn in software ({}=software)\n",
                             platform::qt::kSceneBackendVariable));
  }

  trace->mark("webview-runtime");

  // 3.-5. Environment files, then the previous launch's fatal report and the crash hook. The folder's name is
  // handed over as text, decoded like the arguments.
  const auto cwd = working_dir();
  load_env_files(*machine.environment, cwd);
  const auto telemetry = make_telemetry(machine);
  telemetry->replay_pending_fatal_report();
  monitoring::install_crash_hook(telemetry);
  trace->mark("telemetry");
  add_linux_desktop_parts(machine);
  trace->mark("desktop-parts");

  // 6. Managed states in their fixed order, the commands and the dispatcher's services.
  auto session_log =
      std::make_shared<logging::SessionLog>(logging::process_session_log_sources(machine.environment, machine.system));
  auto pending_open_settings = std::make_shared<overlay::PendingOpenSettingsState>();
  auto quit_state = std::make_shared<quit::QuitConfirmationState>();
  ipc::ManagedStates states;
  auto screen_share = std::make_shared<screenshare::ScreenShareState>(broadcast_services(machine, telemetry));
  (void)states.manage(screen_share);
  (void)states.manage(std::make_shared<logging::LoggingState>(*machine.clock, session_log));
  auto input_blocker_state = std::make_shared<input_blocker::InputBlockerState>();
  (void)states.manage(input_blocker_state);
  (void)states.manage(pending_open_settings);
  (void)states.manage(quit_state);
  const auto lanes = lane_runtime_cell(machine);
  (void)states.manage(lanes);

  // 7. The configuration, on its own thread, with the service addresses this run was started with.
  auto context = build_context_on_its_thread(config::service_endpoints_from(*machine.environment));
  if (!context) return 101;
  trace->mark("context");
  // The pages and their modules are decompressed while the shell starts, so that the first windows' requests find
  // them ready; every answer keeps what it decompressed.
  auto kept_assets = std::make_shared<config::DecompressedAssets>();
  const JoinedThread warming(spawn_thread("asset warm-up", kDefaultStackSize, [kept_assets, assets = context->assets] {
    kept_assets->warm(assets, [](std::string_view key) {
      return key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
    });
  }));

  ipc::CommandRegistry registry;
  auto capture = make_screen_capture_parts(machine);
  const auto blocker_services = input_blocker_services(machine, std::make_shared<input_blocker::NoticeThreads>());
  // The page's file scope, which the application's own file commands pass as the file-system plugin's do.
  const auto folders = config::app_scope_folders(*machine.environment, context->config.identifier);
  auto created_permissions = config::WindowPermissions::create(context->capabilities, context->origin, folders);
  if (!created_permissions) return run_failure(*telemetry, created_permissions.error());
  auto permissions = std::make_shared<const config::WindowPermissions>(std::move(*created_permissions));
  register_commands(registry, machine, *context, session_log, capture, telemetry, blocker_services, permissions);
  // Capture protection: set by the window commands, honoured by our capture, left behind by closed windows.
  commands::register_window_commands(registry,
                                     {machine.capture_exclusions, monitoring::command_failure_recorder(telemetry)});
  if (slots.register_more_commands) slots.register_more_commands(registry);

  trace->mark("commands");

  // 8. The shell; a second start hands its command line to the running instance here and ends.
  auto options = shell_options(*context, folders, kept_assets);
  options.capture_exclusions = machine.capture_exclusions;
  options.trace = trace;
  auto shell = platform::qt::QtShell::create(std::move(options), argc, argv);
  if (!shell) return run_failure(*telemetry, shell.error());
  trace->mark("shell");
  auto& app = (*shell)->app();
  // The app outlives the lanes: they are dropped in shut_down_subsystems, before the shell goes.
  lanes->set_lane_ready([&app](const screenshare::broadcast::LibdatachannelLaneKey& key) {
    app.emit(screenshare::broadcast::kLaneReadyEvent,
             platform::EventPayload(screenshare::broadcast::lane_key_json(key)));
  });
  std::shared_ptr<framework::PluginServices> plugins;
  auto framework = install_framework(**shell, *context, permissions, folders, machine, plugins);
  if (!framework) return run_failure(*telemetry, framework.error());

  auto instance = platform::claim_single_instance(
      *machine.locks, *machine.environment, *machine.clock,
      {context->config.identifier, {args, text::utf8_lossy(cwd.string())}, second_instance_handler(app, files)});
  if (!instance) return run_failure(*telemetry, instance.error());
  if (!*instance) return 0;
  trace->mark("framework");

  // The runtime sleeps on a clock of its own, dropped after the runtime has stopped and before it is destroyed:
  // a task still asleep then (a quit watchdog, say) is freed while the runtime's pools exist.
  auto runtime_clock = platform::make_system_clock();
  auto runtime_owner = std::make_unique<async::Runtime>(*runtime_clock);
  async::Runtime& runtime = *runtime_owner;
  auto created = ipc::Dispatcher::create(registry, {runtime, app, states, {context->origin.origin()}});
  if (!created) return run_failure(*telemetry, created.error());
  // Goes before the runtime: its command queues are strands of the runtime's blocking pool.
  std::optional<ipc::Dispatcher> dispatcher(std::move(*created));
  (*shell)->set_ipc_handler([&dispatcher](ipc::IpcRequest request) { return dispatcher->invoke(std::move(request)); });

  // 9. "app-ready" is heard before any page can send it. The desktop hooks live until the event loop has ended.
  auto desktop = std::make_unique<shell_services::DesktopHooks>(
      *machine.clock, machine.runner, platform::qt::make_qt_drag_layer_host(),
      platform::linux_dbus::make_dbus_session_lock_source(), monitoring::warning_recorder(telemetry));
  app.listen("app-ready", desktop->on_app_ready());
  if (trace->enabled()) app.listen("app-ready", [trace](const platform::AppEvent&) { trace->mark("app-ready heard"); });
  // The hidden windows' pages (the student overlay) wait for the main page's first screen.
  app.listen("app-ready", [&shell](const platform::AppEvent&) { (*shell)->load_deferred_pages(); });
  const SetupSlots setup_slots{desktop->install_bootstrap_drag_layer(), desktop->cleanup_obsolete_firewall_rules(),
                               desktop->install_screen_lock_monitor()};

  // 10. The windows, the setup step, the event loop.
  if (auto windows = (*shell)->create_configured_windows(); !windows) return run_failure(*telemetry, windows.error());
  trace->mark("windows");
  (void)app_setup({app, runtime, machine.environment, session_log, *quit_state, pending_open_settings, files,
                   setup_slots, write_stdout, [](std::string_view message) { crash(message); }},
                  std::move(args));
  // A session logout (SIGTERM) and Ctrl+C end the event loop like quit_app, and the same tear-down follows.
  auto signals = platform::qt::watch_quit_signals([&app](int signal) {
    log::info(kAppTarget, "[system] Quit signal {} received - exiting", signal);
    app.exit(0);
  });
  if (!signals) write_stderr(fmt::format("[system] {}\n", signals.error()));
  trace->mark("event-loop");
  const int code = (*shell)->run();
  blocker_services.notice.threads->shut_down();  // they post to the shell, which goes below
  // No helper, shortcut or focus thread outlives the application.
  input_blocker::switch_off_keyboard_blocking(
      {app, runtime, blocker_services.notice.blocker, blocker_services.keyboard}, *input_blocker_state);

  instance->reset();  // a start from now on becomes the running instance
  (*shell)->set_ipc_handler({});
  shut_down_subsystems(runtime, *plugins, capture, *screen_share, *lanes);
  dispatcher.reset();
  runtime_clock.reset();
  runtime_owner.reset();
  desktop.reset();
  if (signals) signals->reset();  // a signal from now on ends the process at once
  shell->reset();
  const auto threads = platform::process_thread_names();
  log::info(kAppTarget, "[system] Threads left at exit: {} ({})", threads.size(), fmt::join(threads, ", "));
  return code;
}

}  // namespace

int run_process(int argc, char** argv, StartupSlots slots) {
  std::vector<std::string> args = command_line_text(argc, argv);
  const auto choice = choose_process_mode(args);
  // The helper must hold the keyboard within the main side's 2 s: it starts before anything else is built.
  if (choice.mode == ProcessMode::keyboard_hook_helper) return run_keyboard_hook_helper_mode(choice);
  auto machine = make_linux_provider();
  switch (choice.mode) {
    case ProcessMode::watcher:
      load_env_files(*machine.environment, working_dir());
      return run_watcher_mode(machine);
    case ProcessMode::watcher_helper:
      load_env_files(*machine.environment, working_dir());
      return run_watcher_helper_mode(machine);
    case ProcessMode::keyboard_hook_helper:
    case ProcessMode::main_app:
      break;
  }
  return run_main_application(machine, std::move(args), argc, argv, slots);
}

}  // namespace tovanta::app
