/*
 * Moves addresses, titles, script results and load requests between the application's std::string
 * and Json types and a QWebEnginePage. The functions hold no state and report trouble through
 * Status or Result. Script results take the longest path: run_script hands the engine's QVariant
 * to json_of_variant, which goes through JSON text before the callback sees it.
 */
#include "platform/linux/qt/page_navigation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>
#include <string_view>

#include "core/text.h"

namespace tovanta::platform::qt {

Status navigate_strictly(QWebEnginePage& page, const std::string& url) {
  // StrictMode makes malformed text invalid, where QUrl's default mode would try to repair it and
  // load something else.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return fail(parsed.errorString().toStdString());
  // Text such as "a/index.html" is valid to QUrl but has no scheme, so it needs this second test.
  if (parsed.isRelative()) return fail("relative URL without a base: " + url);
  page.load(parsed);
  // Success means the load was started, not that the page arrived.
  return {};
}

std::string page_source(const QWebEnginePage& page) { return page.url().toString(QUrl::FullyEncoded).toStdString(); }

std::string utf8_of(const QString& text) {
  return text::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

std::string page_title(const QWebEnginePage& page) { return utf8_of(page.title()); }

Result<PageAddress> page_address(const QWebEnginePage& page) {
  const QUrl url = page.url();
  // An empty QUrl is also invalid, so this test comes first to give the clearer message.
  if (url.isEmpty()) return fail("the page has no address yet");
  if (!url.isValid()) return fail(url.errorString().toStdString());
  std::string host = url.host(QUrl::FullyEncoded).toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 address, written as in URLs
  return PageAddress{url.toString(QUrl::FullyEncoded).toStdString(), std::move(host)};
}

Result<Json> json_of_variant(const QVariant& value) {
  const QJsonValue json = QJsonValue::fromVariant(value);
  // QJsonDocument holds only an array or an object, so a bare value is wrapped: 5 is written as
  // [5], and element 0 is taken out again below.
  const QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
  auto parsed = parse_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                           DuplicateKeys::allow_last_wins);
  if (!parsed || !parsed->is_array() || parsed->empty()) return fail("the script's value cannot be read");
  return std::move((*parsed)[0]);
}

void run_script(QWebEnginePage& page, const std::string& script, EvalCallback done) {
  if (!done) {
    page.runJavaScript(QString::fromStdString(script));
    return;
  }
  // The callback runs later, when the engine has the value, and can receive a failure from
  // json_of_variant.
  page.runJavaScript(QString::fromStdString(script),
                     [done = std::move(done)](const QVariant& value) { done(json_of_variant(value)); });
}

}  // namespace tovanta::platform::qt
