/*
 * Checks how app settings and the PIN throttle record turn into JSON and back, and how both are
 * kept as rows of the settings table under the keys app_settings and pin_throttle. The JSON tests
 * call the reader and writer directly and pin exact text, error messages and columns. The database
 * tests build a SettingsDb, plant raw values with put(), then load or save through the db
 * functions and look at the row. The two loads differ on damage: settings fall back to their
 * defaults in the cases tried here, while the throttle becomes zero only for unreadable JSON and
 * reports other failures as errors.
 */
#include "quillery/store/settings.hpp"

#include <gtest/gtest.h>

#include "quillery/store/database.hpp"
#include "temp_env.hpp"

namespace quillery {
namespace {

// Serves both as the expected writer output and as the base text that other tests edit. Key order
// and the lack of blanks matter, because the expected error columns count characters of this one
// 360-character line.
constexpr const char* kDefaultsText =
    R"({"autostart":false,"start_minimized":true,"always_on_top":true,"dock_position":"right","hover_delay_ms":350,)"
    R"("default_color":"yellow","font_style":"handwriting","font_family":"Segoe Print","show_ruled_lines":true,)"
    R"("autosave_interval_ms":250,"theme":"system","target_monitor":"primary","auto_check_updates":true,)"
    R"("card_preset":"standard","dock_lock_enabled":false})";

// A database with the schema and no rows.
struct SettingsDb {
    // Declared before conn because members are built in order: the isolated user must be in place
    // when database_path() runs. Destruction goes the other way, so the connection closes first.
    testing::IsolatedUser user;
    db::Connection conn = std::move(*db::open_connection(db::database_path()));

    // The key is bound, but value_sql is pasted into the statement as an SQL expression. That lets
    // a test store a blob such as x'7b7d' or a number, and it means plain text must come already
    // quoted, for example from sql_text(). OR REPLACE overwrites an earlier row with the same key.
    void put(const std::string& key, const std::string& value_sql) {
        ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, " + value_sql + ")", key));
    }
    // Gives the stored text as it stands, without the settings reader, or nullopt when the key has
    // no row.
    std::optional<std::string> row(const std::string& key) {
        auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(stmt->bind(1, key));
        if (!*stmt->step()) return std::nullopt;
        return *stmt->column_text(0);
    }
};

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s'.
std::string sql_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

TEST(AppSettingsJson, DefaultsAreStoredByteForByte) {
    // Compares the text itself, since a change in key order or spacing would still parse to equal
    // settings.
    EXPECT_EQ(app_settings_to_compact_json(AppSettings::defaults()), kDefaultsText);
    auto back = read_app_settings(std::string_view(kDefaultsText));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, AppSettings::defaults());
}

TEST(AppSettingsJson, RoundTripsEveryField) {
    // Each value differs from its default, so a field the writer drops or the reader ignores shows
    // up in the comparison. The quotes in the font name exercise escaping, and 4294967295 is the
    // largest value a u32 can hold.
    AppSettings s{true,  false,       false,  "left",      0,     "pink", "clean", "Fira \"Sans\"",
                  false, 4294967295u, "dark", "display-2", false, "wide", true};
    auto back = read_app_settings(std::string_view(app_settings_to_compact_json(s)));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, s);
}

TEST(AppSettingsJson, OptionalKeysTakeTheirDefaults) {
    // Leaves out exactly the six keys checked for defaults below; the nine that are present are
    // the required ones.
    auto s = read_app_settings(
        std::string_view(R"({"autostart":true,"start_minimized":false,"always_on_top":false,"dock_position":"left",)"
                         R"("hover_delay_ms":1,"default_color":"blue","font_style":"x","show_ruled_lines":false,)"
                         R"("autosave_interval_ms":2})"));
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->font_family, "Segoe Print");
    EXPECT_EQ(s->theme, "system");
    EXPECT_EQ(s->target_monitor, "primary");
    EXPECT_EQ(s->card_preset, "standard");
    EXPECT_TRUE(s->auto_check_updates);
    EXPECT_FALSE(s->dock_lock_enabled);
    EXPECT_TRUE(s->autostart);
    EXPECT_EQ(s->hover_delay_ms, 1u);
}

TEST(AppSettingsJson, ArrayForm) {
    // Elements are matched by position, and the tenth is autosave_interval_ms, the last required
    // field. An array may therefore stop there, and the five fields after it take their defaults.
    auto ten = read_app_settings(std::string_view(R"([true,true,true,"left",1,"pink","s",null,true,5])"));
    ASSERT_FALSE(ten);  // null is no value for font_family
    auto ok = read_app_settings(std::string_view(R"([true,true,true,"left",1,"pink","s","F",true,5])"));
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->font_family, "F");
    EXPECT_EQ(ok->theme, "system");
    EXPECT_TRUE(ok->auto_check_updates);
}

TEST(AppSettingsJson, ReaderMessages) {
    struct Case {
        std::string text;
        const char* error;
    };
    std::string full(kDefaultsText);
    // Edits the first match only. The searched text must occur in the defaults, because find()
    // would otherwise return npos and replace() would throw std::out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = full;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Columns count from 1. A missing field is reported at the closing brace: removing the 21
    // characters of hover_delay_ms from 360 leaves 339. A bad scalar is reported at its last
    // character: the value starts at column 105, so the ten digits of 4294967296 end at 114.
    // Arrays of seven and of eight elements both say length 8, since font_family at index 7 has a
    // default and show_ruled_lines at index 8 is the first required one absent. A sixteenth
    // element counts as trailing characters.
    const Case cases[] = {
        {"{}", "missing field `autostart` at line 1 column 2"},
        {replace("\"hover_delay_ms\":350,", ""), "missing field `hover_delay_ms` at line 1 column 339"},
        {replace("350", "4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 114"},
        {replace("350", "-1"), "invalid value: integer `-1`, expected u32 at line 1 column 106"},
        {replace("350", "3.5"), "invalid type: floating point `3.5`, expected u32 at line 1 column 107"},
        {replace("\"autostart\":false", "\"autostart\":0"),
         "invalid type: integer `0`, expected a boolean at line 1 column 14"},
        {replace("\"theme\":\"system\"", "\"theme\":null"),
         "invalid type: null, expected a string at line 1 column 251"},
        {"\"settings\"", "invalid type: string \"settings\", expected struct AppSettings at line 1 column 10"},
        {R"([true,true,true,"left",1,"pink","s"])",
         "invalid length 8, expected struct AppSettings with 15 elements at line 1 column 36"},
        {R"([true,true,true,"left",1,"pink","s","F"])",
         "invalid length 8, expected struct AppSettings with 15 elements at line 1 column 40"},
        {R"([true,true,true,"left",1,"pink","s","F",true,5,"t","m",true,"c",false,1])",
         "trailing characters at line 1 column 71"},
        {replace("\"autostart\":false", "\"autostart\":false,\"autostart\":false"),
         "duplicate field `autostart` at line 1 column 30"},
    };
    for (const auto& c : cases) {
        auto r = read_app_settings(std::string_view(c.text));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
    // One below the limit is taken.
    auto max = read_app_settings(std::string_view(replace("350", "4294967295")));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->hover_delay_ms, 4294967295u);
}

TEST(LoadAppSettings, AnEmptyTableGivesTheDefaults) {
    SettingsDb db;
    EXPECT_EQ(db::load_app_settings(db.conn), AppSettings::defaults());
    EXPECT_FALSE(db.row("app_settings").has_value());  // nothing written back
}

TEST(LoadAppSettings, DamagedRowsGiveTheWholeDefaults) {
    std::string full(kDefaultsText);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = full;
        s.replace(s.find(from), from.size(), to);
        return sql_text(s);
    };
    // A null theme is damage, unlike an absent theme, which takes its default. The blob holds the
    // bytes of {} but is still not accepted as text.
    const std::pair<const char*, std::string> cases[] = {
        {"missing hover_delay_ms", with("\"hover_delay_ms\":350,", "")},
        {"not JSON", "'not json'"},
        {"empty text", "''"},
        {"text after the value", with("\"dock_lock_enabled\":false}", "\"dock_lock_enabled\":false} x")},
        {"null theme", with("\"theme\":\"system\"", "\"theme\":null")},
        {"integer value", "42"},
        {"blob value", "x'7b7d'"},
        {"wrong type", with("\"autostart\":false", "\"autostart\":\"no\"")},
    };
    // Each case gets its own database and first saves a dark theme, so a load that returned the
    // earlier saved settings would not equal the defaults.
    for (const auto& [what, value] : cases) {
        SettingsDb db;
        AppSettings changed;
        changed.theme = "dark";
        ASSERT_TRUE(db::save_app_settings(db.conn, changed));
        db.put("app_settings", value);
        EXPECT_EQ(db::load_app_settings(db.conn), AppSettings::defaults()) << what;
    }
    SettingsDb db;
    // Blanks and line breaks around the value are fine.
    std::string spaced = "'\n\t " + full.substr(0, full.size() - 6) + "true} \r\n'";
    db.put("app_settings", spaced);
    EXPECT_TRUE(db::load_app_settings(db.conn).dock_lock_enabled);
}

TEST(LoadAppSettings, MissingOptionalKeysLoadWithTheirDefaultsAndExtraKeysAreDroppedOnSave) {
    SettingsDb db;
    db.put("app_settings",
           sql_text(R"({"autostart":true,"start_minimized":true,"always_on_top":true,"dock_position":"left",)"
                    R"("hover_delay_ms":350,"default_color":"yellow","font_style":"handwriting",)"
                    R"("show_ruled_lines":true,"autosave_interval_ms":250,"legacy":{"a":[1]}})"));
    // The unknown legacy key does not spoil the load. AppSettings has no place for it, so the save
    // below writes a row without it.
    AppSettings s = db::load_app_settings(db.conn);
    EXPECT_TRUE(s.autostart);
    EXPECT_EQ(s.dock_position, "left");
    EXPECT_EQ(s.font_family, "Segoe Print");
    EXPECT_EQ(s.theme, "system");
    EXPECT_EQ(s.target_monitor, "primary");
    EXPECT_EQ(s.card_preset, "standard");
    EXPECT_TRUE(s.auto_check_updates);
    EXPECT_FALSE(s.dock_lock_enabled);
    ASSERT_TRUE(db::save_app_settings(db.conn, s));
    EXPECT_EQ(db.row("app_settings")->find("legacy"), std::string::npos);
}

TEST(SaveAppSettings, CreatesThenReplacesTheRow) {
    SettingsDb db;
    ASSERT_TRUE(db::save_app_settings(db.conn, AppSettings::defaults()));
    EXPECT_EQ(db.row("app_settings"), std::string(kDefaultsText));
    AppSettings s;
    s.card_preset = "wide";
    ASSERT_TRUE(db::save_app_settings(db.conn, s));
    EXPECT_EQ(db::load_app_settings(db.conn), s);
    // With the table gone, saving must report the database error, while loading still answers with
    // the defaults.
    ASSERT_TRUE(db.conn.execute("DROP TABLE settings"));
    auto failed = db::save_app_settings(db.conn, s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(failed.error().to_string(), "Database error: no such table: settings");
    EXPECT_EQ(db::load_app_settings(db.conn), AppSettings::defaults());
}

TEST(PinThrottleRow, ZeroIsNeverStored) {
    SettingsDb db;
    EXPECT_EQ(*db::load_pin_throttle(db.conn), PinThrottle{});
    ASSERT_TRUE(db::save_pin_throttle(db.conn, PinThrottle{}));  // no row: still fine
    ASSERT_TRUE(db::save_pin_throttle(db.conn, PinThrottle{3, 1700000000}));
    EXPECT_EQ(db.row("pin_throttle"), std::string(R"({"failed_attempts":3,"retry_after_unix":1700000000})"));
    EXPECT_EQ(*db::load_pin_throttle(db.conn), (PinThrottle{3, 1700000000}));
    // Only the record with both fields zero counts as empty. Zero attempts with a retry time of 5
    // is stored and read back, and the all-zero save that follows deletes the row.
    ASSERT_TRUE(db::save_pin_throttle(db.conn, PinThrottle{0, 5}));
    EXPECT_EQ(*db::load_pin_throttle(db.conn), (PinThrottle{0, 5}));
    ASSERT_TRUE(db::save_pin_throttle(db.conn, PinThrottle{}));
    EXPECT_FALSE(db.row("pin_throttle").has_value());
    EXPECT_EQ(*db::load_pin_throttle(db.conn), PinThrottle{});
}

TEST(PinThrottleRow, UnreadableJsonIsTheZeroRecordAndOtherFailuresAreErrors) {
    SettingsDb db;
    // In turn: not JSON, a missing field, a negative count, a count one above the u32 maximum, and
    // text after a complete array. Each load must succeed and yield zero.
    for (const char* value :
         {"'not json'", R"('{"failed_attempts":1}')", R"('{"failed_attempts":-1,"retry_after_unix":0}')",
          R"('{"failed_attempts":4294967296,"retry_after_unix":0}')", R"('[1,2] x')"}) {
        db.put("pin_throttle", value);
        auto t = db::load_pin_throttle(db.conn);
        ASSERT_TRUE(t) << value;
        EXPECT_EQ(*t, PinThrottle{}) << value;
    }
    // The array form is read as attempts, then retry time, and the time goes up to the largest
    // 64-bit unsigned value.
    db.put("pin_throttle", R"('[7, 18446744073709551615]')");
    EXPECT_EQ(*db::load_pin_throttle(db.conn), (PinThrottle{7, 18446744073709551615ull}));
    db.put("pin_throttle", R"('{"retry_after_unix":9,"x":null,"failed_attempts":2}')");
    EXPECT_EQ(*db::load_pin_throttle(db.conn), (PinThrottle{2, 9}));
    // The next save replaces whatever was there.
    db.put("pin_throttle", "'garbage'");
    ASSERT_TRUE(db::save_pin_throttle(db.conn, PinThrottle{1, 2}));
    EXPECT_EQ(*db::load_pin_throttle(db.conn), (PinThrottle{1, 2}));
    // The bytes spell 12, but the column type is wrong. That is a failure to read the row and not
    // bad JSON, so it comes back as a Database error instead of a zero record.
    db.put("pin_throttle", "x'3132'");  // a blob, not text
    auto not_text = db::load_pin_throttle(db.conn);
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind(), AppError::Kind::Database);
    ASSERT_TRUE(db.conn.execute("DROP TABLE settings"));
    EXPECT_FALSE(db::load_pin_throttle(db.conn));
    EXPECT_FALSE(db::save_pin_throttle(db.conn, PinThrottle{1, 1}));
}

}  // namespace
}  // namespace quillery
