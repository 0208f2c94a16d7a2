/*
 * Checks the JSON reader from raw text up to typed structs, pinning the exact wording and position
 * of its errors. Text goes through parse, which yields a Value tree or an error, and read_value,
 * read_variant and read_struct then turn a Value into C++ data. read_value and read_struct return
 * a result that is empty on success, so EXPECT_FALSE around them means the read worked.
 * read_variant returns an index or an error, so there EXPECT_FALSE means a refusal. The locale
 * case changes process-wide settings and has to put them back.
 */
#include "quillery/store/json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include <stdlib.h>

namespace quillery::json {
namespace {

// Gives a marker for text that parses, so a case expecting an error fails with a readable
// difference instead of calling error() on a success.
std::string parse_error(std::string_view text) {
    auto v = parse(text);
    if (v) return "(parsed)";
    return v.error().to_string();
}

TEST(JsonSyntax, MessagesAndPositions) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"1 x", "trailing characters at line 1 column 3"},
        {"{\"a\": 1}\n\n  }", "trailing characters at line 3 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"x", "expected value at line 1 column 1"},
        {"trux", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"{\n  \"notes\": [\n    1,\n    ]\n}", "trailing comma at line 4 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonSyntax, DeepNestingIsRefusedNotACrash) {
    // The 128th open bracket is the one refused, so nesting depth stays bounded however long the
    // input is. The 100 levels below stay under that limit.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    std::string ok = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse(ok));
}

TEST(JsonValues, ReadsScalarsStringsAndEscapes) {
    auto v = parse(R"( {"s": "a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\udccc", "n": -42, "u": 18446744073709551615,
                       "f": 1.5, "big": 18446744073709551616, "t": true, "z": null, "e": [], "o": {}} )");
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->find("s")->as_string(), "a\"b\\c/\b\f\n\r\t\xC3\xA9\xF0\x9F\x93\x8C");
    EXPECT_EQ(v->find("n")->as_i64(), -42);
    EXPECT_TRUE(v->find("n")->is_negative_integer());
    EXPECT_EQ(v->find("u")->as_u64(), 18446744073709551615ull);
    EXPECT_EQ(v->find("f")->kind(), Value::Kind::Float);
    // One more than the largest unsigned 64-bit integer. It still parses, but as a Float, so large
    // integers change kind rather than fail.
    EXPECT_EQ(v->find("big")->kind(), Value::Kind::Float);
    EXPECT_TRUE(v->find("t")->as_bool());
    EXPECT_TRUE(v->find("z")->is_null());
    EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(JsonValues, KeepsRepeatedKeysInOrder) {
    auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(v);
    // The tree keeps both `a` members. Refusing repeats is left to read_struct, which can only
    // report a duplicate field because nothing was merged here.
    ASSERT_EQ(v->members().size(), 3u);
    EXPECT_EQ(v->members()[2].key, "a");
    EXPECT_EQ(v->members()[2].value.as_u64(), 3u);
}

TEST(JsonValues, DescribesWhatWasFound) {
    struct Case {
        const char* text;
        const char* found;
    };
    // These phrases become the middle part of the "invalid type" and "invalid value" messages. An
    // exponent makes a number floating point even when it is whole, so `2e3` prints as `2000.0`.
    // `-0` is floating point too, since an integer zero could not keep the sign.
    const Case cases[] = {
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-7", "integer `-7`"},
        {"1.5", "floating point `1.5`"},
        {"2e3", "floating point `2000.0`"},
        {"-0", "floating point `-0.0`"},
        {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
        {"null", "null"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->unexpected(), c.found) << c.text;
    }
}

TEST(JsonFieldReaders, TypeAndRangeMessages) {
    // Dereferences the parse result unchecked, so each text given to it must be valid JSON.
    auto value = [](const char* text) { return *parse(text); };
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    bool b = false;
    std::string s;
    std::optional<std::string> opt;

    EXPECT_FALSE(read_value(value("4294967295"), u32));
    EXPECT_EQ(u32, 4294967295u);
    // An integer that does not fit is an "invalid value", while a number of another kind, such as
    // `1.0` below, is an "invalid type" even though its value would fit. Scalars are reported at
    // their last character, here the tenth digit.
    EXPECT_EQ(read_value(value("4294967296"), u32)->to_string(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(read_value(value("-1"), u32)->to_string(),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(read_value(value("1.0"), u32)->to_string(),
              "invalid type: floating point `1.0`, expected u32 at line 1 column 3");
    EXPECT_FALSE(read_value(value("18446744073709551615"), u64));
    EXPECT_FALSE(read_value(value("-9223372036854775808"), i64));
    EXPECT_EQ(i64, INT64_MIN);
    EXPECT_EQ(read_value(value("9223372036854775808"), i64)->to_string(),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    std::int32_t i32 = 0;
    EXPECT_FALSE(read_value(value("-2147483648"), i32));
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_EQ(read_value(value("2147483648"), i32)->to_string(),
              "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
    EXPECT_EQ(read_value(value("-2147483649"), i32)->to_string(),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    double f = 0;
    // The conversion is one-way: a double accepts an integer, but an integer target refuses a
    // floating point number.
    EXPECT_FALSE(read_value(value("-3"), f));
    EXPECT_EQ(f, -3.0);
    EXPECT_FALSE(read_value(value("2.5e1"), f));
    EXPECT_EQ(f, 25.0);
    EXPECT_EQ(read_value(value("true"), f)->to_string(),
              "invalid type: boolean `true`, expected f64 at line 1 column 4");
    EXPECT_EQ(read_value(value("\"3\""), i64)->to_string(),
              "invalid type: string \"3\", expected i64 at line 1 column 3");
    EXPECT_EQ(read_value(value("null"), b)->to_string(), "invalid type: null, expected a boolean at line 1 column 4");
    // A container is reported where it begins, before it is entered.
    EXPECT_EQ(read_value(value("  [1, 2]"), s)->to_string(),
              "invalid type: sequence, expected a string at line 1 column 2");
    EXPECT_EQ(read_value(value("{}"), s)->to_string(), "invalid type: map, expected a string at line 1 column 0");
    // An optional target takes null as "no value". Anything else goes by the rules of the inner
    // type, so the message below says "a string" and does not mention null.
    EXPECT_FALSE(read_value(value("null"), opt));
    EXPECT_FALSE(opt.has_value());
    EXPECT_EQ(read_value(value("1"), opt)->to_string(),
              "invalid type: integer `1`, expected a string at line 1 column 1");
}

TEST(JsonVariant, ExactNamesOrAOneKeyObject) {
    constexpr std::string_view names[] = {"active", "archived"};
    // The result is an index into the list of names, so the order of that list carries meaning for
    // the caller.
    EXPECT_EQ(*read_variant(*parse("\"archived\""), names), 1u);
    EXPECT_EQ(*read_variant(*parse("{\"active\": null}"), names), 0u);
    EXPECT_EQ(read_variant(*parse("\"Active\""), names).error().to_string(),
              "unknown variant `Active`, expected `active` or `archived` at line 1 column 8");
    constexpr std::string_view three[] = {"a", "b", "c"};
    // The wording depends on how many names there are: one is given alone, two are joined by "or",
    // and three are listed after "one of".
    EXPECT_EQ(read_variant(*parse("\"d\""), three).error().message,
              "unknown variant `d`, expected one of `a`, `b`, `c`");
    constexpr std::string_view one[] = {"a"};
    EXPECT_EQ(read_variant(*parse("\"d\""), one).error().message, "unknown variant `d`, expected `a`");
    // In object form the name is the key and its value must be null, so a known name with the
    // payload 1 is refused.
    EXPECT_FALSE(read_variant(*parse("{\"active\": 1}"), names));
    EXPECT_FALSE(read_variant(*parse("{\"paused\": null}"), names));
    EXPECT_FALSE(read_variant(*parse("3"), names));
}

struct Pair {
    std::string name;
    std::uint32_t count = 0;
    bool flag = false;
};

// Parse errors and field errors come back through the same return type, so callers check one
// result. The order of the field table also sets the positions used by the array form.
ReadError read_pair(std::string_view text, Pair& p) {
    auto v = parse(text);
    if (!v) return v.error();
    const FieldSpec fields[] = {required("name", p.name), required("count", p.count), defaulted("flag", p.flag, true)};
    return read_struct(*v, "Pair", fields);
}

TEST(JsonStruct, ObjectAndArrayForms) {
    Pair p;
    // Object keys may come in another order than the table, and an unknown key is skipped together
    // with everything nested in it.
    EXPECT_FALSE(read_pair(R"({"count": 2, "extra": {"deep": [1, {"x": null}]}, "name": "n"})", p));
    EXPECT_EQ(p.name, "n");
    EXPECT_EQ(p.count, 2u);
    EXPECT_TRUE(p.flag);
    EXPECT_FALSE(read_pair(R"(["m", 3, false])", p));
    EXPECT_EQ(p.name, "m");
    EXPECT_FALSE(p.flag);
    // The previous read left flag false, so finding it true shows that the default is written into
    // the target when the element is absent, not merely left as it was.
    EXPECT_FALSE(read_pair(R"(["m", 3])", p));
    EXPECT_TRUE(p.flag);

    struct Case {
        const char* text;
        const char* error;
    };
    // Errors surface in reading order. A missing field is known only at the closing brace, column
    // 13 in the first case, while a duplicate is caught at the end of the repeated key, before its
    // value. In the fourth case the wrong type of the first `name` therefore wins over the repeat.
    // A default covers an absent field but not an explicit null.
    const Case cases[] = {
        {R"({"name": "n"})", "missing field `count` at line 1 column 13"},
        {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
        {R"({"name": "a", "name": "a", "count": 1})", "duplicate field `name` at line 1 column 20"},
        {R"({"name": 1, "name": "a"})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {R"(["a"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"},
        {R"(["a", 1, true, 4])", "trailing characters at line 1 column 16"},
        {R"("pair")", "invalid type: string \"pair\", expected struct Pair at line 1 column 6"},
        {R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
        {R"({"name": "a", "count": 1, "flag": null})", "invalid type: null, expected a boolean at line 1 column 38"},
    };
    for (const auto& c : cases) {
        // A fresh target for each case keeps values from an earlier read out of the next one.
        Pair q;
        auto e = read_pair(c.text, q);
        ASSERT_TRUE(e.has_value()) << c.text;
        EXPECT_EQ(e->to_string(), c.error) << c.text;
    }
    EXPECT_EQ(struct_length_text("SetupPinPayload", 1), "struct SetupPinPayload with 1 element");
    EXPECT_EQ(struct_length_text("ExportData", 3), "struct ExportData with 3 elements");
}

TEST(JsonError, DebugForm) {
    EXPECT_EQ(JsonError::at("missing field `id`", {2, 5}).debug(), "Error(\"missing field `id`\", line: 2, column: 5)");
    // An error without a position prints its message alone, with no "at line" part.
    EXPECT_EQ((JsonError{"bad", std::nullopt}).to_string(), "bad");
}

// The GUI takes its locale from the environment; a decimal comma there must not
// change how JSON numbers read. Builds a comma locale of its own when the
// system's locale sources are there.
TEST(JsonValues, ReadsFractionsTheSameUnderADecimalCommaLocale) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/quillery-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string build = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.utf8' >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0;
    const char* old_locpath = std::getenv("LOCPATH");
    // Copied now, because the setenv call below may invalidate the pointer that getenv returned.
    const std::string saved_locpath = old_locpath ? old_locpath : "";
    setenv("LOCPATH", dir.c_str(), 1);
    // Passing nullptr only queries the locale. The name is copied because later setlocale calls
    // may overwrite the returned buffer.
    const std::string saved_numeric = std::setlocale(LC_NUMERIC, nullptr);
    const bool switched = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;

    // The outcome is stored and checked only after the cleanup. ASSERT and GTEST_SKIP return from
    // the function, so using them here would leave the changed locale, the environment and the
    // directory behind.
    std::optional<double> value;
    if (switched) {
        // A conversion that followed the locale would stop at the dot and give 1 instead of 1.5.
        auto v = parse(R"({"f": 1.5})");
        if (v && v->find("f")) value = v->find("f")->as_double();
    }
    std::setlocale(LC_NUMERIC, saved_numeric.c_str());
    // A variable that was unset is removed again rather than set to an empty string, which is a
    // different state.
    if (old_locpath)
        setenv("LOCPATH", saved_locpath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    std::system(("rm -rf '" + dir + "'").c_str());

    if (!switched) GTEST_SKIP() << "no de_DE locale sources to build a decimal-comma locale from";
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 1.5);
}

}  // namespace
}  // namespace quillery::json
