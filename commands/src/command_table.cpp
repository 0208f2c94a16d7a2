// The command table: every command the pages can call, how it runs, what it
// binds (in the order its body takes it) and which body it runs.
#include "quillery/commands/dispatcher.hpp"
#include "quillery/commands/floating.hpp"
#include "quillery/commands/notes.hpp"
#include "quillery/commands/storage.hpp"
#include "quillery/commands/system.hpp"
#include "quillery/commands/vault.hpp"
#include "quillery/commands/windows.hpp"
#include "quillery/shell/openers.hpp"
#include "quillery/updater/updater.hpp"

namespace quillery::commands {

namespace {

// Adapts a body that takes only the context and the bound values.
template <class F>
auto with_ctx(F f) {
    // Passing a function by value turns it into a pointer, so the closure stays valid for as long
    // as the runner does. The bound values arrive as rvalues from run_body and are forwarded, so a
    // body may take them by value without a copy or by const reference. Such a reference points
    // into a frame of bind_from and is good only until the body returns: a body that hands work to
    // another thread and does not wait for it must copy what it needs.
    return [f](Call& call, auto&&... values) { return f(call.ctx, std::forward<decltype(values)>(values)...); };
}
// Adapts a body that takes the context and the calling window first.
template <class F>
auto with_window(F f) {
    // The window is taken by value so that this call keeps its own handle while the body works on
    // the plain reference. The dereference needs no check because calling_window() refuses the
    // call when no window is found. That binder must come first in the row, ahead of the values
    // that the body takes after the window.
    return [f](Call& call, host::WindowPtr window, auto&&... values) {
        return f(call.ctx, *window, std::forward<decltype(values)>(values)...);
    };
}
// Adapts a body that takes only the calling window.
template <class F>
auto on_window(F f) {
    // The body gets neither the context nor any argument, so calling_window() has to be the only
    // binder of such a row.
    return [f](Call&, host::WindowPtr window) { return f(*window); };
}
// Adapts a body that takes the context and the calling window's label.
template <class F>
auto with_label(F f) {
    // The label comes from the window that the host found for the call, not from an argument of
    // the page, so a page acts for its own window only. The handle stays alive in this frame until
    // the body has returned.
    return [f](Call& call, host::WindowPtr window, auto&&... values) {
        return f(call.ctx, window->label(), std::forward<decltype(values)>(values)...);
    };
}

// Binders run from left to right and must match the body's parameters in order and type. For
// open_floating_note, {"id": "a"} binds "a" and an empty handoff, and the body runs; {"handoff":
// true} fails at "id", so the body never starts. The compiler catches a wrong type but not two
// swapped binders of the same type, such as "fileName" and "contents". Keys are spelt as the page
// sends them, which need not match the C++ parameter names.
std::vector<CommandRow> make_table() {
    // Ui rows hold the UI thread until their body returns, so a body that waits, for instance
    // through run_blocking, belongs in a Task row. Changing a row to Task also means that its body
    // must cope with running off the UI thread. Names and keys are kept as string_view, so they
    // have to be literals or other text that outlives the table.
    return {
        // Notes
        {"create_note", Runs::Ui, bind_args(with_ctx(create_note), payload<CreateNotePayload>("payload"))},
        {"update_note", Runs::Ui, bind_args(with_ctx(update_note), payload<UpdateNotePayload>("payload"))},
        {"delete_note", Runs::Ui, bind_args(with_ctx(delete_note), text("id"))},
        {"archive_note", Runs::Ui, bind_args(with_ctx(archive_note), text("id"))},
        {"restore_note", Runs::Ui, bind_args(with_ctx(restore_note), text("id"))},
        {"get_all_notes", Runs::Ui, bind_args(with_ctx(get_all_notes), optional_text("filter"))},
        {"get_active_notes", Runs::Ui, bind_args(with_ctx(get_active_notes))},
        {"search_notes", Runs::Ui, bind_args(with_ctx(search_notes), text("query"))},
        {"reorder_notes", Runs::Ui, bind_args(with_ctx(reorder_notes), text_list("ids"))},
        // Undo, backup and storage
        {"delete_note_with_undo", Runs::Ui, bind_args(with_ctx(delete_note_with_undo), text("id"))},
        {"restore_deleted_note", Runs::Ui, bind_args(with_ctx(restore_deleted_note), text("id"))},
        {"discard_deleted_note", Runs::Ui, bind_args(with_ctx(discard_deleted_note), text("id"))},
        {"export_notes", Runs::Ui, bind_args(with_ctx(export_notes))},
        {"import_notes", Runs::Ui, bind_args(with_ctx(import_notes), text("jsonData"), import_mode("mode"))},
        {"purge_archived_notes", Runs::Ui, bind_args(with_ctx(purge_archived_notes))},
        {"compact_storage", Runs::Ui, bind_args(with_ctx(compact_storage))},
        {"get_storage_stats", Runs::Ui, bind_args(with_ctx(get_storage_stats))},
        // PIN vault
        {"get_vault_status", Runs::Ui, bind_args(with_ctx(get_vault_status))},
        {"toggle_note_lock", Runs::Ui, bind_args(with_ctx(toggle_note_lock), text("id"))},
        {"setup_pin", Runs::Task, bind_args(with_ctx(setup_pin), payload<SetupPinPayload>("payload"))},
        {"unlock_vault", Runs::Task, bind_args(with_ctx(unlock_vault), payload<UnlockVaultPayload>("payload"))},
        {"change_pin", Runs::Task, bind_args(with_ctx(change_pin), payload<ChangePinPayload>("payload"))},
        {"remove_pin", Runs::Task, bind_args(with_ctx(remove_pin), payload<RemovePinPayload>("payload"))},
        // Settings, dock and windows
        {"get_app_settings", Runs::Ui, bind_args(with_ctx(get_app_settings))},
        {"save_app_settings", Runs::Ui, bind_args(with_ctx(save_app_settings), settings("settings"))},
        {"set_dock_expanded", Runs::Ui,
         bind_args(with_window(set_dock_expanded), calling_window(), boolean("expanded"))},
        {"position_dock_window", Runs::Ui, bind_args(with_window(position_dock_window), calling_window())},
        {"reset_dock_position", Runs::Ui, bind_args(with_ctx(reset_dock_position))},
        {"close_window", Runs::Ui, bind_args(with_window(close_window), calling_window())},
        {"minimize_window", Runs::Ui, bind_args(on_window(minimize_window), calling_window())},
        {"toggle_maximize_window", Runs::Ui, bind_args(on_window(toggle_maximize_window), calling_window())},
        {"start_window_drag", Runs::Ui, bind_args(on_window(start_window_drag), calling_window())},
        {"open_settings_window", Runs::Ui,
         bind_args([](Call& call,
                      std::optional<std::string> tab) { return shell::open_settings_window(call.ctx.handle, tab); },
                   optional_text("tab"))},
        {"open_all_notes_window", Runs::Ui,
         bind_args([](Call& call) { return shell::open_all_notes_window(call.ctx.handle); })},
        {"get_available_monitors", Runs::Ui,
         bind_args([](Call& call, host::WindowPtr) { return get_available_monitors(call.ctx); }, calling_window())},
        {"set_vault_hold", Runs::Ui, bind_args(with_label(set_vault_hold), calling_window(), boolean("hold"))},
        // Floating notes
        {"open_floating_note", Runs::Task,
         bind_args(with_ctx(open_floating_note), text("id"), optional_boolean("handoff"))},
        {"reopen_floating_notes", Runs::Task, bind_args(with_ctx(reopen_floating_notes))},
        {"dock_floating_note", Runs::Ui, bind_args(with_ctx(dock_floating_note), text("id"))},
        {"get_floating_notes", Runs::Ui, bind_args(with_ctx(get_floating_notes))},
        {"set_floating_on_top", Runs::Ui,
         bind_args(with_window(set_floating_on_top), calling_window(), boolean("onTop"))},
        {"take_floating_handoff", Runs::Ui, bind_args(with_label(take_floating_handoff), calling_window())},
        // System
        {"get_system_fonts", Runs::Ui, bind_args([](Call&) { return get_system_fonts(); })},
        {"get_autostart_status", Runs::Ui, bind_args(with_ctx(get_autostart_status))},
        {"set_autostart_status", Runs::Ui, bind_args(with_ctx(set_autostart_status), boolean("enable"))},
        {"open_data_folder", Runs::Ui, bind_args(with_ctx(open_data_folder))},
        {"open_external_url", Runs::Ui, bind_args(with_ctx(open_external_url), text("url"))},
        {"get_app_version", Runs::Ui, bind_args(with_ctx(get_app_version))},
        {"save_text_file", Runs::Task,
         bind_args([](Call& call, host::WindowPtr window, std::string file_name,
                      std::string contents) { return save_text_file(call.ctx, window->label(), file_name, contents); },
                   calling_window(), text("fileName"), text("contents"))},
        {"get_performance_metrics", Runs::Ui, bind_args(with_ctx(get_performance_metrics))},
        {"get_system_details", Runs::Ui, bind_args([](Call&) { return get_system_details(); })},
        {"log_frontend", Runs::Ui, bind_args([](Call&, std::string msg) { log_frontend(msg); }, text("msg"))},
        // Updates
        {"check_for_updates", Runs::Task,
         bind_args([](Call& call) { return updater::check_for_updates(call.ctx.app, call.ctx.updates); })},
        {"download_update", Runs::Task,
         bind_args(
             [](Call& call, std::string url, std::optional<std::string> expected_sha256) {
                 // The same updates object goes to check_for_updates, so both commands work on
                 // shared state. A missing or null expectedSha256 reaches the updater as an empty
                 // optional, while one of another kind fails the call before any download starts.
                 return updater::download_update(call.ctx.app, url, expected_sha256, call.ctx.updates);
             },
             text("url"), optional_text("expectedSha256"))},
        {"install_update_and_restart", Runs::Ui,
         bind_args(
             [](Call& call, std::string installer_path) {
                 // Unlike the two update rows above, this one runs on the UI thread and is not
                 // given call.ctx.updates: the application and the path sent by the page are all
                 // it passes on.
                 return updater::install_update_and_restart(call.ctx.app, installer_path);
             },
             text("installerPath"))},
    };
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    // Built on the first call and only once, even when several threads arrive together, as the
    // language guarantees for a local static. The vector is const and never resized, so references
    // and pointers to its rows stay valid until the process shuts down.
    static const std::vector<CommandRow> table = make_table();
    return table;
}

}  // namespace quillery::commands
