// The quillery program: checks that there is a display to show windows on,
// then hands over to the shell's start-up with the Qt back end of the host.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/commands/dispatcher.hpp"
#include "quillery/frontend/app_config.hpp"
#include "quillery/host/qt_host.hpp"
#include "quillery/shell/startup.hpp"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Qt aborts when it finds no display, or no plugin for a Wayland session's;
// say so in one line instead, before anything is written.
bool display_available(std::string& why) {
    std::string platform = env("QT_QPA_PLATFORM");
    if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0 || platform.rfind("vnc", 0) == 0)
        return true;
    std::string display = env("DISPLAY");
    if (!display.empty()) {
        // The dock's placement, its shape and the hot keys are X11's: in a
        // Wayland session the program runs through XWayland.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        bool ok = conn && xcb_connection_has_error(conn) == 0;
        if (conn) xcb_disconnect(conn);
        if (!ok) why = "Quillery needs a graphical display, but cannot connect to the display \"" + display + "\".";
        return ok;
    }
    if (!env("WAYLAND_DISPLAY").empty() || platform.rfind("wayland", 0) == 0) {
        if (env("WAYLAND_DISPLAY").empty()) {
            why = "Quillery needs a graphical display, but WAYLAND_DISPLAY is not set.";
            return false;
        }
        if (quillery::host::qt::wayland_plugin_installed()) return true;
        why = "Quillery needs a graphical display: this Wayland session has no X11 display (DISPLAY is not set) "
              "and Qt's Wayland plugin (package qt6-wayland) is not installed.";
        return false;
    }
    why = "Quillery needs a graphical display, but DISPLAY is not set.";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!display_available(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    quillery::shell::Startup startup;
    startup.args.assign(argv, argv + argc);
    startup.build_context = [] { return quillery::frontend::build_app_context(); };
    startup.run_host = [argc, argv](quillery::host::RunOptions options) {
        return quillery::host::qt::run(argc, argv, std::move(options));
    };
    startup.commands = quillery::commands::program_command_handler();
    return quillery::shell::run(std::move(startup));
}
