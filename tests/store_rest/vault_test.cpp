/*
 * Tests the stored vault record and the in-memory session that holds the data key. The record
 * tests save, load and remove the single row; removal must turn the locked bodies of both the
 * notes and the undo table plain, or change nothing. The session tests use no database and mostly
 * pass in made-up times, so idle limits are reached without waiting. A session is locked, unlocked
 * with no holds while idle time runs, or unlocked with holds and no idle time, and shape checks
 * the rules of each state as it names it.
 */
#include "quillery/store/vault.hpp"

#include <algorithm>
#include <functional>

#include "quillery/store/housekeeping.hpp"
#include "quillery/store/notes_read.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

class VaultRecord : public StoreTest {
protected:
    // The four byte fields get fill to fill + 3, so meta(1, ...) holds 1, 2, 3 and 4, and two
    // columns swapped on saving or loading would show.
    VaultMeta meta(std::uint8_t fill, std::string created, std::string updated) {
        return {db::Bytes(16, fill),     db::Bytes(60, fill + 1), db::Bytes(16, fill + 2),
                db::Bytes(60, fill + 3), std::move(created),      std::move(updated)};
    }
};

TEST_F(VaultRecord, SaveLoadAndExistence) {
    EXPECT_FALSE(*db::vault_exists(conn));
    EXPECT_FALSE(*db::load_vault_meta(conn));

    VaultMeta first = meta(1, "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00");
    ASSERT_TRUE(db::save_vault_meta(conn, first).ok());
    EXPECT_TRUE(*db::vault_exists(conn));
    EXPECT_EQ(**db::load_vault_meta(conn), first);

    // A later creation time is chosen on purpose: if saving again replaced it, the loaded record
    // would show 2030 and not 2024.
    VaultMeta second = meta(9, "2030-01-01T00:00:00+00:00", "2025-02-02T00:00:00+00:00");
    ASSERT_TRUE(db::save_vault_meta(conn, second).ok());
    VaultMeta expected = second;
    expected.created_at = first.created_at;  // the first creation time stays
    EXPECT_EQ(**db::load_vault_meta(conn), expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM vault_meta"), 1);
}

TEST_F(VaultRecord, LockedNotesCountOnlyInTheNotesTable) {
    Note n = create("t", "b");
    EXPECT_FALSE(*db::has_locked_notes(conn));
    ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
    EXPECT_TRUE(*db::has_locked_notes(conn));
    // The locked row now exists only in the undo table, where it no longer counts.
    ASSERT_TRUE(*db::delete_note_with_undo(conn, n.id));
    EXPECT_FALSE(*db::has_locked_notes(conn));
}

TEST_F(VaultRecord, RemovalWithoutLockedNotesDeletesTheRecord) {
    create("plain", "text");
    ASSERT_TRUE(db::save_vault_meta(conn, meta(1, "a", "b")).ok());
    // The result is the number of rows turned plain, so 0 is a success here and the record still
    // goes.
    EXPECT_EQ(*db::remove_vault(conn, key), 0u);
    EXPECT_FALSE(*db::vault_exists(conn));
}

TEST_F(VaultRecord, RemovalTurnsLockedRowsOfBothTablesPlain) {
    ASSERT_TRUE(db::save_vault_meta(conn, meta(1, "a", "b")).ok());
    Note a = create("a", "alpha");
    Note b = create("b", "beta");
    Note gone = create("gone", "in the undo table");
    Note plain = create("plain", "stays");
    // gone is locked before it is deleted, so its undo row is a locked one.
    for (const Note* n : {&a, &b, &gone}) ASSERT_TRUE(db::toggle_note_lock(conn, n->id, key).ok());
    exec("UPDATE notes SET body_enc = NULL WHERE id = '" + b.id + "'");
    ASSERT_TRUE(*db::delete_note_with_undo(conn, gone.id));
    RawRow plain_before = *raw(plain.id);

    auto removed = db::remove_vault(conn, key);
    ASSERT_TRUE(removed.ok()) << error_text(removed);
    // Counts a, b and the undo row of gone. b counts although its body is NULL, and the plain note
    // does not.
    EXPECT_EQ(*removed, 3u);
    EXPECT_FALSE(*db::vault_exists(conn));

    EXPECT_EQ(raw(a.id)->is_locked, 0);
    EXPECT_EQ(*crypto::decrypt_body(*raw(a.id)->body_enc), "alpha");
    EXPECT_EQ(raw(b.id)->body_enc, db::Bytes{});  // NULL becomes an empty blob
    EXPECT_EQ(raw(b.id)->is_locked, 0);
    RawRow undo = *raw(gone.id, "deleted_note_undo");
    EXPECT_EQ(undo.is_locked, 0);
    EXPECT_EQ(*crypto::decrypt_body(*undo.body_enc), "in the undo table");
    EXPECT_EQ(*raw(plain.id), plain_before);
    // Restoring and then reading without a key works only if the undo row itself was turned plain;
    // its old key went away with the vault record.
    ASSERT_TRUE(*db::restore_deleted_note(conn, gone.id));
    EXPECT_EQ((*db::get_note(conn, gone.id, nullptr))->body, "in the undo table");
}

TEST_F(VaultRecord, RemovalWithTheWrongKeyChangesNothing) {
    ASSERT_TRUE(db::save_vault_meta(conn, meta(1, "a", "b")).ok());
    Note a = create("a", "alpha");
    Note gone = create("gone", "beta");
    ASSERT_TRUE(db::toggle_note_lock(conn, a.id, key).ok());
    ASSERT_TRUE(db::toggle_note_lock(conn, gone.id, key).ok());
    ASSERT_TRUE(*db::delete_note_with_undo(conn, gone.id));
    RawRow a_before = *raw(a.id), undo_before = *raw(gone.id, "deleted_note_undo");

    // The notes were locked with key_of(7), so neither body opens with this one.
    auto r = db::remove_vault(conn, key_of(99));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::NoteDecryption);
    // Both rows are unreadable with this key, so naming a shows that the notes table is handled
    // before the undo table.
    EXPECT_EQ(r.error().decryption_id(), a.id);
    EXPECT_EQ(*raw(a.id), a_before);
    EXPECT_EQ(*raw(gone.id, "deleted_note_undo"), undo_before);
    EXPECT_TRUE(*db::vault_exists(conn));
    // A failed removal must also end its transaction, or later writes on this connection would
    // become part of it.
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(VaultRecord, ABadUndoRowRollsBackTheNotesAlreadyTurnedPlain) {
    ASSERT_TRUE(db::save_vault_meta(conn, meta(1, "a", "b")).ok());
    Note a = create("a", "alpha");
    ASSERT_TRUE(db::toggle_note_lock(conn, a.id, key).ok());
    RawRow a_before = *raw(a.id);
    std::string bad = uuid::new_v4();
    // There is no column list, so the values go in by table position: eleven of them, one more
    // than RawRow reads. The last marks the row as locked, and its three-byte body cannot be
    // opened.
    exec("INSERT INTO deleted_note_undo VALUES ('" + bad +
         "', 't', X'010203', 'blue', 'active', 0, 'c', 'u', NULL, 'd', 1)");

    // The key is right for a, which is turned plain first. The failure on the undo row must then
    // undo that change as well.
    auto r = db::remove_vault(conn, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(r.error().decryption_id(), bad);
    EXPECT_EQ(*raw(a.id), a_before);
    EXPECT_TRUE(*db::vault_exists(conn));
}

// ---- Session ----------------------------------------------------------------

using Clock = VaultSessionState::Clock;
using namespace std::chrono_literals;

// Looks at the storage itself, since data_key gives a null pointer once locked and would hide
// bytes left behind.
bool key_is_zero(const VaultSessionState& s) {
    auto bytes = s.key_storage().bytes();
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

enum class Shape { Locked, Waiting, Held };

// Names the state and checks what must hold in it. Locked means no holds, no handoffs, no idle
// time and zeroed key bytes; when unlocked, an idle time is present exactly when there are no
// holds.
Shape shape(const VaultSessionState& s) {
    if (!s.is_unlocked()) {
        EXPECT_TRUE(s.holds().empty());
        EXPECT_TRUE(s.handoffs().empty());
        EXPECT_FALSE(s.idle_since());
        EXPECT_TRUE(key_is_zero(s));
        return Shape::Locked;
    }
    EXPECT_NE(s.data_key(), nullptr);
    if (s.holds().empty()) {
        EXPECT_TRUE(s.idle_since());
        return Shape::Waiting;
    }
    EXPECT_FALSE(s.idle_since());
    return Shape::Held;
}

TEST(VaultSession, StateTable) {
    // The session only compares the times it is given, so any start will do.
    const Clock::time_point t0{};
    struct Step {
        const char* what;
        std::function<bool(VaultSessionState&)> act;
        bool result;
        Shape after;
    };
    // Returns a constant false so that it fits act; the result says nothing about the unlock.
    auto unlock = [&](VaultSessionState& s) {
        s.unlock(key_of(5), t0);
        return false;
    };
    // set_hold returns true only when the release locks the session: with main and settings held,
    // releasing settings gives false and releasing main gives true. Calls on a locked session
    // change nothing. With a limit of 10s, one nanosecond less keeps the session open and exactly
    // 10s locks it, while a hold prevents expiry even after 24 hours.
    const std::vector<std::vector<Step>> scripts = {
        {{"unlock", unlock, false, Shape::Waiting},
         {"hold main", [](auto& s) { return s.set_hold("main", true); }, false, Shape::Held},
         {"hold settings", [](auto& s) { return s.set_hold("settings", true); }, false, Shape::Held},
         {"unlock again", unlock, false, Shape::Held},
         {"release settings", [](auto& s) { return s.set_hold("settings", false); }, false, Shape::Held},
         {"release main", [](auto& s) { return s.set_hold("main", false); }, true, Shape::Locked}},
        {{"hold while locked", [](auto& s) { return s.set_hold("main", true); }, false, Shape::Locked},
         {"handoff while locked", [](auto& s) { return s.grant_handoff("note_x"); }, false, Shape::Locked},
         {"expire while locked", [&](auto& s) { return s.expire_if_idle(10s, t0 + 1h); }, false, Shape::Locked},
         {"release while locked", [](auto& s) { return s.set_hold("main", false); }, false, Shape::Locked},
         {"lock while locked",
          [](auto& s) {
              s.lock();
              return false;
          },
          false, Shape::Locked}},
        {{"unlock", unlock, false, Shape::Waiting},
         {"handoff", [](auto& s) { return s.grant_handoff("note_a"); }, true, Shape::Held},
         {"handoff again", [](auto& s) { return s.grant_handoff("note_a"); }, true, Shape::Held},
         {"never expires while held", [&](auto& s) { return s.expire_if_idle(10s, t0 + 24h); }, false, Shape::Held},
         {"lock",
          [](auto& s) {
              s.lock();
              return false;
          },
          false, Shape::Locked}},
        {{"unlock", unlock, false, Shape::Waiting},
         {"just before the limit", [&](auto& s) { return s.expire_if_idle(10s, t0 + 10s - 1ns); }, false,
          Shape::Waiting},
         {"exactly at the limit", [&](auto& s) { return s.expire_if_idle(10s, t0 + 10s); }, true, Shape::Locked}},
    };
    for (const auto& script : scripts) {
        // A new session for each script; within one, each step builds on the state the last one
        // left.
        VaultSessionState s;
        for (const Step& step : script) {
            EXPECT_EQ(step.act(s), step.result) << step.what;
            EXPECT_EQ(shape(s), step.after) << step.what;
        }
    }
}

TEST(VaultSession, UnlockStartsTheIdleTimeOnlyWithoutHolds) {
    VaultSessionState s;
    const Clock::time_point t0 = Clock::now();
    s.unlock(key_of(1), t0);
    EXPECT_EQ(s.idle_since(), t0);
    EXPECT_TRUE(s.data_key()->equals(key_of(1)));
    s.set_hold("main", true);
    s.set_hold("all_notes", true);
    // Unlocking again replaces the key but keeps both holds, and must not start the idle time
    // while they are there.
    s.unlock(key_of(2), t0 + 5s);
    EXPECT_FALSE(s.idle_since());
    EXPECT_EQ(s.holds().size(), 2u);
    EXPECT_TRUE(s.data_key()->equals(key_of(2)));
}

TEST(VaultSession, ReleasingALabelThatHoldsNothingOnlyDropsItsHandoff) {
    const Clock::time_point t0{};
    VaultSessionState s;
    s.unlock(key_of(1), t0);
    // note_x holds nothing, so this is not the release of a last hold and must not lock the
    // session, nor restart its idle time.
    EXPECT_FALSE(s.set_hold("note_x", false));
    EXPECT_EQ(s.idle_since(), t0);  // neither cleared nor restarted
    EXPECT_TRUE(s.is_unlocked());

    // Granting a handoff also adds a hold for the label, so the session cannot expire before the
    // handoff is taken.
    ASSERT_TRUE(s.grant_handoff("note_a"));
    EXPECT_EQ(s.handoffs().count("note_a"), 1u);
    EXPECT_EQ(s.holds().count("note_a"), 1u);
    // A handoff can be taken once; the second try gives false.
    EXPECT_TRUE(s.take_handoff("note_a"));
    EXPECT_FALSE(s.take_handoff("note_a"));
    EXPECT_EQ(s.holds().count("note_a"), 1u);  // the hold stays

    ASSERT_TRUE(s.grant_handoff("note_b"));
    // note_a and main still hold after the next release, so dropping note_b removes its handoff
    // without locking.
    s.set_hold("main", true);
    EXPECT_FALSE(s.set_hold("note_b", false));
    EXPECT_EQ(s.handoffs().count("note_b"), 0u);
    EXPECT_TRUE(s.is_unlocked());
}

TEST(VaultSession, EveryLockZeroesTheKeyBytes) {
    const Clock::time_point t0{};
    // The three ways to lock: directly, by idling 11s against a limit of 10s, and by releasing the
    // last hold.
    std::vector<std::function<bool(VaultSessionState&)>> locks = {
        [](auto& s) {
            s.lock();
            return true;
        },
        [&](auto& s) { return s.expire_if_idle(10s, t0 + 11s); },
        [](auto& s) {
            s.set_hold("main", true);
            return s.set_hold("main", false);
        },
    };
    for (auto& lock : locks) {
        VaultSessionState s;
        s.unlock(key_of(0xAB), t0);
        // Makes sure the later check means something: the bytes are non-zero before the lock.
        ASSERT_FALSE(key_is_zero(s));
        EXPECT_TRUE(lock(s));
        EXPECT_FALSE(s.is_unlocked());
        EXPECT_EQ(s.data_key(), nullptr);
        EXPECT_TRUE(key_is_zero(s));
    }
}

}  // namespace
}  // namespace quillery::test
