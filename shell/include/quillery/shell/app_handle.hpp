// The application handle the shell and the commands pass around: the host's
// application and the three shared states the program manages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quillery/host/host.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/diagnostics.hpp"
#include "quillery/store/guarded.hpp"
#include "quillery/store/settings.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::shell {

// The vault session behind its one lock.
using VaultState = Guarded<VaultSessionState>;

// The shared states under the program's management. Each may be missing (a
// test that manages only some of them); the program places all three.
struct ManagedStates {
    std::unique_ptr<DbState> db;
    std::unique_ptr<VaultState> vault;
    std::unique_ptr<DiagnosticsState> diagnostics;
};

// Cheap to copy; every copy reaches the same application and states. The
// host's application outlives every handle (the host keeps it to the end).
class AppHandle {
public:
    AppHandle(host::App& app, std::shared_ptr<ManagedStates> states)
        : app_(&app), states_(states ? std::move(states) : std::make_shared<ManagedStates>()) {}

    host::App& app() const { return *app_; }
    host::App* operator->() const { return app_; }

    // Null when that state is not managed.
    DbState* db() const { return states_->db.get(); }
    VaultState* vault() const { return states_->vault.get(); }
    DiagnosticsState* diagnostics() const { return states_->diagnostics.get(); }
    const std::shared_ptr<ManagedStates>& states() const { return states_; }

private:
    host::App* app_;
    std::shared_ptr<ManagedStates> states_;
};

// The settings as the shell reads them outside the commands: the stored
// record, or the defaults when the database is not managed or its lock is
// poisoned. The lock is released before this returns.
AppSettings load_settings_or_defaults(const AppHandle& app);

// APP_HANDLE: set once by load_window_sizes at start-up; later attempts keep
// the first. Empty before the setup hook ran.
std::optional<AppHandle> process_app_handle();
// Sets it unless it is set; gives whether this call set it.
bool set_process_app_handle(const AppHandle& app);

// Sends an event to every window; a failed emission is dropped.
void emit_to_all(host::App& app, const std::string& event, const std::string& payload_json = "null");

namespace testing {
// Forgets the process-wide state (APP_HANDLE, the size cache and its
// poisoning, the pending floating saves, the session hook marker) so each
// test starts as a new process would.
void reset_process_state();
}  // namespace testing

}  // namespace quillery::shell
