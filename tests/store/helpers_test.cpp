/*
 * Checks the small helpers that the store builds on: Unicode case mapping, trimming and UTF-8
 * validation, RFC 3339 times, UUIDs and the SQLite wrapper. The first three groups are pure text
 * and value checks, mostly tables of inputs with the exact result or error text. The SQLite tests
 * each work on a fresh in-memory database and follow a value from binding through stepping to the
 * typed column readers, then look at errors and at how a transaction ends when its object is
 * dropped.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <set>

#include "quillery/store/sqlite.hpp"
#include "quillery/store/time.hpp"
#include "quillery/store/unicode.hpp"
#include "quillery/store/uuid.hpp"

namespace quillery {
namespace {

TEST(Unicode, FullCaseMappingIndependentOfLocale) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\x9Fe"
    // would be read as one oversized escape.
    EXPECT_EQ(unicode::to_upper("stra\xC3\x9F"
                                "e"),
              "STRASSE");
    EXPECT_EQ(unicode::to_upper("i"), "I");  // never the Turkish dotted capital
    EXPECT_EQ(unicode::to_lower("ARCHIVED"), "archived");
    EXPECT_EQ(unicode::to_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 lower-cases to two code points
    EXPECT_EQ(unicode::to_upper(""), "");
}

// Case mapping works on UTF-8 directly; it must agree with mapping through
// UTF-16, context-sensitive rules and growing texts included, and invalid
// UTF-8 still maps each bad sequence to U+FFFD.
TEST(Unicode, MappingOverUtf8AgreesWithMappingThroughUtf16) {
    // The reference result: ICU maps the text as UTF-16 under the root locale, so the language
    // settings of the machine have no say in it. toUTF8String() appends to out and returns it.
    auto through_utf16 = [](const std::string& text, bool upper) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        if (upper)
            u.toUpper(icu::Locale::getRoot());
        else
            u.toLower(icu::Locale::getRoot());
        std::string out;
        return u.toUTF8String(out);
    };
    // Chosen for the places where the two ways could part. A sigma at the end of a word
    // lower-cases to another letter than one standing alone, and U+0130 grows from 2 bytes to 3.
    // In the row of 300 lone lead bytes each becomes a 3-byte U+FFFD, so 301 bytes turn into 901.
    // The 5000 letters make sure that long texts work too.
    const std::string texts[] = {
        "",
        "Plain ASCII Text",
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3",  // final sigma after a word, and alone
        "\xC4\xB0stanbul \xC3\x9F\xC3\x9F\xC3\x9F",   // dotted capital I, sharp s that grows
        "\xEF\xAC\x80\xEF\xAC\x81 \xE1\xBE\x88",      // ligatures, a Greek capital with iota
        std::string(300, '\xC3') + "x",               // invalid
        "ok \xED\xA0\x80 \xF4\x90\x80\x80 \xC3",      // a surrogate, beyond U+10FFFF, cut short
        std::string(5000, 'A') + "\xC3\x9F",
    };
    for (const std::string& text : texts) {
        // The failure message shows only the first 40 bytes, as one of the texts is over 5000
        // long.
        EXPECT_EQ(unicode::to_lower(text), through_utf16(text, false)) << text.substr(0, 40);
        EXPECT_EQ(unicode::to_upper(text), through_utf16(text, true)) << text.substr(0, 40);
    }
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
    // The outer characters include a no-break space, an em space and an ideographic space, which
    // count as white space although they are not ASCII. The space between a and b must stay.
    EXPECT_EQ(unicode::trim(" \t\n\r\xC2\xA0"
                            "a b\xE2\x80\x83\xE3\x80\x80"),
              "a b");
    EXPECT_EQ(unicode::trim("\xE2\x80\x8B"
                            "a"),
              "\xE2\x80\x8B"
              "a");  // zero-width space is not white space
    EXPECT_EQ(unicode::trim("   "), "");
    EXPECT_EQ(unicode::trim(""), "");
}

TEST(Unicode, CountsScalarValues) {
    EXPECT_EQ(unicode::scalar_count("abc"), 3u);
    // Ten bytes but six scalar values: c, a, f, a 2-byte letter, a space and a 4-byte emoji.
    EXPECT_EQ(unicode::scalar_count("caf\xC3\xA9 \xF0\x9F\x93\x8C"), 6u);
}

TEST(Unicode, ValidationNamesTheFault) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    // The reported length covers the bytes that still formed a valid beginning. E2 82 could go on,
    // so the "(" after it makes a fault of 2 bytes; after ED the byte A0 is already wrong, so that
    // fault is 1 byte long. "Incomplete" is kept for text that ends in the middle of a sequence
    // that was valid so far.
    const Case cases[] = {
        {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
        {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
        {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        // Past and inside the blocks that long ASCII runs are checked in.
        {std::string(40, 'a') + "\xFF", "invalid utf-8 sequence of 1 bytes from index 40"},
        {"0123456789\xC3(" + std::string(30, 'a'), "invalid utf-8 sequence of 1 bytes from index 10"},
        {std::string(33, 'a') + "\xE2\x82", "incomplete utf-8 byte sequence from index 33"},
    };
    for (const auto& c : cases) {
        auto e = unicode::validate_utf8(c.bytes);
        ASSERT_TRUE(e.has_value()) << c.error;
        EXPECT_EQ(e->to_string(), c.error);
    }
    // F4 8F BF BF is U+10FFFF, the last code point, and must pass, while F4 90 80 80 just above it
    // is refused in the table.
    EXPECT_FALSE(unicode::validate_utf8("caf\xC3\xA9 \xF0\x9F\x93\x8C \xF4\x8F\xBF\xBF"));
}

TEST(Time, FormatsUtcWithZeroThreeSixOrNineDigits) {
    using namespace std::chrono;
    timefmt::TimePoint base = sys_days{2024y / March / 1} + 9h + 30min + 5s;
    // The fraction uses the shortest group of three digits that loses nothing: none for whole
    // seconds, three for 250 ms, six for 1500 us (.001500) and nine for 7 ns.
    EXPECT_EQ(timefmt::format_rfc3339(base), "2024-03-01T09:30:05+00:00");
    EXPECT_EQ(timefmt::format_rfc3339(base + 250ms), "2024-03-01T09:30:05.250+00:00");
    EXPECT_EQ(timefmt::format_rfc3339(base + 1500us), "2024-03-01T09:30:05.001500+00:00");
    EXPECT_EQ(timefmt::format_rfc3339(base + 7ns), "2024-03-01T09:30:05.000000007+00:00");
    // The clock may yield any of these lengths, so only the offset is compared and the rest is
    // left to the parser.
    std::string now = timefmt::now_rfc3339();
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
    EXPECT_TRUE(timefmt::parse_rfc3339(now).has_value());
}

TEST(Time, ParsesRfc3339WithAnyOffset) {
    using namespace std::chrono;
    auto expected = timefmt::TimePoint(sys_days{2024y / March / 1} + 9h + 30min);
    EXPECT_EQ(timefmt::parse_rfc3339("2024-03-01T09:30:00+00:00"), expected);
    EXPECT_EQ(timefmt::parse_rfc3339("2024-03-01T09:30:00Z"), expected);
    // The offset is subtracted to reach UTC: 11:30 at +02:00 is 09:30.
    EXPECT_EQ(timefmt::parse_rfc3339("2024-03-01T11:30:00+02:00"), expected);
    // Digits after the point are a decimal fraction, so .5 means 500 ms and not 5 of some unit.
    EXPECT_EQ(timefmt::parse_rfc3339("2024-03-01T09:30:00.5Z"), expected + 500ms);
    // In turn: empty, no time, a day that February lacks, hour 24, no offset, a point without
    // digits, an offset without its colon, and a trailing character.
    for (const char* bad : {"", "2024-03-01", "2024-02-30T00:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T09:30:00",
                            "2024-03-01T09:30:00.Z", "2024-03-01T09:30:00+0200", "2024-03-01T09:30:00Zx"}) {
        EXPECT_FALSE(timefmt::parse_rfc3339(bad).has_value()) << bad;
    }
}

TEST(Time, DatesBeyondTheNanosecondRangeAreValidButHaveNoTimePoint) {
    // A 64-bit count of nanoseconds spans about the years 1678 to 2261; other
    // dates are valid times that such a point cannot hold.
    for (const char* far : {"0001-01-01T00:00:00Z", "1600-06-01T12:00:00+01:00", "2300-01-01T00:00:00Z",
                            "9999-12-31T23:59:59.999999999-23:59"}) {
        EXPECT_TRUE(timefmt::is_rfc3339(far)) << far;
        EXPECT_FALSE(timefmt::parse_rfc3339(far).has_value()) << far;
    }
    // A space in place of the T and a lower-case z are accepted as well.
    EXPECT_TRUE(timefmt::is_rfc3339("2024-01-02 03:04:05.1z"));
    EXPECT_FALSE(timefmt::is_rfc3339("2024-02-30T00:00:00Z"));
    // Both dates lie just inside the range, so the limit must not be drawn at a rounder or
    // narrower year.
    EXPECT_TRUE(timefmt::parse_rfc3339("2261-01-01T00:00:00Z").has_value());
    EXPECT_TRUE(timefmt::parse_rfc3339("1678-01-01T00:00:00Z").has_value());
}

TEST(Uuid, NewV4IsLowerCaseHyphenatedVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = uuid::new_v4();
        ASSERT_EQ(id.size(), 36u);
        // Groups of 8 and 4 digits with their hyphens put the version digit at index 14. The
        // fourth group starts at 19, and its first digit is 8, 9, a or b because the variant fixes
        // the top two bits as 10.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        auto parsed = uuid::parse(id);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(uuid::to_string(*parsed), id);
        seen.insert(id);
    }
    // A set drops duplicates, so 100 entries mean that no id came up twice.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesTheUsualForms) {
    const std::string canonical = "0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11";
    // Upper case, no hyphens, braces and the urn prefix are all read, and each form must lead to
    // the same lower-case text.
    for (const char* form : {"0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11", "0B6F0C1E-6D4B-4C53-9F6A-2D0C8E4F7A11",
                             "0b6f0c1e6d4b4c539f6a2d0c8e4f7a11", "{0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11}",
                             "urn:uuid:0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11"}) {
        auto parsed = uuid::parse(form);
        ASSERT_TRUE(parsed) << form;
        EXPECT_EQ(uuid::to_string(*parsed), canonical);
    }
    // Near misses: one digit short, a letter that is not hex, a hyphen one place too late, and a
    // leading space, which is not trimmed away.
    for (const char* bad :
         {"", "not-a-uuid", "0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a1", "0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a1g",
          "0b6f0c1e6-d4b-4c53-9f6a-2d0c8e4f7a11", " 0b6f0c1e-6d4b-4c53-9f6a-2d0c8e4f7a11"}) {
        EXPECT_FALSE(uuid::parse(bad).has_value()) << bad;
    }
}

// Each call gives a separate, empty database, since ":memory:" is private to its connection and
// vanishes with it. The connection is moved out of the result, so the caller owns it.
db::Connection memory_db() {
    auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn);
    return std::move(*conn);
}

TEST(Sqlite, EmptyBlobStaysApartFromNull) {
    auto conn = memory_db();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (k INTEGER, b BLOB)"));
    db::Bytes empty;
    db::Bytes some{0, 1, 2};
    // An empty vector may have a null data pointer, and sqlite3_bind_blob() stores NULL when given
    // one. Binding must therefore treat the empty case on its own; otherwise a blob of length 0
    // would come back as no value.
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1, ?1)", empty));
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2, ?1)", nullptr));
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (3, ?1)", some));
    // typeof() reports what SQLite really stored, independently of how column_blob() reads it.
    auto stmt = conn.prepare("SELECT b, typeof(b), length(b) FROM t ORDER BY k");
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_text(1), "blob");
    EXPECT_EQ(*stmt->column_blob(0), std::optional<db::Bytes>(db::Bytes{}));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_text(1), "null");
    EXPECT_EQ(*stmt->column_blob(0), std::nullopt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_blob(0), std::optional<db::Bytes>(some));
    EXPECT_FALSE(*stmt->step());
}

TEST(Sqlite, TypedColumnsRefuseOtherTypes) {
    auto conn = memory_db();
    // One column per case: text, integer, NULL, blob, and a value that has the type TEXT but holds
    // a byte that is not UTF-8. The readers refuse to convert, where SQLite itself would quietly
    // turn one type into another.
    auto stmt = conn.prepare("SELECT 'text' AS value, 5, NULL, x'ff', CAST(x'ff' AS TEXT)");
    ASSERT_TRUE(*stmt->step());
    auto wrong = stmt->column_int64(0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "Invalid column type Text at index: 0, name: value");
    EXPECT_FALSE(stmt->column_text(1));
    EXPECT_EQ(*stmt->column_optional_text(2), std::nullopt);
    EXPECT_FALSE(stmt->column_text(3));
    EXPECT_FALSE(stmt->column_blob(1));
    auto bad_text = stmt->column_text(4);
    ASSERT_FALSE(bad_text);
    // The type matches here, so this fails later than the others, at the UTF-8 check, and is
    // reported as a conversion error.
    EXPECT_EQ(bad_text.error().kind, db::DbError::Kind::Conversion);
    // Any integer other than zero reads as true, here 5.
    EXPECT_TRUE(*stmt->column_bool(1));
}

TEST(Sqlite, ErrorsCarrySqlitesMessage) {
    auto conn = memory_db();
    auto bad = conn.prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "near \"SELEC\": syntax error");
    auto batch = conn.execute_batch("CREATE TABLE a (x); CREATE TABLE a (x); CREATE TABLE b (x)");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().to_string(), "table a already exists");
    // The batch stopped at the failure; what ran before stays.
    EXPECT_TRUE(conn.execute("INSERT INTO a VALUES (1)"));
    // Table b comes third in the batch, after the failing statement, so it was never created.
    EXPECT_FALSE(conn.execute("INSERT INTO b VALUES (1)"));
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE u (x UNIQUE)"));
    ASSERT_TRUE(conn.execute("INSERT INTO u VALUES (?1)", "v"));
    auto dup = conn.execute("INSERT INTO u VALUES (?1)", "v");
    ASSERT_FALSE(dup);
    // The extended code is kept, which tells a duplicate key from other constraint failures; the
    // primary code alone would be SQLITE_CONSTRAINT.
    EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(dup.error().to_string(), "UNIQUE constraint failed: u.x");
}

TEST(Sqlite, TransactionsCommitOrRollBack) {
    auto conn = memory_db();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(tx);
        EXPECT_TRUE(conn.in_transaction());
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    }  // dropped: rolled back
    EXPECT_FALSE(conn.in_transaction());
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
        // After the commit the drop at the end of this block must leave the row 2 in place.
        ASSERT_TRUE(tx->commit());
    }
    {
        // A transaction that SQLite already ended is not rolled back again,
        // and the work of a later one is not touched by the drop.
        auto tx = db::Transaction::begin(conn);
        // Ends the transaction behind the object's back. The insert after it then commits by
        // itself, and the drop must notice that no transaction of its own is left to roll back.
        ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (3)"));
    }
    auto count = conn.prepare("SELECT group_concat(x) FROM t");
    ASSERT_TRUE(*count->step());
    // Row 1 went with the dropped transaction, row 2 was committed, and row 3 was stored outside
    // of any.
    EXPECT_EQ(*count->column_text(0), "2,3");
    // execute() returns the number of rows changed, which is 2 for the two that remain.
    EXPECT_EQ(conn.execute("UPDATE t SET x = x + 1").value(), 2);
}

}  // namespace
}  // namespace quillery
