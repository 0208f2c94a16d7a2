/*
 * Checks how a Note travels between C++ and its stored forms: the compact and indented JSON
 * writers, the JSON reader, the state text and the color list. Most cases start from one sample
 * note, change a few fields, then compare exact output or read it back. The compact writer is also
 * compared with a dump of the JSON tree over many awkward strings, so the two must agree byte for
 * byte. State text has two entry points with different strictness: the JSON reader wants exact
 * names, while NoteState::parse and from_sql ignore case.
 */
#include "quillery/store/note.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quillery/store/database.hpp"

namespace quillery {
namespace {

// Leaves archived_at and is_locked at their defaults, which the expected texts below show as null
// and false. Changing a value here breaks those literal strings.
Note sample() {
    Note n;
    n.id = "0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11";
    n.title = "Groceries";
    n.body = "<p>milk</p>";
    n.color = "green";
    n.state = NoteState::Active;
    n.sort_order = -3;
    n.created_at = "2024-03-01T09:30:00.250+00:00";
    n.updated_at = "2024-03-02T10:00:00+00:00";
    return n;
}

TEST(NoteJson, CompactFormHasEveryKeyInOrder) {
    // Key order is part of the expected text, and an empty archived_at is written as null rather
    // than left out.
    EXPECT_EQ(note_to_compact_json(sample()),
              R"({"id":"0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11","title":"Groceries","body":"<p>milk</p>",)"
              R"("color":"green","state":"active","sort_order":-3,"created_at":"2024-03-01T09:30:00.250+00:00",)"
              R"("updated_at":"2024-03-02T10:00:00+00:00","archived_at":null,"is_locked":false})");
    Note archived = sample();
    archived.state = NoteState::Archived;
    archived.archived_at = "2024-03-03T00:00:00+00:00";
    archived.is_locked = true;
    // Starting with a bracket shows that the writer appends to the string it is given, so a caller
    // can build a list in one buffer.
    std::string out = "[";
    write_note_compact(archived, out);
    EXPECT_TRUE(out.ends_with(R"("state":"archived","sort_order":-3,"created_at":"2024-03-01T09:30:00.250+00:00",)"
                              R"("updated_at":"2024-03-02T10:00:00+00:00","archived_at":"2024-03-03T00:00:00+00:00",)"
                              R"("is_locked":true})"))
        << out;
    EXPECT_TRUE(out.starts_with("[{\"id\""));
}

TEST(NoteJson, DirectCompactWriterMatchesTheJsonTree) {
    std::vector<std::string> texts;
    // The control character string needs its explicit length of 8, since it begins with a zero
    // byte and would otherwise be taken as empty.
    for (std::string text :
         {std::string("plain"), std::string("q\"b\\s/\x7f\u2028 \xF0\x9F\x98\x80"),
          std::string("\x00\x01\x1f\b\f\n\r\t", 8), std::string("bad \xC3( and \xFF"), std::string()}) {
        texts.push_back(text);
    }
    // Bytes that need an escape and their neighbours, and characters valid and
    // not, at every place of a run longer than two blocks of sixteen bytes, so
    // that each one lands on every byte of a block and of the tail after.
    for (std::string piece : {std::string("\""), std::string("\\"), std::string(1, '\0'), std::string("\x1f"),
                              std::string(" "), std::string("!"), std::string("#"), std::string("]"),
                              std::string("["), std::string("\x7f"), std::string("\xC3\xA9"),
                              std::string("\xF0\x9F\x98\x80"), std::string("\xFF"), std::string("\xC3"),
                              std::string("\xE2\x82"), std::string("\xC0\xAF")}) {
        // The base text has 36 characters: positions 0 to 15 fall in the first block, 16 to 31 in
        // the second and 32 to 35 in the tail.
        for (std::size_t at = 0; at <= 35; ++at) {
            std::string text = "abcdefghijklmnopqrstuvwxyz-012345678";
            // insert changes text itself, so the next line adds two more copies of the piece to a
            // string that already holds one. That covers the end of the string and two pieces side
            // by side.
            texts.push_back(text.insert(at, piece));
            texts.push_back(text + piece + piece);
        }
    }
    for (const std::string& text : texts) {
        Note n = sample();
        n.title = text;
        // Doubling the text puts its end against its own beginning, so a cut-off character such as
        // a lone C3 byte is also tried with other bytes after it.
        n.body = text + text;
        n.archived_at = text;
        // The smallest 64-bit value has no positive counterpart, so a writer that negated it
        // before printing the digits would overflow.
        n.sort_order = std::numeric_limits<std::int64_t>::min();
        EXPECT_EQ(note_to_compact_json(n), dump_compact(note_to_json(n))) << text;
    }
}

TEST(NoteJson, EscapesOnlyWhatJsonRequires) {
    Note n = sample();
    n.title = std::string("say \"hi\"\nto caf\xC3\xA9 a/b \\ ") + '\x01' + '\x1f' + "\b\f\r\t";
    std::string out = note_to_compact_json(n);
    EXPECT_NE(out.find(R"("title":"say \"hi\"\nto caf)"
                       "\xC3\xA9"
                       R"( a/b \\ \u0001\u001f\b\f\r\t")"),
              std::string::npos)
        << out;
}

TEST(NoteJson, IndentedFormNestsAtTheGivenLevel) {
    // The caller supplies the indentation of the first line, because the writer starts directly
    // with the brace. At two spaces a level, level 2 puts the members at six spaces and the
    // closing brace at four.
    std::string out = "    ";
    write_note_indented(sample(), out, 2);
    EXPECT_EQ(out,
              "    {\n"
              "      \"id\": \"0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11\",\n"
              "      \"title\": \"Groceries\",\n"
              "      \"body\": \"<p>milk</p>\",\n"
              "      \"color\": \"green\",\n"
              "      \"state\": \"active\",\n"
              "      \"sort_order\": -3,\n"
              "      \"created_at\": \"2024-03-01T09:30:00.250+00:00\",\n"
              "      \"updated_at\": \"2024-03-02T10:00:00+00:00\",\n"
              "      \"archived_at\": null,\n"
              "      \"is_locked\": false\n"
              "    }");
    std::string top;
    write_note_indented(sample(), top, 0);
    EXPECT_TRUE(top.starts_with("{\n  \"id\": "));
    EXPECT_TRUE(top.ends_with("\n  \"is_locked\": false\n}"));
}

TEST(NoteJson, WritersNeverFailOnBadText) {
    Note n = sample();
    n.title = "bad \xff byte";
    // The stray byte is replaced by U+FFFD, EF BF BD in UTF-8, and the text around it is kept, so
    // one bad byte does not cost the whole note.
    EXPECT_NE(note_to_compact_json(n).find("\"title\":\"bad \xEF\xBF\xBD byte\""), std::string::npos);
}

// Runs both stages, parsing and then reading, and returns whichever error comes first. The marker
// for success lets a wrongly accepted text show up as a plain mismatch.
std::string read_error(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return v.error().to_string();
    auto n = read_note(*v);
    return n ? "(read)" : n.error().to_string();
}

TEST(NoteReader, ReadsWhatTheWritersWrite) {
    Note archived = sample();
    archived.state = NoteState::Archived;
    archived.archived_at = "2024-03-03T00:00:00+00:00";
    archived.is_locked = true;
    archived.title = "quote \" and line\nbreak \xC3\xA9";
    // One note has archived_at empty and the other has it set, so both the null and the string
    // form must survive the round trip, in compact and in indented text.
    for (const Note& n : {sample(), archived}) {
        std::string indented;
        write_note_indented(n, indented, 3);
        for (const std::string& text : {note_to_compact_json(n), indented}) {
            auto v = json::parse(text);
            ASSERT_TRUE(v);
            auto back = read_note(*v);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, n);
        }
    }
}

TEST(NoteReader, OptionalFieldsAndExtraKeys) {
    // Written without its braces so that the cases can add keys before or after it. The sort_order
    // is the largest signed 64-bit value, which must not pass through a double on the way.
    const std::string base =
        R"("id":"x","title":"t","body":"b","color":"c","state":"archived","sort_order":9223372036854775807,)"
        R"("created_at":"c","updated_at":"u")";
    auto read = [](const std::string& text) { return read_note(*json::parse(text)); };
    auto plain = read("{" + base + "}");
    ASSERT_TRUE(plain);
    // Both keys are absent here, and the note still reads. An archived state without an
    // archived_at is accepted as well, since the reader does not compare fields with each other.
    EXPECT_FALSE(plain->is_locked);
    EXPECT_FALSE(plain->archived_at.has_value());
    EXPECT_EQ(plain->state, NoteState::Archived);
    EXPECT_EQ(plain->sort_order, INT64_MAX);
    EXPECT_FALSE(read("{" + base + ",\"archived_at\":null}")->archived_at.has_value());
    // The `id` nested inside the unknown key must be skipped with it. If it were counted as a
    // field, the real `id` would be refused as a duplicate.
    auto extra = read(R"({"whatever":[1,{"id":2}],)" + base + R"(,"is_locked":true,"more":null})");
    ASSERT_TRUE(extra) << extra.error().to_string();
    EXPECT_TRUE(extra->is_locked);
    EXPECT_EQ(extra->id, "x");
    // The reader checks form only.
    EXPECT_EQ(extra->color, "c");
    auto object_state = read(R"({"id":"x","title":"t","body":"b","color":"c","state":{"active":null},)"
                             R"("sort_order":1,"created_at":"c","updated_at":"u"})");
    ASSERT_TRUE(object_state);
    EXPECT_EQ(object_state->state, NoteState::Active);
}

TEST(NoteReader, ArrayForm) {
    // Elements are matched by position, and only the last, is_locked, is left out here.
    // archived_at has to be present as null: an array of eight is refused as too short, although
    // the object form lets that key be absent.
    auto nine = read_note(*json::parse(R"(["i","t","b","blue","active",4,"c","u",null])"));
    ASSERT_TRUE(nine) << nine.error().to_string();
    EXPECT_FALSE(nine->is_locked);
    EXPECT_EQ(nine->sort_order, 4);
    auto ten = read_note(*json::parse(R"(["i","t","b","blue","archived",-1,"c","u","a",true])"));
    ASSERT_TRUE(ten);
    EXPECT_TRUE(ten->is_locked);
    EXPECT_EQ(ten->archived_at, "a");
}

TEST(NoteReader, Messages) {
    struct Case {
        std::string text;
        const char* error;
    };
    // With several fields missing, the one named is the first in field order, so `{"title":"t"}`
    // reports `id`. An array with too few elements is reported at its closing bracket, and one
    // with too many at the first surplus element, column 51 for the eleven-element case.
    const Case cases[] = {
        {R"({"title":"t"})", "missing field `id` at line 1 column 13"},
        {R"({"id":"a","title":"t","body":"b","color":"c","state":"active","sort_order":1,"created_at":"c"})",
         "missing field `updated_at` at line 1 column 94"},
        {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
        {R"(["i","t","b","blue","active",4,"c","u"])",
         "invalid length 8, expected struct Note with 10 elements at line 1 column 39"},
        {R"(["i","t","b","blue","active",4,"c","u",null,false,1])", "trailing characters at line 1 column 51"},
        {R"("note")", "invalid type: string \"note\", expected struct Note at line 1 column 6"},
        {R"(7)", "invalid type: integer `7`, expected struct Note at line 1 column 1"},
        {R"({"id":"a","title":"t","body":"b","color":"c","state":"Active"})",
         "unknown variant `Active`, expected `active` or `archived` at line 1 column 61"},
        {R"({"id":"a","title":"t","body":"b","color":"c","state":"active","sort_order":"1"})",
         "invalid type: string \"1\", expected i64 at line 1 column 78"},
        {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
        {R"({"is_locked":null})", "invalid type: null, expected a boolean at line 1 column 17"},
        {"{\n  \"id\": \"a\",\n  \"is_locked\": 1\n}",
         "invalid type: integer `1`, expected a boolean at line 3 column 16"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(NoteStateText, ParseLowerCasesWithoutTrimming) {
    EXPECT_EQ(*NoteState::parse("active"), NoteState::Active);
    EXPECT_EQ(*NoteState::parse("Active"), NoteState::Active);
    EXPECT_EQ(*NoteState::parse("ARCHIVED"), NoteState::Archived);
    // The message quotes the text after lower-casing, so `Deleted` appears as 'deleted'. The space
    // in ' active' is kept and makes the name unknown.
    EXPECT_EQ(NoteState::parse("Deleted").error(), "Unknown note state: 'deleted'");
    EXPECT_EQ(NoteState::parse("Paused").error(), "Unknown note state: 'paused'");
    EXPECT_EQ(NoteState::parse(" active").error(), "Unknown note state: ' active'");
    EXPECT_EQ(NoteState(NoteState::Archived).as_str(), "archived");
    EXPECT_EQ(NoteState(NoteState::Active).as_str(), "active");
}

TEST(NoteStateText, FromSqlTakesOnlyText) {
    auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    // One row covers the kinds of column: two texts, an integer, a null, a blob, and a value typed
    // as text whose single byte is not valid UTF-8. No table is needed, so an empty in-memory
    // database is enough.
    auto stmt = conn->prepare("SELECT 'Archived', 'Deleted', 1, NULL, x'61', CAST(x'ff' AS TEXT)");
    // The columns can be read only once step has produced the row.
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*NoteState::from_sql(*stmt, 0), NoteState::Archived);
    auto deleted = NoteState::from_sql(*stmt, 1);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(AppError(deleted.error()).to_string(), "Database error: Unknown note state: 'deleted'");
    // The integer, the null and the blob are refused by column type, before their content matters.
    // The blob x'61' would be the letter a if it were read as text.
    for (int col : {2, 3, 4}) {
        auto r = NoteState::from_sql(*stmt, col);
        ASSERT_FALSE(r) << col;
        EXPECT_EQ(r.error().kind, db::DbError::Kind::InvalidColumnType) << col;
    }
    auto bad = NoteState::from_sql(*stmt, 5);
    ASSERT_FALSE(bad);
    // This column does have the text type, so it passes the type check and fails in decoding,
    // which is reported as a different kind of error.
    EXPECT_EQ(bad.error().kind, db::DbError::Kind::Conversion);
}

TEST(NoteColors, TheSixInOrder) {
    // The sequence is compared as well as the set, so reordering the colors fails here too.
    // Matching is exact, with no case folding, unlike the state names.
    EXPECT_EQ(std::vector<std::string_view>(kNoteColors.begin(), kNoteColors.end()),
              (std::vector<std::string_view>{"yellow", "pink", "blue", "green", "orange", "purple"}));
    EXPECT_EQ(kDefaultNoteColor, "yellow");
    EXPECT_TRUE(is_note_color("purple"));
    EXPECT_FALSE(is_note_color("Yellow"));
    EXPECT_FALSE(is_note_color("red"));
    EXPECT_FALSE(is_note_color(""));
}

}  // namespace
}  // namespace quillery
