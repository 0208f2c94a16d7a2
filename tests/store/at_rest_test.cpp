// No note body may stand in clear in any of the database files.
#include <gtest/gtest.h>

#include <fstream>

#include "quillery/store/backup.hpp"
#include "quillery/store/crypto.hpp"
#include "quillery/store/database.hpp"
#include "quillery/store/housekeeping.hpp"
#include "quillery/store/notes_write.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/uuid.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

std::string file_bytes(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are on disk, so the search sees exactly what a reader of
    // the raw file would.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every body a test wrote, and every title (which are stored in clear, so
// finding them shows that the scan does see what was written).
struct Written {
    // Holds each version of a body, also those overwritten later, because old text can linger in
    // freed space or in the log.
    std::vector<std::string> bodies;
    std::vector<std::string> titles;
};

// Round, index and kind make each body unique, so a failure names the write it came from. The
// phrase shared by all of them lets one search catch a fragment when the full text is no longer in
// one piece.
std::string body_text(int round, int i, const char* what) {
    return "<p>Body secret " + std::to_string(round) + "-" + std::to_string(i) + " " + what +
           " needle-in-haystack caf\xC3\xA9</p>";
}

// Writes through the store's own routines: create, edit, lock, delete with
// undo, and import.
void write_notes(db::Connection& conn, Written& written, int round) {
    crypto::SecretKey data_key;
    // A fixed, repeatable key: the bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, which
    // still fits in a byte.
    for (std::size_t k = 0; k < data_key.size(); ++k) data_key.data()[k] = static_cast<std::uint8_t>(k * 7 + 1);
    for (int i = 0; i < 20; ++i) {
        std::string title = "Title-" + std::to_string(round) + "-" + std::to_string(i);
        std::string body = body_text(round, i, "created");
        auto note = db::create_note(conn, CreateNotePayload{title, body, std::string("blue")});
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes
        // on to its scan with the lists as far as they were filled.
        ASSERT_TRUE(note) << note.error().to_string();
        std::string edited = body_text(round, i, "edited");
        auto updated = db::update_note(conn, UpdateNotePayload{note->id, std::nullopt, edited, std::nullopt}, nullptr);
        ASSERT_TRUE(updated) << updated.error().to_string();
        // Locks notes 0, 4, 8, 12 and 16. The toggle seals the edited body again under the data
        // key, and the update after it writes a new body straight into a locked note, which is why
        // it needs the key and the first update does not.
        if (i % 4 == 0) {
            auto locked = db::toggle_note_lock(conn, note->id, data_key);
            ASSERT_TRUE(locked) << locked.error().to_string();
            std::string locked_body = body_text(round, i, "locked");
            auto relocked =
                db::update_note(conn, UpdateNotePayload{note->id, std::nullopt, locked_body, std::nullopt}, &data_key);
            ASSERT_TRUE(relocked) << relocked.error().to_string();
            written.bodies.push_back(locked_body);
        }
        // Deletes notes 1, 6, 11 and 16, so 16 is both locked and deleted. Their bodies stay in
        // the list: what is kept for the undo must not hold them in clear either.
        if (i % 5 == 1) {
            ASSERT_TRUE(db::delete_note_with_undo(conn, note->id));
        }
        written.bodies.push_back(body);
        written.bodies.push_back(edited);
        written.titles.push_back(title);
    }
    ExportData backup;
    backup.version = "1.0";
    backup.exported_at = timefmt::now_rfc3339();
    for (int i = 0; i < 5; ++i) {
        Note n;
        // Fresh ids can't clash with existing notes, so the merge has to count all five as
        // imported.
        n.id = uuid::new_v4();
        n.title = "Imported-" + std::to_string(round) + "-" + std::to_string(i);
        n.body = body_text(round, i, "imported");
        n.color = "green";
        n.created_at = n.updated_at = timefmt::now_rfc3339();
        backup.notes.push_back(n);
        written.bodies.push_back(n.body);
        written.titles.push_back(n.title);
    }
    // The backup text itself holds the bodies in clear; it is passed in memory and not written
    // beside the database, where it would not be scanned anyway.
    auto imported = db::import_notes(conn, write_export_data(backup), ImportMode::Merge, nullptr);
    ASSERT_TRUE(imported) << imported.error().to_string();
    EXPECT_EQ(imported->imported, 5u);
}

void expect_no_body_in_clear(const std::filesystem::path& db_path, const Written& written, bool expect_titles) {
    std::string all;
    // In write-ahead mode SQLite spreads its data over the main file, the log and the
    // shared-memory index. The last two may be gone after a close, so missing files are skipped.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path p = db_path.string() + suffix;
        if (std::filesystem::exists(p)) all += file_bytes(p);
    }
    for (const auto& body : written.bodies) EXPECT_EQ(all.find(body), std::string::npos) << body;
    EXPECT_EQ(all.find("needle-in-haystack"), std::string::npos);
    // The welcome notes' bodies are sealed too.
    EXPECT_EQ(all.find("Quillery lives on the edge of your screen."), std::string::npos);
    EXPECT_EQ(all.find("Review project roadmap"), std::string::npos);
    if (expect_titles) {
        // Titles of deleted notes are expected too, so the search covers the traces of deletion
        // and not just the live rows.
        for (const auto& title : written.titles) EXPECT_NE(all.find(title), std::string::npos) << title;
    }
}

// Scans at three moments: with round 1 in the log, with round 1 checkpointed and round 2 in the
// log, and after closing. Text that leaks at only one of these stages is still found.
TEST(AtRest, NoBodyStandsInClearInTheDatabaseFiles) {
    testing::IsolatedUser user;
    Written written;
    auto path = db::database_path();
    {
        // The inner block ends the database's life before the last scan. The lock is declared
        // after the state, so it is let go first, and the user's folders outlive both.
        auto state = DbState::open();
        ASSERT_TRUE(state) << state.error().to_string();
        auto locked = (*state)->lock();
        ASSERT_TRUE(locked);
        write_notes(**locked, written, 1);
        // While the connection is open the writes sit in the write-ahead log.
        ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
        EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
        expect_no_body_in_clear(path, written, true);
        // Copies the log into the main file and cuts it to zero length, so round 1 is now looked
        // for in the main file's pages.
        ASSERT_TRUE((**locked).execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        write_notes(**locked, written, 2);
        expect_no_body_in_clear(path, written, true);
    }
    // Closed: everything is checkpointed into the main file.
    expect_no_body_in_clear(path, written, true);
}

}  // namespace
}  // namespace quillery
