/*
 * Reads settings through a handle, keeps the process-wide handle and broadcasts events. Callers
 * get a copy of that handle, so they hold no lock while using it.
 */
#include "quillery/shell/app_handle.hpp"

#include <mutex>

#include "process_state.hpp"

namespace quillery::shell {

AppSettings load_settings_or_defaults(const AppHandle& app) {
    DbState* db = app.db();
    if (!db) return AppSettings::defaults();
    auto conn = db->lock();
    if (!conn) return AppSettings::defaults();
    return db::load_app_settings(conn->value());
}

std::optional<AppHandle> process_app_handle() {
    auto& slot = detail::app_handle_slot();
    std::lock_guard lock(slot.mutex);
    return slot.handle;
}

bool set_process_app_handle(const AppHandle& app) {
    auto& slot = detail::app_handle_slot();
    std::lock_guard lock(slot.mutex);
    // Test and store share one lock, so only one of two racing callers gets true.
    if (slot.handle) return false;
    slot.handle = app;
    return true;
}

void emit_to_all(host::App& app, const std::string& event, const std::string& payload_json) {
    (void)app.emit(event, payload_json);
}

}  // namespace quillery::shell
