/*
 * Tests the backup format from text to table: writing and reading the JSON file, the limits that
 * let the parser skip what it does not need, and export and import against a database. The reader
 * tests compare read_export_data with pinned messages and with a plain reader of the full tree,
 * which must agree on every text tried. The Import tests build backups with note_json() and
 * backup_of(), run them through import_notes and inspect the rows. Shape errors come from the
 * reader; version, size, count and field rules are checked by the import, which must refuse a bad
 * backup without changing the table.
 */
#include "quillery/store/backup.hpp"

#include <nlohmann/json.hpp>

#include "quillery/store/notes_read.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/vault.hpp"
#include "store_fixture.hpp"

namespace quillery::test {
namespace {

using nlohmann::ordered_json;

// Gives a valid active, unlocked note, so a test changes only the field it is about. Other tests
// rely on these values: the sort order of -3 decides where a note created after an import lands.
Note sample(std::string id, std::string title) {
    Note n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.body = "<p>body</p>";
    n.color = "green";
    n.state = NoteState::Active;
    n.sort_order = -3;
    n.created_at = "2024-01-02T03:04:05+00:00";
    n.updated_at = "2024-01-02T03:04:05.500+00:00";
    return n;
}

TEST(BackupLayout, WritesTheFileByteForByte) {
    // The quotes and the line break in the title show that the writer escapes them.
    Note a = sample("11111111-1111-4111-8111-111111111111", "Say \"hi\"\n");
    Note b = sample("22222222-2222-4222-8222-222222222222", "Two");
    b.state = NoteState::Archived;
    b.archived_at = "2024-02-02T00:00:00+00:00";
    b.is_locked = true;
    b.sort_order = 7;
    ExportData data{"1.0", "2024-03-03T10:00:00.123+00:00", {a, b}};
    // Pins key order, two-space indentation, an explicit null for a missing archive time, and no
    // line break after the last brace.
    const std::string expected =
        "{\n"
        "  \"version\": \"1.0\",\n"
        "  \"exported_at\": \"2024-03-03T10:00:00.123+00:00\",\n"
        "  \"notes\": [\n"
        "    {\n"
        "      \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
        "      \"title\": \"Say \\\"hi\\\"\\n\",\n"
        "      \"body\": \"<p>body</p>\",\n"
        "      \"color\": \"green\",\n"
        "      \"state\": \"active\",\n"
        "      \"sort_order\": -3,\n"
        "      \"created_at\": \"2024-01-02T03:04:05+00:00\",\n"
        "      \"updated_at\": \"2024-01-02T03:04:05.500+00:00\",\n"
        "      \"archived_at\": null,\n"
        "      \"is_locked\": false\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"22222222-2222-4222-8222-222222222222\",\n"
        "      \"title\": \"Two\",\n"
        "      \"body\": \"<p>body</p>\",\n"
        "      \"color\": \"green\",\n"
        "      \"state\": \"archived\",\n"
        "      \"sort_order\": 7,\n"
        "      \"created_at\": \"2024-01-02T03:04:05+00:00\",\n"
        "      \"updated_at\": \"2024-01-02T03:04:05.500+00:00\",\n"
        "      \"archived_at\": \"2024-02-02T00:00:00+00:00\",\n"
        "      \"is_locked\": true\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(write_export_data(data), expected);
    // An empty list stays on one line as []. The writer takes any text as the time, here just t.
    EXPECT_EQ(write_export_data({"1.0", "t", {}}),
              "{\n  \"version\": \"1.0\",\n  \"exported_at\": \"t\",\n  \"notes\": []\n}");

    auto back = read_export_data(expected);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back->notes, data.notes);
}

TEST(BackupReader, MessagesOfTheWholeFile) {
    struct Case {
        std::string text, error;
    };
    // With several fields missing, the first in struct order is named: a file with only
    // exported_at lacks both version and notes, and version is reported. A wrong container is
    // reported just before it opens, so the brace at column 44 gives 43, while a wrong scalar is
    // reported at its last character, so 1.0 in columns 12 to 14 gives 14.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"version":"1.0","notes":[]})", "missing field `exported_at` at line 1 column 28"},
        {R"({"exported_at":"t"})", "missing field `version` at line 1 column 19"},
        {R"({"version":"1.0","exported_at":"t","notes":{}})",
         "invalid type: map, expected a sequence at line 1 column 43"},
        {R"({"version":1.0,"exported_at":"t","notes":[]})",
         "invalid type: floating point `1.0`, expected a string at line 1 column 14"},
        {R"(["1.0","t"])", "invalid length 2, expected struct ExportData with 3 elements at line 1 column 11"},
        {R"("backup")", "invalid type: string \"backup\", expected struct ExportData at line 1 column 8"},
        {R"({"version":"1.0","version":"1.0","exported_at":"t","notes":[]})",
         "duplicate field `version` at line 1 column 26"},
        {R"({"version":"1.0","exported_at":"t","notes":[]} x)", "trailing characters at line 1 column 48"},
    };
    for (const Case& c : cases) {
        auto r = read_export_data(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
    auto array_form = read_export_data(R"(["1.0","t",[]])");
    ASSERT_TRUE(array_form.ok());
    EXPECT_EQ(array_form->version, "1.0");
    // Unknown keys are skipped, and version 2 passes here because the reader only needs a string.
    // Refusing unsupported versions is the job of import_notes.
    auto extra = read_export_data(R"({"x":[1,{}],"version":"2","exported_at":"t","notes":[]})");
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(extra->version, "2");
}

// The reader builds only what it looks at; what it answers must be what a
// reader of the whole tree answers, message and position alike.
ExportData read_whole_tree(std::string_view text, std::string& error) {
    // The caller must pass an empty error string, since it is only written on failure and
    // emptiness means success. After a failure the returned data may be partly filled and must not
    // be used.
    ExportData data;
    // Parses without limits, so the complete text must be valid JSON before any field is looked
    // at.
    auto value = json::parse(text);
    if (!value) {
        error = value.error().to_string();
        return data;
    }
    const std::array<json::FieldSpec, 3> fields = {
        json::required("version", data.version),
        json::required("exported_at", data.exported_at),
        json::FieldSpec{"notes",
                        json::Presence::Required,
                        [&data](const json::Value& v) -> json::ReadError {
                            // Stops at the first note that fails and hands its error up unchanged,
                            // which fixes which fault is reported when several notes are bad.
                            if (!v.is_array()) return v.invalid_type("a sequence");
                            for (const json::Value& item : v.items()) {
                                Note note;
                                if (auto e = read_note(item, note)) return e;
                                data.notes.push_back(std::move(note));
                            }
                            return std::nullopt;
                        },
                        {}},
    };
    if (auto e = json::read_struct(*value, "ExportData", fields)) error = e->to_string();
    return data;
}

TEST(BackupReader, AnswersAsAReaderOfTheWholeTree) {
    const std::string note =
        R"({"id":"4d1c2f3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f","title":"T","body":"B","color":"blue","state":"active",)"
        R"("sort_order":1,"created_at":"c","updated_at":"u","archived_at":null,"is_locked":false})";
    const std::string note_array =
        R"(["4d1c2f3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f","T","B","blue","archived",2,"c","u","a",true])";
    // The extra text goes between version and exported_at and must bring its own trailing comma.
    auto top = [](const std::string& notes, const std::string& extra = "") {
        return R"({"version":"1.0",)" + extra + R"("exported_at":"t","notes":)" + notes + "}";
    };
    // Builds an array of 5001 elements, 5000 zeros and then [{}], in about 10,000 characters. It
    // stands where the reader should skip or cut short a large value without losing count of
    // positions.
    std::string many_tiny = "[";
    for (int i = 0; i < 5000; ++i) many_tiny += "0,";
    many_tiny += "[{}]]";
    // Covers good notes in object and array form, surplus values, repeated and unknown keys, wrong
    // types, and syntax errors. The order of faults matters: in the text that starts with 0 and
    // ends with trailing, the tree reader fails in the parse and never sees the wrong type. The
    // real reader must therefore get through the whole text before it reports a type error.
    const std::string texts[] = {
        top("[" + note + "," + note_array + "]"),
        top("[" + note + "]", R"("junk":)" + many_tiny + ","),
        top("[" + note + "]", R"("junk":[1,{"a":[2]}, "x"],)") + "\n",
        top("[" + note + "," + note + "]"),
        top("[" + note_array.substr(0, note_array.size() - 1) + ",0,1]]"),  // eleven values
        top("[" + note_array.substr(0, note_array.size() - 1) + "," + many_tiny + "]]"),
        top("[" + note.substr(0, note.size() - 1) + R"(,"id":"x"}])"),  // a repeated field
        top("[" + note.substr(0, note.size() - 1) + R"(,"extra":)" + many_tiny + "}]"),
        top(R"([{"id":[1,2],"title":"T"}])"),
        top(R"([{"state":{"active":null,"x":[1]}}])"),
        top(R"([{"state":{"archived":[1,2]}}])"),
        top(R"([{"state":{"active":null}}])"),
        top(R"([0,0,0])"),
        top(R"([[],[]])"),
        top(R"([{}])"),
        top("[" + note + "," + many_tiny + "]"),
        top("[" + note + ",]"),            // a syntax error after a good note
        top("[0," + note + "] trailing"),  // a type error before a syntax error
        R"(["1.0","t",[)" + note + R"(],"fourth",[1]])",
        R"({"version":"1.0","exported_at":"t","notes":[],"version":[1]})",
        R"({"version":{"a":1},"exported_at":"t","notes":[]})",
        R"({"version":"1.0","exported_at":"t","notes":)" + many_tiny + "}",
        R"({"notes":[)" + note + R"(]})",
    };
    for (const std::string& text : texts) {
        // The expected answer is computed and not written down, so a new text needs no message of
        // its own. A difference can also come from a change in read_whole_tree or in the json
        // functions it uses.
        std::string expected_error;
        ExportData expected = read_whole_tree(text, expected_error);
        auto got = read_export_data(text);
        // Clips the failure output, since some texts run past 10,000 characters.
        const std::string shown = text.size() > 300 ? text.substr(0, 300) + "..." : text;
        if (!expected_error.empty()) {
            ASSERT_FALSE(got.ok()) << shown;
            EXPECT_EQ(got.error().to_string(), expected_error) << shown;
            continue;
        }
        ASSERT_TRUE(got.ok()) << shown << ": " << got.error().to_string();
        EXPECT_EQ(got->version, expected.version);
        EXPECT_EQ(got->notes, expected.notes) << shown;
    }
}

TEST(JsonLimits, KeepOnlyTheListedKeysAndAFewChildren) {
    constexpr std::string_view keys[] = {"a", "b"};
    // The limits ask for keys a and b, at most 3 such members, and at most 2 children in each. The
    // key x is skipped and does not use up a place. The first a keeps 1 and 2, b keeps c and d,
    // and the second a is the third member, so the last b is dropped. Repeated keys are kept
    // apart, not merged.
    auto v = json::parse(R"({"a":[1,2,3],"x":[4,5],"b":{"c":[6],"d":7,"e":8},"a":9,"b":10})", json::Limits{keys, 3, 2});
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->members().size(), 3u);
    EXPECT_EQ(v->members()[0].key, "a");
    EXPECT_EQ(v->members()[0].value.items().size(), 2u);
    EXPECT_EQ(v->members()[1].key, "b");
    ASSERT_EQ(v->members()[1].value.members().size(), 2u);
    EXPECT_TRUE(v->members()[1].value.members()[0].value.items().empty());  // deeper containers keep nothing
    EXPECT_EQ(v->members()[2].key, "a");
    EXPECT_EQ(v->members()[2].value.as_u64(), 9u);
}

TEST(ImportModeReader, TakesExactlyTheTwoTexts) {
    auto mode = [](const char* text) {
        // The parse result is used unchecked, so each text given here must be valid JSON.
        auto v = json::parse(text);
        auto r = read_import_mode(*v);
        return r ? std::string(import_mode_name(*r)) : r.error().message;
    };
    EXPECT_EQ(mode("\"merge\""), "merge");
    EXPECT_EQ(mode("\"replace\""), "replace");
    // A mode may also come as an object with the mode as its key and null as its value. Names are
    // case-sensitive, as the next check shows.
    EXPECT_EQ(mode("{\"replace\":null}"), "replace");
    EXPECT_EQ(mode("\"Merge\""), "unknown variant `Merge`, expected `merge` or `replace`");
    EXPECT_EQ(import_result_to_json({3, 4}), "{\"imported\":3,\"skipped\":4}");
}

// ---- Import -----------------------------------------------------------------

ordered_json note_json(const std::string& id, const std::string& title = "t") {
    // Goes through the real note writer, so keys and their order match an export. Assigning to an
    // existing key of an ordered_json keeps its place, which keeps line numbers in error messages
    // stable.
    return ordered_json::parse(note_to_compact_json(sample(id, title)));
}

std::string backup_of(std::vector<ordered_json> notes, const std::string& version = "1.0") {
    ordered_json j;
    j["version"] = version;
    j["exported_at"] = "2024-01-01T00:00:00+00:00";
    j["notes"] = ordered_json::array();
    for (auto& n : notes) j["notes"].push_back(std::move(n));
    return j.dump(2);
}

class Import : public StoreTest {
protected:
    // Takes a snapshot of id, title and stored body for before-and-after comparison. quote() turns
    // blobs into hex and NULL into a word, so neither breaks the concatenation, and ORDER BY makes
    // equal tables give equal text.
    std::string dump_notes() {
        std::string out;
        auto stmt = conn.prepare("SELECT quote(id) || quote(title) || quote(body_enc) FROM notes ORDER BY id");
        while (*stmt->step()) out += *stmt->column_text(0) + "\n";
        return out;
    }
};

TEST_F(Import, EveryCheckRefusesTheWholeBackup) {
    const std::string id1 = "11111111-1111-4111-8111-111111111111";
    const std::string id2 = "22222222-2222-4222-8222-222222222222";
    // Puts the faulty note after a valid one, so an import that wrote notes as it checked them
    // would leave the first one behind and change the snapshot.
    auto with = [&](const char* key, ordered_json value) {
        ordered_json n = note_json(id2);
        n[key] = std::move(value);
        return backup_of({note_json(id1), n});
    };
    // The sample has no archive time, so changing only the state makes the two disagree. The next
    // note has the opposite mismatch: active, but with an archive time.
    ordered_json archived_without = note_json(id2);
    archived_without["state"] = "archived";
    ordered_json active_with = note_json(id2);
    active_with["archived_at"] = "2024-01-01T00:00:00+00:00";
    ordered_json bad_archive = note_json(id2);
    bad_archive["state"] = "archived";
    bad_archive["archived_at"] = "yesterday";
    std::vector<ordered_json> many(10001, note_json(id1));
    // Fresh IDs keep the duplicate check out of the way, so only the count of 10001 can be the
    // reason for refusal.
    for (std::size_t i = 0; i < many.size(); ++i) many[i]["id"] = uuid::new_v4();

    struct Case {
        std::string name, text, error;
    };
    // The size case pads an empty backup with blanks to 10485761 bytes, one too many; blanks are
    // legal after the value, so only the size is wrong. Versions are compared as text, so 1, 1.00
    // and a leading blank are all refused. The state error sits at column 23 because six spaces,
    // the key, the colon and a blank take 15 characters and "Active" with its quotes takes 8.
    const std::vector<Case> cases = {
        {"size", backup_of({}) + std::string(10485760 - backup_of({}).size() + 1, ' '),
         "Invalid input: backup must not exceed 10485760 bytes"},
        {"syntax", "{", "Serialization error: EOF while parsing an object at line 1 column 1"},
        {"version 1.00", backup_of({}, "1.00"), "Invalid input: unsupported backup version 1.00"},
        {"version 1", backup_of({}, "1"), "Invalid input: unsupported backup version 1"},
        {"version blank", backup_of({}, " 1.0"), "Invalid input: unsupported backup version  1.0"},
        {"count", backup_of(many), "Invalid input: backup must not contain more than 10000 notes"},
        {"id", with("id", "nope"), "Invalid input: note ID must be a UUID"},
        {"duplicate", backup_of({note_json(id1), note_json(id1)}),
         "Invalid input: backup contains duplicate note ID " + id1},
        {"title", with("title", std::string(501, 'a')), "Invalid input: title must not exceed 500 characters"},
        {"body", with("body", std::string(100001, 'a')), "Invalid input: body must not exceed 100000 characters"},
        {"color", with("color", "Red"), "Invalid input: unsupported note color: Red"},
        {"created", with("created_at", "2024-02-30T00:00:00Z"),
         "Invalid input: backup contains an invalid creation timestamp"},
        {"updated", with("updated_at", "2024-01-01"), "Invalid input: backup contains an invalid update timestamp"},
        {"archived without time", backup_of({note_json(id1), archived_without}),
         "Invalid input: backup note state and archive timestamp do not agree"},
        {"active with time", backup_of({note_json(id1), active_with}),
         "Invalid input: backup note state and archive timestamp do not agree"},
        {"archive time", backup_of({note_json(id1), bad_archive}),
         "Invalid input: backup contains an invalid archive timestamp"},
        {"note state", with("state", "Active"),
         "Serialization error: unknown variant `Active`, expected `active` or `archived` at line 22 column 23"},
    };
    // Gives the table a row that a refused import could damage, which matters most for Replace.
    create("existing", "kept");
    const std::string before = dump_notes();
    for (const Case& c : cases) {
        for (ImportMode mode : {ImportMode::Merge, ImportMode::Replace}) {
            auto r = db::import_notes(conn, c.text, mode, nullptr);
            EXPECT_EQ(error_text(r), c.error) << c.name;
            EXPECT_EQ(dump_notes(), before) << c.name;
        }
    }
}

TEST_F(Import, LimitsAreInclusive) {
    std::string exact = backup_of({note_json("11111111-1111-4111-8111-111111111111")});
    // Line breaks after the value fill the file to exactly 10485760 bytes, the largest size taken.
    exact += std::string(10485760 - exact.size(), '\n');
    auto r = db::import_notes(conn, exact, ImportMode::Merge, nullptr);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(*r, (ImportResult{1, 0}));

    std::vector<ordered_json> many(10000, note_json(""));
    for (auto& n : many) n["id"] = uuid::new_v4();
    auto all = db::import_notes(conn, backup_of(many), ImportMode::Merge, nullptr);
    ASSERT_TRUE(all.ok()) << error_text(all);
    EXPECT_EQ(all->imported, 10000u);
    // The 10000 notes just imported plus the one from the size check above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 10001);
}

TEST_F(Import, StoresNotesExactlyAsTheyStand) {
    // These two IDs are the same UUID in different letter case. Both must be imported, so IDs are
    // compared and stored as text, without folding case.
    const std::string lower = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    const std::string upper = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
    ordered_json odd = note_json(upper, "Upper");
    // A blank in place of T, a one-digit fraction and a small z are accepted and must come back
    // unchanged, not rewritten in a standard form.
    odd["created_at"] = "2024-01-02 03:04:05.1z";
    odd["updated_at"] = "9999-12-31T23:59:59Z";  // valid, though far beyond the clock's range
    odd["state"] = "archived";
    odd["archived_at"] = "2024-01-03T00:00:00-05:30";
    odd["sort_order"] = std::numeric_limits<std::int64_t>::min();
    auto r = db::import_notes(conn, backup_of({note_json(lower, "Lower"), odd}), ImportMode::Merge, nullptr);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(*r, (ImportResult{2, 0}));
    RawRow stored = *raw(upper);
    EXPECT_EQ(stored.created_at, "2024-01-02 03:04:05.1z");
    EXPECT_EQ(stored.updated_at, "9999-12-31T23:59:59Z");
    EXPECT_EQ(stored.state, "archived");
    EXPECT_EQ(stored.archived_at, "2024-01-03T00:00:00-05:30");
    // The body is the exception to storing text as it stands: it is encrypted in the row and must
    // be decrypted to compare.
    EXPECT_EQ(*crypto::decrypt_body(*stored.body_enc), "<p>body</p>");
    EXPECT_EQ(raw(lower)->title, "Lower");
    // A new note after such a backup still sorts first (saturating).
    EXPECT_EQ(create("new").sort_order, -4);
}

TEST_F(Import, MergeAndReplaceCounts) {
    Note a = create("a", "alpha");
    Note b = create("b", "beta");
    auto text = db::export_notes(conn, nullptr);
    ASSERT_TRUE(text.ok());
    // Changes a after the export, so the backup and the table disagree and the two modes can be
    // told apart.
    ASSERT_TRUE(db::update_note(conn, {a.id, std::string("changed"), {}, {}}, nullptr).ok());
    Note c = create("c");

    auto merged = db::import_notes(conn, *text, ImportMode::Merge, nullptr);
    // Both IDs already exist, so Merge skips both and the newer title survives.
    EXPECT_EQ(*merged, (ImportResult{0, 2}));
    EXPECT_EQ(raw(a.id)->title, "changed");

    auto replaced = db::import_notes(conn, *text, ImportMode::Replace, nullptr);
    // Replace overwrites the notes with matching IDs and counts them as imported, which brings
    // back the title from the backup.
    EXPECT_EQ(*replaced, (ImportResult{2, 0}));
    EXPECT_EQ(raw(a.id)->title, "a");
    EXPECT_TRUE(raw(c.id));  // notes the backup does not name stay

    // An empty backup in Replace mode deletes nothing, since only the notes it names are touched.
    EXPECT_EQ(*db::import_notes(conn, backup_of({}), ImportMode::Replace, nullptr), (ImportResult{0, 0}));
    (void)b;
}

TEST_F(Import, LockedNotesFollowTheVault) {
    Note n = create("secret", "locked words");
    ASSERT_TRUE(db::toggle_note_lock(conn, n.id, key).ok());
    auto text = db::export_notes(conn, &key);
    ASSERT_TRUE(text.ok());
    // An export made with the key holds the locked body as plain text next to its lock flag. That
    // is why the import has to decide below how to store it.
    ASSERT_NE(text->find("\"body\": \"locked words\""), std::string::npos);
    ASSERT_NE(text->find("\"is_locked\": true"), std::string::npos);
    // The note must be gone before each import here, because Merge would skip an ID that is still
    // present.
    ASSERT_TRUE(*db::delete_note(conn, n.id));

    // With the key: stored locked.
    ASSERT_EQ(*db::import_notes(conn, *text, ImportMode::Merge, &key), (ImportResult{1, 0}));
    EXPECT_EQ(raw(n.id)->is_locked, 1);
    EXPECT_EQ((*db::get_note(conn, n.id, &key))->body, "locked words");
    ASSERT_TRUE(*db::delete_note(conn, n.id));

    // A vault exists but is locked: refused, nothing written.
    ASSERT_TRUE(
        db::save_vault_meta(conn, {db::Bytes(16, 1), db::Bytes(60, 2), db::Bytes(16, 3), db::Bytes(60, 4), "c", "u"})
            .ok());
    // The vault row holds filler bytes; its presence without a key is enough for the refusal.
    // Storing the note unlocked at this point would drop the protection its owner had set.
    EXPECT_EQ(error_text(db::import_notes(conn, *text, ImportMode::Merge, nullptr)),
              "Your locked notes are hidden. Enter your PIN first.");
    EXPECT_FALSE(raw(n.id));

    // No vault at all: stored plain and readable.
    exec("DELETE FROM vault_meta");
    ASSERT_EQ(*db::import_notes(conn, *text, ImportMode::Merge, nullptr), (ImportResult{1, 0}));
    // With no vault there is no PIN that could open the note, so the lock flag is cleared and the
    // body can be read without a key.
    EXPECT_EQ(raw(n.id)->is_locked, 0);
    EXPECT_EQ((*db::get_note(conn, n.id, nullptr))->body, "locked words");
}

TEST_F(Import, ExportOfAnEmptyDatabase) {
    auto text = db::export_notes(conn, nullptr);
    ASSERT_TRUE(text.ok());
    auto data = read_export_data(*text);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data->version, "1.0");
    EXPECT_TRUE(data->notes.empty());
    // Checks the end of the file too: the empty list, then the closing brace with nothing after
    // it.
    EXPECT_NE(text->find("\n  \"notes\": []\n}"), std::string::npos);
    EXPECT_TRUE(timefmt::parse_rfc3339(data->exported_at));
    // The time must be valid RFC 3339 and give UTC as +00:00, not as Z.
    EXPECT_NE(data->exported_at.find("+00:00"), std::string::npos);
}

TEST_F(Import, ExportThenImportIntoAnEmptyDatabaseRoundTrips) {
    // The two bytes are é in UTF-8, so the trip covers non-ASCII text; the second note adds an
    // empty body and the archived state.
    Note a = create("a", "<p>\xC3\xA9</p>", "orange");
    Note b = create("b", "");
    ASSERT_TRUE(*db::archive_note(conn, b.id));
    auto before = *db::list_notes(conn, std::nullopt, nullptr);
    auto text = *db::export_notes(conn, nullptr);
    exec("DELETE FROM notes");
    ASSERT_EQ(*db::import_notes(conn, text, ImportMode::Merge, nullptr), (ImportResult{2, 0}));
    // Compares the full lists, so the order of the notes must survive as well as their fields.
    EXPECT_EQ(*db::list_notes(conn, std::nullopt, nullptr), before);
    (void)a;
}

}  // namespace
}  // namespace quillery::test
