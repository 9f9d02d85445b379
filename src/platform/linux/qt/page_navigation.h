#pragma once
// The page operations that windows' pages and child web views share: strict navigation, the navigation state, the
// parsed address, script evaluation. UI thread only.

#include <QVariant>
#include <QWebEnginePage>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/webview.h"

namespace tovanta::platform::qt {

// Loads `url` when it is an absolute address by strict parsing; otherwise fails and loads nothing.
Status navigate_strictly(QWebEnginePage& page, const std::string& url);

// The address as the engine reports it, percent-encoded; empty before the first navigation.
std::string page_source(const QWebEnginePage& page);
// UTF-8 of a text from the engine; an unpaired surrogate becomes U+FFFD (Qt's own conversion would write "?").
std::string utf8_of(const QString& text);
// The document title, converted as utf8_of does.
std::string page_title(const QWebEnginePage& page);
Result<PageAddress> page_address(const QWebEnginePage& page);

// A script's completion value as JSON; what JSON cannot hold becomes null.
Result<Json> json_of_variant(const QVariant& value);

// Runs `script` in the page; `done`, when given, receives its completion value (json_of_variant).
void run_script(QWebEnginePage& page, const std::string& script, EvalCallback done);

}  // namespace tovanta::platform::qt
