/*
 * Carries out the note commands: each takes the database lock, calls the store, records the time
 * spent and, after a change, emits events so that pages can refresh. Reads go through
 * resolve_note_access, which decides whether sealed notes can be opened with a copy of the data
 * key and whether content must be blanked. The database lock is taken before the vault lock, and
 * the vault lock is held only while the key is copied. Changes by id share change_by_id, which
 * also closes the note's window where asked.
 */
#include "quillery/commands/notes.hpp"

#include "common.hpp"
#include "quillery/commands/events.hpp"
#include "quillery/store/notes_read.hpp"
#include "quillery/store/settings.hpp"
#include "quillery/store/vault.hpp"

namespace quillery::commands {

namespace {

using detail::change_by_id;
using detail::Clock;
using detail::copy_data_key;
using detail::record_since;

// The clock starts before the lock, so the recorded time includes waiting for other commands.
AppResult<std::vector<Note>> list_with_access(CommandContext& ctx, std::optional<std::string_view> filter) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto access = resolve_note_access(**conn, ctx.vault);
    if (!access) return fail(std::move(access).error());
    auto notes = db::list_notes(**conn, filter, access->key());
    // Pages keep their lists, so listings come seldom: what the store kept
    // for the next one would only hold every note once more.
    db::release_listing_memory(**conn);
    // Blanking happens on the finished list, so the pages still learn which notes exist, just not
    // what they say.
    if (notes && access->hide_content) blank_content(*notes);
    record_since(ctx, OpKind::NoteLoad, start);
    return notes;
}

}  // namespace

// The caller must hold the database lock behind conn. Content is hidden only when no data key is
// at hand, the dock lock is on and a vault exists: with the vault locked and the dock lock on, an
// existing vault sets hide_content, while a missing one leaves it alone.
AppResult<NoteAccess> resolve_note_access(db::Connection& conn, VaultState& vault) {
    NoteAccess access;
    auto key = copy_data_key(vault);
    if (!key) return fail(std::move(key).error());
    access.data_key = std::move(*key);
    // An unlocked vault settles the matter, so neither the settings nor the vault table is read.
    if (access.data_key) return access;
    if (!db::load_app_settings(conn).dock_lock_enabled) return access;
    auto exists = db::vault_exists(conn);
    if (!exists) return fail(std::move(exists).error());
    access.hide_content = *exists;
    return access;
}

void close_note_window(host::App& app, const std::string& id) {
    // Posted, never run inside the call: the window's close handling takes
    // DbState, which the calling command still holds.
    if (!app.get_window("note_" + id)) return;
    // The window is looked up again when the task runs, since it may have closed in between. The
    // label is captured by value because the caller's id may be gone by then.
    app.post([&app, label = "note_" + id] {
        if (auto window = app.get_window(label)) (void)window->close();
    });
}

void blank_content(std::vector<Note>& notes) {
    for (auto& note : notes) {
        note.title.clear();
        note.body.clear();
    }
}

// The note is returned and also sent whole in kNoteCreated; kNotesChanged follows for pages that
// only reload their lists.
AppResult<Note> create_note(CommandContext& ctx, const CreateNotePayload& payload) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    CreateNotePayload effective = payload;
    // A missing color and an empty one both fall back to the default from the settings, which is
    // read under the same lock as the insert.
    if (!effective.color || effective.color->empty()) effective.color = db::load_app_settings(**conn).default_color;
    auto note = db::create_note(**conn, effective);
    if (!note) return note;
    record_since(ctx, OpKind::NoteWrite, start);
    std::string json = note_to_compact_json(*note);
    events::emit(ctx.app, events::kNoteCreated, json);
    events::emit(ctx.app, events::kNotesChanged);
    return note;
}

AppResult<Note> update_note(CommandContext& ctx, const UpdateNotePayload& payload) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto key = copy_data_key(ctx.vault);
    if (!key) return fail(std::move(key).error());
    // The pointer refers into key, which lives until the end of the function, and is null while
    // the vault is locked.
    const crypto::SecretKey* data_key = *key ? &**key : nullptr;
    auto note = db::update_note(**conn, payload, data_key);
    if (!note) return note;
    record_since(ctx, OpKind::NoteWrite, start);
    // While the dock lock hides content, the note goes out as the listings
    // show it: without title and body.
    if (!data_key && db::load_app_settings(**conn).dock_lock_enabled) {
        auto exists = db::vault_exists(**conn);
        // A failed check counts as an existing vault, so in doubt the content stays hidden. Only
        // the returned copy is blanked; the stored note keeps its text.
        if (!exists || *exists) {
            note->title.clear();
            note->body.clear();
        }
    }
    // The payload is written after the blanking, so the event shows no more than the reply does.
    events::emit(ctx.app, events::kNoteUpdated, note_to_compact_json(*note));
    return note;
}

// A store error returns before anything is announced. Otherwise the window's close is posted, then
// kNoteDeleted goes out with the id, followed by kNotesChanged.
AppResult<bool> delete_note(CommandContext& ctx, const std::string& id) {
    return change_by_id(
        ctx, id, [](db::Connection& c, const std::string& i) { return db::delete_note(c, i); }, events::kNoteDeleted,
        true);
}

AppResult<bool> archive_note(CommandContext& ctx, const std::string& id) {
    return change_by_id(
        ctx, id, [](db::Connection& c, const std::string& i) { return db::archive_note(c, i); }, events::kNoteArchived,
        true);
}

// The last argument is false because bringing a note back gives no reason to close a window.
AppResult<bool> restore_note(CommandContext& ctx, const std::string& id) {
    return change_by_id(
        ctx, id, [](db::Connection& c, const std::string& i) { return db::restore_note(c, i); }, events::kNoteRestored,
        false);
}

// The event is emitted only after the store accepted the new order; on an error the pages keep
// what they show.
AppResult<void> reorder_notes(CommandContext& ctx, const std::vector<std::string>& ids) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto done = db::reorder_notes(**conn, ids);
    if (!done) return done;
    record_since(ctx, OpKind::NoteWrite, start);
    events::emit(ctx.app, events::kNotesChanged);
    return done;
}

// The view points into the caller's string, which outlives the call; no filter is passed on as
// none.
AppResult<std::vector<Note>> get_all_notes(CommandContext& ctx, const std::optional<std::string>& filter) {
    return list_with_access(ctx, filter ? std::optional<std::string_view>(*filter) : std::nullopt);
}

AppResult<std::vector<Note>> get_active_notes(CommandContext& ctx) {
    return list_with_access(ctx, std::string_view("active"));
}

AppResult<std::vector<Note>> search_notes(CommandContext& ctx, const std::string& query) {
    auto start = Clock::now();
    auto conn = ctx.db.lock();
    if (!conn) return fail(lock_poisoned_error(std::move(conn).error()));
    auto access = resolve_note_access(**conn, ctx.vault);
    if (!access) return fail(std::move(access).error());
    // With hidden content the search never reaches the store and gives an empty list, since even a
    // match would tell something about the text. It is still timed as a search.
    AppResult<std::vector<Note>> found = std::vector<Note>{};
    if (!access->hide_content) {
        found = db::search_notes(**conn, query, access->key());
        db::release_listing_memory(**conn);
    }
    record_since(ctx, OpKind::Search, start);
    return found;
}

}  // namespace quillery::commands
