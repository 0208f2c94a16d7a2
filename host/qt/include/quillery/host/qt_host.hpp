// The Qt back end of the host: real windows with Qt WebEngine.
#pragma once

#include "quillery/host/host.hpp"

namespace quillery::host::qt {

// Builds the application from the options, creates the context's windows,
// runs the setup function once on the UI thread and then the event loop.
// Returns the exit code.
int run(int argc, char** argv, RunOptions options);

// Whether Qt can show windows on Wayland here: its Wayland platform plugin
// is installed.
bool wayland_plugin_installed();

}  // namespace quillery::host::qt
