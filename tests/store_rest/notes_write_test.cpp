/*
 * Runs the id and field checks alone, then the calls that write notes against a real database. The
 * check tests need no fixture; the others run on StoreTest, which opens a new database for each
 * test. The usual path is to make a note with create, plant an odd state with exec where one is
 * needed, run the call under test, and compare its returned Note with the row that raw reads back.
 * A refused call is shown to have written nothing by comparing whole RawRow values taken before
 * and after it, so a changed updated_at would show too.
 */
#include "quillery/store/notes_write.hpp"

#include <limits>

#include "quillery/store/floating.hpp"
#include "quillery/store/notes_read.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

// ---- Checks -----------------------------------------------------------------

TEST(ValidateNoteId, AcceptsTheUsualUuidFormsInEitherCase) {
    // Hyphens, braces and the urn prefix are optional, and hex digits may be in either case.
    // Passing this check does not mean the id will be found: lookups compare the text as stored.
    for (const char* id : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        EXPECT_TRUE(db::validate_note_id(id).ok()) << id;
    }
}

// The near misses are one digit short, one digit long, a leading space (nothing is trimmed), the
// letter g, which is not a hex digit, and an upper-case URN prefix, which must be lower case
// although the digits need not be. The message is the same for each and does not echo the id.
TEST(ValidateNoteId, RefusesAnythingElse) {
    for (const char* id : {"", "note-1", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                           " 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g",
                           "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        auto r = db::validate_note_id(id);
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error().to_string(), "Invalid input: note ID must be a UUID") << id;
    }
}

// n counts copies of s, not bytes, so 100000 copies of a two-byte character give 200000 bytes.
// With n at 0 the result is empty.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ValidateNoteFields, CountsScalarValuesAndChecksTitleBodyColourInOrder) {
    struct Case {
        std::string title, body, color, error;
    };
    // One code point in four UTF-8 bytes: 500 copies make 2000 bytes, so the title at the limit
    // passes only if characters are counted and not bytes.
    const std::string emoji = "\xF0\x9F\x93\x8C";
    // An empty error means the fields are accepted. Rows with several faults pin the order of the
    // checks: with a title of 501, a body of 100001 and a bad colour, only the title is reported;
    // shorten the title and the body is reported. Colours must match exactly, so case and leading
    // spaces matter, and an empty colour is refused here even though create_note accepts one that
    // is left out.
    const Case cases[] = {
        {repeat(emoji, 500), "", "yellow", ""},
        {repeat(emoji, 501), "", "yellow", "Invalid input: title must not exceed 500 characters"},
        {"", repeat("\xC3\xA9", 100000), "purple", ""},
        {"", repeat("a", 100001), "pink", "Invalid input: body must not exceed 100000 characters"},
        {repeat("a", 501), repeat("a", 100001), "nope", "Invalid input: title must not exceed 500 characters"},
        {"", repeat("a", 100001), "nope", "Invalid input: body must not exceed 100000 characters"},
        {"", "", "Yellow", "Invalid input: unsupported note color: Yellow"},
        {"", "", " yellow", "Invalid input: unsupported note color:  yellow"},
        {"", "", "", "Invalid input: unsupported note color: "},
        // Text that is not UTF-8 is refused before anything is counted.
        {"ab\xFF", "", "yellow",
         "Invalid input: title is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"", "caf\xC3", "nope", "Invalid input: body is not valid UTF-8: incomplete utf-8 byte sequence from index 3"},
    };
    for (const Case& c : cases) {
        auto r = db::validate_note_fields(c.title, c.body, c.color);
        // Success becomes an empty string, so one comparison covers both accepted and refused
        // rows.
        EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.color;
    }
    // Ties the check to the shared colour list: a colour in that list which the check refuses
    // fails here.
    for (auto color : kNoteColors) EXPECT_TRUE(db::validate_note_fields("", "", color).ok());
}

// ---- Create -----------------------------------------------------------------

class NoteWrites : public StoreTest {};

TEST_F(NoteWrites, CreateWithNoFieldsGivesAnEmptyYellowActiveNote) {
    auto n = db::create_note(conn, {});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->title, "");
    EXPECT_EQ(n->body, "");
    EXPECT_EQ(n->color, "yellow");
    EXPECT_EQ(n->state, NoteState::Active);
    EXPECT_FALSE(n->is_locked);
    EXPECT_FALSE(n->archived_at);
    // A new note must carry one time in both fields; two clock readings could differ.
    EXPECT_EQ(n->created_at, n->updated_at);
    EXPECT_TRUE(uuid::parse(n->id));
    // The row is read as well as the returned note, because the returned body is empty text
    // whether the column holds NULL or an empty blob.
    auto stored = raw(n->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body_enc, db::Bytes{});  // empty blob, not NULL
    EXPECT_EQ(stored->is_locked, 0);
}

TEST_F(NoteWrites, CreateStoresTheBodySealedAndReturnsItAsSent) {
    // The outer spaces in title and body are there to show that neither is trimmed on the way in
    // or out.
    Note n = create("  Title  ", " <p>Body</p> ", "green");
    EXPECT_EQ(n.title, "  Title  ");
    auto stored = raw(n.id);
    ASSERT_TRUE(stored && stored->body_enc);
    EXPECT_EQ(*crypto::decrypt_body(*stored->body_enc), " <p>Body</p> ");
    auto read = db::get_note(conn, n.id, nullptr);
    // The note returned by create must equal the one a later read builds from the row, field by
    // field.
    EXPECT_EQ(**read, n);
}

TEST_F(NoteWrites, CreateRefusesBadFieldsBeforeWriting) {
    auto r = db::create_note(conn, {std::nullopt, std::nullopt, std::string("red")});
    EXPECT_EQ(error_text(r), "Invalid input: unsupported note color: red");
    // These three bytes would encode the surrogate U+D800, which UTF-8 forbids, so decoding
    // already fails at index 0. The title is fine, which shows that a good first field does not
    // get written ahead of a bad second one.
    auto bad_text = db::create_note(conn, {std::string("ok"), std::string("\xED\xA0\x80"), std::nullopt});
    EXPECT_EQ(error_text(bad_text),
              "Invalid input: body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
}

TEST_F(NoteWrites, NewNotesSortBeforeEveryActiveNote) {
    struct Case {
        std::vector<std::int64_t> active, archived;
        std::int64_t expected;
    };
    // Subtracting 1 from this value would overflow a signed integer, which is undefined behaviour.
    // The new note therefore takes the same value and ties with the planted one.
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    // The expected order is one below the smallest active one but not above 0, and -1 when nothing
    // is active. So {3, 7} gives min(3 - 1, 0) = 0, {-5, 4} gives -6, and an archived -50 has no
    // effect.
    const Case cases[] = {
        {{}, {}, -1},
        {{0, 1, 2}, {}, -1},
        {{3, 7}, {}, 0},
        {{1}, {}, 0},
        {{-5, 4}, {}, -6},
        {{}, {-50}, -1},
        {{lowest}, {}, lowest},  // a backup may carry the lowest value: saturate
        {{lowest + 1}, {}, lowest},
    };
    for (const Case& c : cases) {
        // Rows left by the case before would change the smallest order, so each case starts with
        // an empty table.
        exec("DELETE FROM notes");
        for (auto s : c.active) insert(row("a", "", s));
        for (auto s : c.archived) {
            // Planted through insert because create would choose the sort order itself and make
            // the note active.
            RawRow r = row("b", "", s);
            r.state = "archived";
            r.archived_at = r.updated_at;
            insert(r);
        }
        EXPECT_EQ(create("new").sort_order, c.expected) << c.active.size();
    }
}

TEST_F(NoteWrites, SuccessiveNotesStepDown) {
    EXPECT_EQ(create("a").sort_order, -1);
    EXPECT_EQ(create("b").sort_order, -2);
    Note c = create("c");
    EXPECT_EQ(c.sort_order, -3);
    // The returned order must also be the stored one, or the next create would compute from
    // another number.
    EXPECT_EQ(raw(c.id)->sort_order, -3);
}

// ---- Update -----------------------------------------------------------------

TEST_F(NoteWrites, UpdateKeepsWhatThePayloadLeavesOut) {
    Note n = create("Title", "Body", "pink");
    // The payload is id, title, body, colour. nullopt means keep the stored value, so only the
    // colour changes here.
    auto u = db::update_note(conn, {n.id, std::nullopt, std::nullopt, std::string("blue")}, nullptr);
    ASSERT_TRUE(u.ok()) << error_text(u);
    EXPECT_EQ(u->title, "Title");
    EXPECT_EQ(u->body, "Body");
    EXPECT_EQ(u->color, "blue");
    EXPECT_EQ(u->created_at, n.created_at);
    EXPECT_EQ(u->sort_order, n.sort_order);
    EXPECT_EQ(**db::get_note(conn, n.id, nullptr), *u);

    // An empty string is a value and not an omission: it clears the field, and the cleared body is
    // stored as an empty blob, as it is for a new note.
    auto emptied = db::update_note(conn, {n.id, std::string(""), std::string(""), std::nullopt}, nullptr);
    ASSERT_TRUE(emptied.ok());
    EXPECT_EQ(emptied->title, "");
    EXPECT_EQ(emptied->body, "");
    EXPECT_EQ(raw(n.id)->body_enc, db::Bytes{});
}

// An upper-case id passes validation but matches no row, since the stored ids are lower case.
// update_note reports that as not found, while archive_note returns a successful false.
TEST_F(NoteWrites, UpdateFindsOnlyTheStoredIdForm) {
    Note n = create("x");
    std::string upper = n.id;
    // std::toupper is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_text(db::update_note(conn, {upper, std::string("y"), {}, {}}, nullptr)),
              "Note not found with ID: " + upper);
    EXPECT_EQ(error_text(db::update_note(conn, {"nope", std::string("y"), {}, {}}, nullptr)),
              "Invalid input: note ID must be a UUID");
    EXPECT_EQ(*db::archive_note(conn, upper), false);
    EXPECT_EQ(raw(n.id)->title, "x");
}

TEST_F(NoteWrites, UpdateFailuresWriteNothing) {
    Note n = create("Title", "Body", "pink");
    RawRow before = *raw(n.id);
    // The title is valid and the body is one character too long; the new title must not be stored
    // on its own.
    EXPECT_EQ(error_text(db::update_note(conn, {n.id, std::string("New"), repeat("a", 100001), {}}, nullptr)),
              "Invalid input: body must not exceed 100000 characters");
    EXPECT_EQ(error_text(db::update_note(conn, {n.id, std::string("New"), {}, std::string("Blue")}, nullptr)),
              "Invalid input: unsupported note color: Blue");
    // An overlong encoding of the slash, which UTF-8 forbids, so the error points at index 0.
    EXPECT_EQ(error_text(db::update_note(conn, {n.id, std::string("\xC0\xAF"), {}, {}}, nullptr)),
              "Invalid input: title is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(*raw(n.id), before);
    // Nothing that was refused can break a later listing.
    EXPECT_TRUE(db::list_notes(conn, std::nullopt, nullptr).ok());
}

TEST_F(NoteWrites, UpdateOfABodyThatCannotBeOpenedFailsAndWritesNothing) {
    Note n = create("Title", "Body");
    // Five planted bytes that do not open as a sealed body.
    exec("UPDATE notes SET body_enc = X'0102030405' WHERE id = '" + n.id + "'");
    RawRow before = *raw(n.id);
    // Only the title is sent, yet the call fails: the stored body is opened even when the payload
    // leaves it out. Writing the title first would leave a changed row behind an error.
    auto r = db::update_note(conn, {n.id, std::string("New"), {}, {}}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(r.error().decryption_id(), n.id);
    EXPECT_EQ(*raw(n.id), before);
}

TEST_F(NoteWrites, LockedNoteWithoutTheKeyKeepsItsSealedBody) {
    Note n = create("Secret", "hidden text");
    ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
    RawRow locked = *raw(n.id);

    // Without the key the new text cannot be sealed as a locked body, so the update is refused
    // rather than stored under the plain seal.
    auto body = db::update_note(conn, {n.id, {}, std::string("new"), {}}, nullptr);
    EXPECT_EQ(error_text(body), "Your locked notes are hidden. Enter your PIN first.");
    EXPECT_EQ(*raw(n.id), locked);

    auto colour = db::update_note(conn, {n.id, std::string("Renamed"), {}, std::string("orange")}, nullptr);
    ASSERT_TRUE(colour.ok()) << error_text(colour);
    // The empty body here means hidden, not empty. Callers have to look at is_locked to tell the
    // two apart, and must not send this text back as the new body.
    EXPECT_EQ(colour->body, "");
    EXPECT_TRUE(colour->is_locked);
    RawRow after = *raw(n.id);
    // Compared byte for byte: the blob is carried over untouched, so the empty text in the
    // returned note never reaches the row.
    EXPECT_EQ(after.body_enc, locked.body_enc);
    EXPECT_EQ(after.title, "Renamed");
    EXPECT_EQ(after.color, "orange");

    auto with_key = db::update_note(conn, {n.id, {}, std::string("changed"), {}}, &key);
    ASSERT_TRUE(with_key.ok());
    // Opened with the locked-body call to show that an update with the key keeps the note under
    // that key.
    EXPECT_EQ(*crypto::decrypt_locked_body(key, *raw(n.id)->body_enc), "changed");
    EXPECT_EQ((*db::get_note(conn, n.id, &key))->body, "changed");
}

TEST_F(NoteWrites, NullBodyOfAPlainNoteBecomesAnEmptyBlob) {
    Note n = create("t", "b");
    exec("UPDATE notes SET body_enc = NULL WHERE id = '" + n.id + "'");
    // A title-only update also tidies the body column: NULL in a plain note is read as empty text
    // and written back as an empty blob.
    auto u = db::update_note(conn, {n.id, std::string("t2"), {}, {}}, nullptr);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->body, "");
    EXPECT_EQ(raw(n.id)->body_enc, db::Bytes{});
}

TEST_F(NoteWrites, NullBodyOfALockedNoteStaysNullSoEveryReadStillWorks) {
    Note n = create("t", "b");
    Note other = create("other", "visible");
    exec("UPDATE notes SET body_enc = NULL, is_locked = 1 WHERE id = '" + n.id + "'");
    // Both runs rename the same note, first without the key and then with it; neither may turn the
    // NULL into a blob, unlike the plain note in the test above.
    for (const crypto::SecretKey* k : std::vector<const crypto::SecretKey*>{nullptr, &key}) {
        auto u = db::update_note(conn, {n.id, std::string("renamed"), {}, {}}, k);
        ASSERT_TRUE(u.ok()) << error_text(u);
        EXPECT_EQ(u->body, "");
        EXPECT_FALSE(raw(n.id)->body_enc.has_value());
        // Listing with the key has to open locked bodies, so a single row that could not be opened
        // would fail the whole list and not just that note.
        auto all = db::list_notes(conn, std::nullopt, &key);
        ASSERT_TRUE(all.ok()) << error_text(all);
        EXPECT_EQ(all->size(), 2u);
        EXPECT_TRUE(db::search_notes(conn, "visible", &key).ok());
    }
    (void)other;
}

TEST_F(NoteWrites, EmptyBlobOfALockedNoteOpensAsEmptyText) {
    // Older versions could leave this behind; it must not break every read.
    Note n = create("t", "b");
    exec("UPDATE notes SET body_enc = X'', is_locked = 1 WHERE id = '" + n.id + "'");
    auto read = db::get_note(conn, n.id, &key);
    ASSERT_TRUE(read.ok()) << error_text(read);
    EXPECT_EQ((*read)->body, "");
    EXPECT_TRUE(db::list_notes(conn, std::nullopt, &key).ok());
    // Here the title changes while the body is an empty blob on a locked row; the toggle after it
    // must still be able to open whatever this update left.
    auto u = db::update_note(conn, {n.id, std::string("x"), {}, {}}, &key);
    ASSERT_TRUE(u.ok()) << error_text(u);
    auto plain = db::toggle_note_lock(conn, n.id, key);
    ASSERT_TRUE(plain.ok()) << error_text(plain);
    EXPECT_EQ(plain->body, "");
    EXPECT_FALSE(plain->is_locked);
}

// ---- Archive, restore, delete ----------------------------------------------

TEST_F(NoteWrites, ArchiveAndRestore) {
    Note n = create("t");
    ASSERT_TRUE(*db::archive_note(conn, n.id));
    RawRow archived = *raw(n.id);
    EXPECT_EQ(archived.state, "archived");
    ASSERT_TRUE(archived.archived_at);
    // One time is used for both columns, so archiving also counts as an update.
    EXPECT_EQ(*archived.archived_at, archived.updated_at);

    // An old time is planted so that the second archive shows a change without waiting for the
    // clock to move.
    exec("UPDATE notes SET archived_at = '2000-01-01T00:00:00+00:00' WHERE id = '" + n.id + "'");
    ASSERT_TRUE(*db::archive_note(conn, n.id));  // archived again: the time moves
    EXPECT_NE(*raw(n.id)->archived_at, "2000-01-01T00:00:00+00:00");

    // Restoring keeps the stored order. It does not put the note first as create would, which is
    // why a recognisable 42 is planted.
    exec("UPDATE notes SET sort_order = 42 WHERE id = '" + n.id + "'");
    ASSERT_TRUE(*db::restore_note(conn, n.id));
    RawRow restored = *raw(n.id);
    EXPECT_EQ(restored.state, "active");
    EXPECT_FALSE(restored.archived_at);
    EXPECT_EQ(restored.sort_order, 42);

    // A well-formed id without a row gives false; a malformed one, as in the last check, gives an
    // error.
    std::string missing = uuid::new_v4();
    EXPECT_FALSE(*db::archive_note(conn, missing));
    EXPECT_FALSE(*db::restore_note(conn, missing));
    EXPECT_EQ(error_text(db::restore_note(conn, "x")), "Invalid input: note ID must be a UUID");
}

TEST_F(NoteWrites, DeleteTakesTheFloatingRecordAlong) {
    Note n = create("t");
    ASSERT_TRUE(db::upsert_floating_note(conn, n.id, 1, 2, 3, 4).ok());
    // This id has a floating record but no note.
    std::string orphan = uuid::new_v4();
    ASSERT_TRUE(db::upsert_floating_note(conn, orphan, 1, 2, 3, 4).ok());

    EXPECT_TRUE(*db::delete_note(conn, n.id));
    EXPECT_FALSE(raw(n.id));
    EXPECT_FALSE(*db::get_floating_note(conn, n.id));

    // The result says whether a note was deleted, so it is false here, yet the stray floating
    // record is still removed.
    EXPECT_FALSE(*db::delete_note(conn, orphan));
    EXPECT_FALSE(*db::get_floating_note(conn, orphan));
    // This delete keeps no copy for undo; delete_note_with_undo is the call that does.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deleted_note_undo"), 0);
}

// ---- Reorder ----------------------------------------------------------------

TEST_F(NoteWrites, ReorderNumbersTheListedNotesByPosition) {
    Note a = create("a"), b = create("b"), c = create("c"), d = create("d");
    ASSERT_TRUE(*db::archive_note(conn, c.id));
    std::string missing = uuid::new_v4();
    // Positions count from 0 over the list as given: c is 0, the unknown id uses up 1, a is 2 and
    // b is 3. Archived notes such as c are numbered like active ones.
    ASSERT_TRUE(db::reorder_notes(conn, {c.id, missing, a.id, b.id}).ok());
    EXPECT_EQ(raw(c.id)->sort_order, 0);
    EXPECT_EQ(raw(a.id)->sort_order, 2);  // the missing id leaves a gap
    EXPECT_EQ(raw(b.id)->sort_order, 3);
    EXPECT_EQ(raw(d.id)->sort_order, d.sort_order);  // not listed: unchanged
    EXPECT_TRUE(db::reorder_notes(conn, {}).ok());
}

TEST_F(NoteWrites, ReorderRefusesBadOrRepeatedIdsBeforeWriting) {
    Note a = create("a"), b = create("b");
    struct Case {
        std::vector<std::string> ids;
        std::string error;
    };
    // Ids are checked from left to right and the first fault wins: {a, a, bad} stops at the second
    // a, {bad, a, a} at the first entry. In {b, bad} the good id comes first, so numbering while
    // checking would already have moved b.
    const Case cases[] = {
        {{a.id, b.id, a.id}, "Invalid input: note IDs must not repeat when reordering"},
        {{b.id, "bad"}, "Invalid input: note ID must be a UUID"},
        {{a.id, a.id, "bad"}, "Invalid input: note IDs must not repeat when reordering"},
        {{"bad", a.id, a.id}, "Invalid input: note ID must be a UUID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(db::reorder_notes(conn, c.ids)), c.error);
        EXPECT_EQ(raw(a.id)->sort_order, a.sort_order);
        EXPECT_EQ(raw(b.id)->sort_order, b.sort_order);
    }
    // Ids that differ in case are different texts.
    std::string upper = a.id;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The repeat check compares text, so both ids pass; the upper-case one matches no row and
    // merely takes up a position.
    EXPECT_TRUE(db::reorder_notes(conn, {a.id, upper}).ok());
}

// ---- Lock toggling ----------------------------------------------------------

TEST_F(NoteWrites, ToggleTwiceReturnsToThePlainSealWithTheSameText) {
    for (const std::string body : {"<p>text</p>", ""}) {
        Note n = create("t", body);
        auto locked = db::toggle_note_lock(conn, n.id, key);
        ASSERT_TRUE(locked.ok()) << error_text(locked);
        EXPECT_TRUE(locked->is_locked);
        EXPECT_EQ(locked->body, body);
        RawRow stored = *raw(n.id);
        EXPECT_EQ(stored.is_locked, 1);
        ASSERT_TRUE(stored.body_enc);
        // Empty text still gives a non-empty blob once locked, whereas a plain empty body is
        // stored as an empty blob.
        EXPECT_FALSE(stored.body_enc->empty());
        EXPECT_EQ(*crypto::decrypt_locked_body(key, *stored.body_enc), body);

        auto plain = db::toggle_note_lock(conn, n.id, key);
        ASSERT_TRUE(plain.ok());
        EXPECT_FALSE(plain->is_locked);
        EXPECT_EQ(plain->body, body);
        EXPECT_EQ(raw(n.id)->is_locked, 0);
        EXPECT_EQ(*crypto::decrypt_body(*raw(n.id)->body_enc), body);
    }
}

TEST_F(NoteWrites, ToggleWithTheWrongKeyWritesNothing) {
    Note n = create("t", "body");
    ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
    RawRow before = *raw(n.id);
    // The fixture locks with key_of(7). The body has to open under the given key before the row is
    // touched, otherwise the text would be lost.
    auto r = db::toggle_note_lock(conn, n.id, key_of(9));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), AppError::Kind::NoteDecryption);
    EXPECT_EQ(*raw(n.id), before);
    std::string missing = uuid::new_v4();
    EXPECT_EQ(error_text(db::toggle_note_lock(conn, missing, key)), "Note not found with ID: " + missing);
}

}  // namespace
}  // namespace quillery::test
