#pragma once
// The session's file manager over D-Bus (org.freedesktop.FileManager1). Any thread, once a QCoreApplication exists;
// the call blocks until the file manager answers.

#include <string>

#include "core/result.h"

namespace tovanta::platform::qt {

// ShowItems with one file:// URI; fails with the bus's error text when no file manager takes the call.
Status show_items_in_file_manager(const std::string& file_uri);

}  // namespace tovanta::platform::qt
