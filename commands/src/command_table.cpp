// The command table: every command the pages can call, how it runs, what it
// binds (in the order its body takes it) and which body it runs.
#include "quillery/commands/dispatcher.hpp"
#include "quillery/commands/notes.hpp"
#include "quillery/commands/storage.hpp"
#include "quillery/commands/system.hpp"
#include "quillery/commands/vault.hpp"

namespace quillery::commands {

namespace {

// Adapts a body that takes only the context and the bound values.
template <class F>
auto with_ctx(F f) {
    return [f](Call& call, auto&&... values) { return f(call.ctx, std::forward<decltype(values)>(values)...); };
}

std::vector<CommandRow> make_table() {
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
        {"log_frontend", Runs::Ui, bind_args([](Call&, std::string msg) { log_frontend(msg); }, text("msg"))},
    };
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = make_table();
    return table;
}

}  // namespace quillery::commands
