#pragma once
// The application's custom scheme: registered before the QApplication exists, answered from the asset source.

#include <QWebEngineUrlSchemeHandler>

#include "config/page_origin.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/webview.h"

namespace tovanta::platform::qt {

// Registers the scheme of `origin` with the web engine (secure, CORS-enabled, host syntax). Once per process,
// before the QApplication is constructed.
void register_app_scheme(const config::PageOrigin& origin);

// The navigation command scheme of browser tabs: its addresses reach the page's navigation-request check like any
// other (an unknown scheme would be dropped before it), and a request that gets through loads nothing. Registered,
// like the application's scheme, before the QApplication is constructed.
void register_navigation_command_scheme();

class NavigationCommandSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(config::PageOrigin origin, AssetSource assets, std::shared_ptr<const StartupTrace> trace,
                     QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  config::PageOrigin origin_;
  AssetSource assets_;
  std::shared_ptr<const StartupTrace> trace_;
};

}  // namespace tovanta::platform::qt
