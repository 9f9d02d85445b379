#pragma once
// The page operations that windows' pages and child web views share: strict navigation, the navigation state, the
// parsed address. UI thread only.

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
// The document title; an unpaired surrogate becomes U+FFFD (Qt's own conversion would write "?").
std::string page_title(const QWebEnginePage& page);
Result<PageAddress> page_address(const QWebEnginePage& page);

// A script's completion value as JSON; what JSON cannot hold becomes null.
Result<Json> json_of_variant(const QVariant& value);

}  // namespace tovanta::platform::qt
