// How the Ui room finds the windowed backend: a library of its own (so that only a process that shows
// windows loads Qt), beside the Ui room's library, with one C entry point that makes the backend.
#pragma once

#include <string>

namespace ui {
class Backend;
}

inline constexpr const char* kQtBackendLibrary = "libPlatformUiQt.so";
inline constexpr const char* kQtBackendFactory = "PlatformUiQtCreateBackend";
// Makes the backend (the caller owns it), or returns null with `error` saying why it cannot run.
using QtBackendFactory = ui::Backend* (*)(std::string* error);
