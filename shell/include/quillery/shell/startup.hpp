// Program start-up: opening the store, configuring the host, the setup hook.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/host/host.hpp"
#include "quillery/shell/app_handle.hpp"

namespace quillery::shell {

inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Whether the start is a launch at login: an argument equal to
// "--autostart", whole and case-sensitive.
bool is_autostart_launch(const std::vector<std::string>& args);

// A command handler that also receives the application handle. Returns
// false for a name it does not know; the host then answers the call.
using AppCommandHandler = std::function<bool(const AppHandle&, host::Invocation&)>;
// Adapts a handler that needs no application handle.
AppCommandHandler plain_command_handler(host::CommandHandler handler);

struct Startup {
    // The process's arguments, the program path first.
    std::vector<std::string> args;
    // The static configuration and pages; built on a thread of its own.
    std::function<host::AppContext()> build_context;
    // Runs the host with the options and gives its exit code: the program
    // passes the Qt back end, tests an in-memory one.
    std::function<int(host::RunOptions)> run_host;
    // Empty: every call is left to the host.
    AppCommandHandler commands;
};

// The setup hook: remembered sizes, settings, the dock, the session notices,
// the watcher, the tray, the hot keys and the start-up sample.
void setup_app(const AppHandle& app, std::chrono::steady_clock::time_point started,
               const std::vector<std::string>& args);

// The whole start-up. Opens the database (on failure writes "Failed to
// initialize database: " and the error to standard error and gives 1),
// builds the shared states and the context, then hands over to the host and
// gives its exit code.
int run(Startup startup);

}  // namespace quillery::shell
