/*
 * Starts the application and wires the shell to the host. The run function opens the database,
 * gathers the managed states, builds the context if asked, and passes the host its callbacks. The
 * setup callback then creates the AppHandle and calls setup_app, which places the dock and starts
 * the watcher, tray and shortcuts. The callbacks share one handle slot, and those for events and
 * commands do nothing until setup has filled it.
 */
#include "quillery/shell/startup.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "process_state.hpp"
#include "quillery/shell/tray.hpp"
#include "quillery/shell/vault_hold.hpp"
#include "quillery/shell/window_events.hpp"
#include "quillery/shell/window_sizes.hpp"
#include "threads.hpp"

namespace quillery::shell {
namespace {

// Builds the context on a thread with an 8 MiB stack and waits for it.
host::AppContext build_context_on_large_stack(const std::function<host::AppContext()>& build) {
    // Lives on this function's stack and is written by the new thread, so the function must not
    // return before the join.
    struct Job {
        const std::function<host::AppContext()>* build;
        host::AppContext context;
    } job{&build, {}};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0) {
        std::fprintf(stderr, "failed to spawn thread: cannot set up the context thread\n");
        // _Exit ends the process at once, without running destructors or exit handlers.
        std::_Exit(1);
    }
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            j->context = (*j->build)();
            return nullptr;
        },
        &job);
    // The attributes are no longer needed once pthread_create returns, so they go before the check
    // and are released on both paths.
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "failed to spawn thread: error %d\n", rc);
        std::_Exit(1);
    }
    // The join also makes the thread's write to job.context visible here before it is moved out.
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace

bool is_autostart_launch(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

AppCommandHandler plain_command_handler(host::CommandHandler handler) {
    // An empty handler must stay empty, because run tests for that; a lambda around it would pass
    // the test and then call nothing.
    if (!handler) return {};
    return [handler = std::move(handler)](const AppHandle&, host::Invocation& inv) { return handler(inv); };
}

void setup_app(const AppHandle& app, std::chrono::steady_clock::time_point started,
               const std::vector<std::string>& args) {
    load_window_sizes(app);
    AppSettings settings = load_settings_or_defaults(app);
    bool autostart = is_autostart_launch(args);
    if (auto dock = app->get_window("main")) {
        // An autostart launch begins collapsed even when start_minimized is off.
        bool expanded = !autostart && !settings.start_minimized;
        (void)place_dock_window(app.app(), *dock, expanded, settings);
    }
    // The notices belong to the application, not to the dock window: a dock
    // that is closed or missing never stops the vault locking with the session.
    register_session_notifications(app);
    // Saved by value now, so a later bump, say from 0 to 1, makes the stop condition true for this
    // watcher but not for one started afterwards.
    unsigned generation = detail::process_generation().load();
    WatcherClock clock;
    clock.stop = [generation] { return detail::process_generation().load() != generation; };
    // The thread is detached and outlives this call, so it takes copies of the handle and the
    // clock.
    detail::spawn_detached([app, clock] { run_vault_autolock_watcher(app, clock); });
    (void)build_tray(app);
    app->set_shortcut_handler(
        [app](const std::string& accelerator, bool pressed) { on_global_shortcut(app, accelerator, pressed); });
    // The handler is already set, so a press right after registration finds it. A shortcut that
    // can't be registered is skipped and the rest are still tried.
    for (std::string_view accelerator : kGlobalHotKeys) (void)app->register_shortcut(std::string(accelerator));
    // The time counts from the start of run, so it includes opening the database and building the
    // context.
    if (DiagnosticsState* diagnostics = app.diagnostics())
        record_operation(*diagnostics, OpKind::Startup, std::chrono::steady_clock::now() - started);
}

int run(Startup startup) {
    auto started = std::chrono::steady_clock::now();
    // The setup callback holds a share of the states, so they don't depend on this local variable
    // alone.
    auto states = std::make_shared<ManagedStates>();
    {
        auto opened = DbState::open();
        if (!opened) {
            std::fprintf(stderr, "Failed to initialize database: %s\n", app_error_debug(opened.error()).c_str());
            return 1;
        }
        states->db = std::move(opened.value());
    }
    states->vault = std::make_unique<VaultState>();
    states->diagnostics = std::make_unique<DiagnosticsState>();

    // Filled by the setup hook on the UI thread, before any page can call.
    auto handle = std::make_shared<std::optional<AppHandle>>();
    // Each callback copies the shared pointer, not the handle, so all of them see the value that
    // setup stores later.
    host::RunOptions options;
    options.data_dir = db::data_folder().string();
    options.window_event_handler = [handle](host::Window& window, const host::WindowEvent& event) {
        if (*handle) handle_window_event(**handle, window, event);
    };
    options.setup = [handle, states, started, args = startup.args](host::App& app) {
        *handle = AppHandle(app, states);
        setup_app(**handle, started, args);
    };
    options.command_handler = [handle, commands = std::move(startup.commands)](host::Invocation& inv) {
        // False is returned both when no handler was given and when setup has not yet run.
        if (!commands || !*handle) return false;
        return commands(**handle, inv);
    };
    if (startup.build_context) options.context = build_context_on_large_stack(startup.build_context);
    return startup.run_host(std::move(options));
}

}  // namespace quillery::shell
