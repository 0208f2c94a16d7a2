/*
 * Opens, reopens, docks and pins the windows of floating notes, each tied to its note by a label
 * made from the note id. Both ways of opening take an OpeningGuard for the label first, then look
 * for an existing window, and only then read the stored record and build a new one. The database
 * lock is held just for the reads and is free again before a window is created. A hand-off granted
 * in the vault session before the window opens is collected later through take_floating_handoff.
 */
#include "quillery/commands/floating.hpp"

#include "quillery/shell/floating.hpp"
#include "quillery/shell/vault_hold.hpp"
#include "quillery/store/floating.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::commands {

namespace {

// While one call opens the window of a label, another for the same label
// waits here, then finds the window and only brings it forward; so it can
// neither open a second window nor drop the first one's hand-off.
class OpeningGuard {
public:
    // Waits until no other guard holds the label, then claims it under the same lock, so two
    // callers can't both see it free. A thread that already holds the label must not ask again, as
    // it would wait for itself.
    OpeningGuard(CommandContext& ctx, std::string label) : ctx_(ctx), label_(std::move(label)) {
        std::unique_lock lock(ctx_.opening_mu);
        ctx_.opening_done.wait(lock, [&] { return !ctx_.opening.contains(label_); });
        ctx_.opening.insert(label_);
    }
    ~OpeningGuard() {
        {
            std::lock_guard lock(ctx_.opening_mu);
            ctx_.opening.erase(label_);
        }
        // Waiters for different labels share one condition variable, so all are woken; waking one
        // might pick a thread whose label is still taken.
        ctx_.opening_done.notify_all();
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;

private:
    CommandContext& ctx_;
    std::string label_;
};

// Takes the database lock for this one read and gives it back on return, so callers must not hold
// it already.
AppResult<std::optional<FloatingNoteRecord>> read_record(CommandContext& ctx, const std::string& id) {
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    return db::get_floating_note(**conn, id);
}

// Restoring from the minimized state is a best effort; a failure to show or focus is reported.
AppResult<void> bring_forward(host::Window& window) {
    (void)window.unminimize();
    if (auto shown = window.show(); !shown) return fail(AppError::window(shown.error().message));
    if (auto focused = window.set_focus(); !focused) return fail(AppError::window(focused.error().message));
    return {};
}

}  // namespace

// Opening a note that already floats succeeds by raising its window, without reading the store or
// granting a hand-off.
AppResult<void> open_floating_note(CommandContext& ctx, const std::string& id, std::optional<bool> handoff) {
    if (auto valid = db::validate_note_id(id); !valid) return valid;
    std::string label = shell::floating_label(id);
    OpeningGuard opening(ctx, label);
    if (auto existing = ctx.app.get_window(label)) return bring_forward(*existing);

    std::optional<Note> note;
    AppSettings settings;
    {
        // One lock covers both reads, so the note and the settings belong together. It ends with
        // the block because read_record takes it again.
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        auto read = db::get_note(**conn, id, nullptr);
        if (!read) return fail(std::move(read).error());
        note = std::move(*read);
        settings = db::load_app_settings(**conn);
    }
    // Archived notes are answered exactly like missing ones.
    if (!note || note->state == NoteState::Archived) return fail(note_not_found_error(id));

    // A hand-off is granted only when asked for and when there is something to unlock: a locked
    // note or an active dock lock. It comes before the window is created, so the new page can find
    // it as soon as it asks.
    if (handoff.value_or(false) && (note->is_locked || settings.dock_lock_enabled)) {
        auto session = ctx.vault.lock();
        if (!session) return fail(lock_poisoned_error(std::move(session).error()));
        (*session)->grant_handoff(label);
    }

    auto opened = [&]() -> AppResult<void> {
        auto record = read_record(ctx, id);
        if (!record) return fail(std::move(record).error());
        auto window = shell::open_floating_note_window(ctx.handle, id, *record, settings.dock_position == "left", true);
        if (!window) return fail(std::move(window).error());
        return {};
    }();
    if (!opened) {
        // A window that never opened must not leave its hold on the vault behind. If letting go
        // fails as well, that error is returned in place of the opening error.
        auto released = shell::update_vault_hold(ctx.app, ctx.vault, label, false);
        if (!released) return released;
        return opened;
    }
    shell::emit_floating_notes_changed(ctx.app);
    return {};
}

AppResult<void> reopen_floating_notes(CommandContext& ctx) {
    // The exchange lets only the first call do the work; later calls succeed at once, even if the
    // first one failed.
    if (ctx.floating_reopened.exchange(true)) return {};
    bool enabled = ctx.app.autostart_is_enabled().value_or(false);
    std::vector<std::string> ids;
    AppSettings settings;
    {
        auto conn = ctx.db.lock();
        if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
        // Without autostart the stored open marks are cleared and nothing is reopened. An
        // autostart state that can't be read counts as off.
        if (!enabled) return db::close_all_floating_notes(**conn);
        auto listed = db::list_open_floating_notes(**conn);
        if (!listed) return fail(std::move(listed).error());
        ids = std::move(*listed);
        settings = db::load_app_settings(**conn);
    }
    for (const auto& id : ids) {
        std::string label = shell::floating_label(id);
        OpeningGuard opening(ctx, label);
        // The guard is released at the end of each round, so a window opened meanwhile by another
        // call is simply passed over.
        if (ctx.app.get_window(label)) continue;
        auto record = read_record(ctx, id);
        if (!record) return fail(std::move(record).error());
        auto window =
            shell::open_floating_note_window(ctx.handle, id, *record, settings.dock_position == "left", false);
        // A window that fails to open is skipped and the rest still get their turn, whereas a
        // failed record read ends the loop.
        if (window) shell::emit_floating_notes_changed(ctx.app);
    }
    return {};
}

// Docking a note that has no window is a success, so repeated calls do no harm.
AppResult<void> dock_floating_note(CommandContext& ctx, const std::string& id) {
    if (auto valid = db::validate_note_id(id); !valid) return valid;
    if (auto window = ctx.app.get_window(shell::floating_label(id))) {
        if (auto closed = window->close(); !closed) return fail(AppError::window(closed.error().message));
    }
    return {};
}

std::vector<std::string> get_floating_notes(CommandContext& ctx) { return shell::open_floating_note_ids(ctx.app); }

// The window changes first and the choice is stored after it, so a window that refuses leaves the
// stored value as it was.
AppResult<void> set_floating_on_top(CommandContext& ctx, host::Window& window, bool on_top) {
    auto note_id = shell::floating_note_id(window.label());
    if (!note_id) return fail(AppError::validation("Only floating notes can change this."));
    if (auto set = window.set_always_on_top(on_top); !set) return fail(AppError::window(set.error().message));
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    return db::set_floating_on_top(**conn, *note_id, on_top);
}

AppResult<bool> take_floating_handoff(CommandContext& ctx, const std::string& label) {
    auto session = ctx.vault.lock();
    if (!session) return fail(lock_poisoned_error(std::move(session).error()));
    // The hand-off is taken whether or not the vault is open, but the answer is true only if it is
    // unlocked at this moment too.
    bool had = (*session)->take_handoff(label);
    return had && (*session)->is_unlocked();
}

}  // namespace quillery::commands
