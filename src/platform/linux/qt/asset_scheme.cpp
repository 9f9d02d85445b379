/*
 * Connects two custom URL schemes to the web engine: one serves the application's pages, the other
 * only carries commands in its addresses. The register functions describe each scheme to the
 * engine, and the handlers then answer the requests that arrive on it. An asset request passes the
 * method and host check, is looked up by path in the asset source, gets its content security
 * policy written into the body if it has one, and leaves as a buffer owned by the request job.
 */
#include "platform/linux/qt/asset_scheme.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "core/log.h"
#include "platform/linux/qt/csp_meta.h"

namespace tovanta::platform::qt {

namespace {
constexpr std::string_view kAssetSchemeTarget = "Tovanta::platform::qt::scheme";
}

void register_app_scheme(const config::PageOrigin& origin) {
  QWebEngineUrlScheme scheme(QByteArray::fromStdString(origin.scheme));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void register_navigation_command_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kNavigationCommandScheme.data(), kNavigationCommandScheme.size()));
  // Path syntax means that these addresses have no host part, unlike the application's own scheme.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void NavigationCommandSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  job->fail(QWebEngineUrlRequestJob::RequestAborted);  // the page stays where it is
}

AssetSchemeHandler::AssetSchemeHandler(config::PageOrigin origin, AssetSource assets,
                                       std::shared_ptr<const StartupTrace> trace, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      origin_(std::move(origin)),
      assets_(std::move(assets)),
      trace_(std::move(trace)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Only GET requests for the exact host of the application's origin reach the asset source;
  // others are denied before any lookup.
  if (job->requestMethod() != "GET" || url.host().toStdString() != origin_.host) {
    log::debug(kAssetSchemeTarget, "[webview] refused {} {}", job->requestMethod().toStdString(),
               url.toString().toStdString());
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The path keeps its percent encoding, so the asset source sees "%20" and not a space. An
  // address without a path asks for "/".
  std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (path.empty()) path = "/";
  const bool traced = trace_ && trace_->enabled();
  const double started = traced ? trace_->now() : 0.0;
  auto response = assets_ ? assets_(path) : Result<config::AssetResponse>(fail("no asset source"));
  if (!response) {
    log::warn(kAssetSchemeTarget, "[webview] asset request {} failed: {}", path, response.error());
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The policy is carried inside the document, so the body that is sent, and whose size is traced
  // below, can be longer than the one the source returned.
  std::string body = response->content_security_policy
                         ? with_csp_meta(response->body, *response->content_security_policy)
                         : std::move(response->body);
  // The engine reads the buffer after this method has returned, so it cannot live on the stack; as
  // a child of the job it is deleted together with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(body));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(response->content_type), buffer);
  // The time covers the lookup, the policy step and the handover, not the engine's reading of the
  // buffer.
  if (traced) trace_->mark(fmt::format("asset {} {} bytes in {:.1f} ms", path, body.size(), trace_->now() - started));
}

}  // namespace tovanta::platform::qt
