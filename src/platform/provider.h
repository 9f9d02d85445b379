#pragma once
// The machine as the application sees it: one interface per concern. The composition root (src/app/startup.cpp)
// builds one from the platform's implementations and hands its members to the constructors that need them; tests
// fill one with fakes. Nothing reaches it through a global.
//
// Threads: built on the main thread before any other thread starts; the members are shared and thread-safe as
// their interfaces say.
//
// The desktop and media parts are built for the main application only; the watcher's process modes leave them
// empty.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/capture_exclusions.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktop_opener.h"
#include "platform/desktop_windows.h"
#include "platform/dialogs.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/http_transport.h"
#include "platform/machine_identity.h"
#include "platform/named_locks.h"
#include "platform/network_adapters.h"
#include "platform/notifier.h"
#include "platform/power_status.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/screen_capture.h"
#include "platform/system_facts.h"
#include "platform/user_folders.h"
#include "platform/webrtc.h"
#include "platform/window_icons.h"

namespace tovanta::platform {

struct Provider {
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<NamedLocks> locks;
  std::shared_ptr<const SystemFacts> system;
  std::shared_ptr<ProcessRunner> runner;
  std::shared_ptr<const Processes> processes;
  std::shared_ptr<UserFolders> user_folders;
  std::shared_ptr<PowerSource> power;
  std::shared_ptr<MachineIdentity> machine_identity;
  std::shared_ptr<NetworkAdapters> network_adapters;
  std::shared_ptr<HttpTransport> http_transport;
  // A new blocking HTTP client per call; fails when the transport library cannot be initialised.
  std::function<Result<std::unique_ptr<HttpClient>>()> make_http_client;

  // The desktop: one of each, shared by the IPC commands and the pages' framework plugins.
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifier;
  std::shared_ptr<DesktopOpener> opener;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<DesktopWindows> desktop_windows;
  std::shared_ptr<WindowIcons> window_icons;

  // Media. Capture protection is set by the window commands and honoured by the screen capture.
  std::shared_ptr<CaptureExclusions> capture_exclusions;
  std::shared_ptr<ScreenLayout> screen_layout;
  std::shared_ptr<ScreenCapture> screen_capture;
  // The one WebRTC engine every peer connection comes from (broadcast, file sending, lanes); empty when it could
  // not start, and `webrtc_failure` says why.
  std::shared_ptr<webrtc::Engine> webrtc;
  std::string webrtc_failure;
};

}  // namespace tovanta::platform
