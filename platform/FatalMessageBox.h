#pragma once

namespace lumora {

// Shows a fatal error and returns once the user has seen it.
using FatalMessageBoxHandler = void (*)(const char* caption, const char* text);

// Shows the text through the installed handler; by default it is written to
// standard error.
void showFatalMessageBox(const char* caption, const char* text);

// Installs the handler (the user interface plugs in its dialog, tests capture
// the texts); null restores the default. Returns the previous handler.
FatalMessageBoxHandler setFatalMessageBoxHandler(FatalMessageBoxHandler handler);

}  // namespace lumora
