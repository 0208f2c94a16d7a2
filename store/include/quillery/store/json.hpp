#pragma once
// The strict JSON reader shared by every record reader (notes, settings,
// backups, command payloads, the update manifest). Writing stays with
// nlohmann::ordered_json.
//
// parse() reads exactly one value with nothing but JSON white space around it
// and keeps, for every value, where it stood, so that record readers report
// "… at line L column C". Object members keep their order and repeats, so a
// reader can refuse a repeated field.
//
// read_struct() reads a record in the two forms our readers take: an object
// (keys matched exactly, unknown keys skipped, a repeated field fails) or an
// array of the field values in declaration order. Its messages:
//   missing field `x`                          (at the object's closing brace)
//   duplicate field `x`                        (at the end of the repeated key)
//   invalid length N, expected struct X with M elements   (at the closing bracket)
//   invalid type: <found>, expected <what>     (at the end of a scalar, before a container)
//   invalid value: integer `N`, expected u32   (at the end of the number)
//   unknown variant `x`, expected `a` or `b`
//   trailing characters, EOF while parsing a value, …  (syntax)
// <found> is e.g. "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "null", "sequence", "map".
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/platform/result.hpp"

namespace quillery::json {

// Line from 1; column counts the bytes of that line read so far, so it is the
// 1-based column of the last byte read (0 at the start of a line).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

struct JsonError {
    std::string message;
    std::optional<Position> position;

    // The message, followed by " at line L column C" when there is a position.
    std::string to_string() const;
    // Error("message", line: L, column: C)
    std::string debug() const;

    static JsonError at(std::string message, Position position) { return {std::move(message), position}; }
};

template <class T>
using JsonResult = Result<T, JsonError>;

class Value {
public:
    enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
    struct Member;

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    bool as_bool() const { return bool_; }
    // Integers: a non-negative one is held as its magnitude, a negative one as
    // its two's complement in int64 (an integer beyond both ranges is a Float).
    bool is_negative_integer() const { return kind_ == Kind::Integer && negative_; }
    std::uint64_t as_u64() const { return u64_; }
    std::int64_t as_i64() const { return static_cast<std::int64_t>(u64_); }
    double as_double() const { return double_; }
    const std::string& as_string() const { return string_; }
    const std::vector<Value>& items() const { return items_; }
    const std::vector<Member>& members() const { return members_; }

    // The first member with that key, or null.
    const Value* find(std::string_view key) const;

    // Where the value stood: start() is the position before its first byte,
    // end() after its last byte, peek() at its first byte.
    Position start() const { return start_; }
    Position end() const { return end_; }
    Position peek() const { return {start_.line, start_.column + 1}; }

    // What was found, in the readers' words ("integer `5`", "map", …).
    std::string unexpected() const;
    // "invalid type: <found>, expected <expected>" where such errors stand.
    JsonError invalid_type(std::string_view expected) const;
    // The position at which a type error about this value is reported.
    Position error_position() const;

private:
    friend class Parser;
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    bool negative_ = false;
    std::uint64_t u64_ = 0;
    double double_ = 0;
    std::string string_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    Position start_;
    Position end_;
    std::size_t offset_ = 0;  // of the first byte in the parsed text
};

struct Value::Member {
    std::string key;
    Position key_end;  // after the key's closing quote
    Value value;
};

// Reads one JSON value; only blanks, tabs, carriage returns and line feeds may
// stand around it.
JsonResult<Value> parse(std::string_view text);

// How much of a document the limited parse builds, for readers of large
// texts that know what they will look at. Everything is still read and
// checked, so the errors and positions are those of parse(); what is not kept
// simply does not appear among items() or members().
struct Limits {
    // Members of the top object with other keys are not kept (none: all keys).
    std::span<const std::string_view> keys;
    // Items or members kept by the top container and by the containers of its
    // values; containers deeper down keep none.
    std::size_t top_children = 0;
    std::size_t inner_children = 0;
};
JsonResult<Value> parse(std::string_view text, const Limits& limits);

// ---- Record readers ---------------------------------------------------------

// Each reads one field value into its target or gives the error.
using ReadError = std::optional<JsonError>;

// Reads the items of an array value from a limited parse of `text` one at a
// time, each built under `item_limits`, and hands each to `read`; the first
// error ends it. "invalid type: …, expected a sequence" for a value that is no
// array. `text` must be the text that was parsed.
ReadError for_each_item(std::string_view text, const Value& array, const Limits& item_limits,
                        const std::function<ReadError(const Value&)>& read);
ReadError read_value(const Value& v, std::string& out);                 // "a string"
ReadError read_value(const Value& v, bool& out);                        // "a boolean"
ReadError read_value(const Value& v, std::int64_t& out);                // "i64"
ReadError read_value(const Value& v, std::int32_t& out);                // "i32"
ReadError read_value(const Value& v, std::uint32_t& out);               // "u32"
ReadError read_value(const Value& v, std::uint64_t& out);               // "u64"
ReadError read_value(const Value& v, double& out);                      // "f64"; integers are taken too
ReadError read_value(const Value& v, std::optional<std::string>& out);  // null or "a string"

// Reads a unit-variant enum given as one of `names` (exactly), or as a one-key
// object {"name": null}. Gives the index of the name.
JsonResult<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names);

enum class Presence {
    Required,   // must be there in both forms
    Optional,   // object form: may be absent (takes its default); array form: required
    Defaulted,  // may be absent in both forms (takes its default)
};

struct FieldSpec {
    std::string_view name;
    Presence presence = Presence::Required;
    std::function<ReadError(const Value&)> read;
    std::function<void()> set_default;  // for Optional and Defaulted fields
};

// A required field read with read_value into `target`.
template <class T>
FieldSpec required(std::string_view name, T& target) {
    return {name, Presence::Required, [&target](const Value& v) { return read_value(v, target); }, {}};
}
// An optional text: absent or null means none; required in the array form.
inline FieldSpec optional(std::string_view name, std::optional<std::string>& target) {
    return {name, Presence::Optional, [&target](const Value& v) { return read_value(v, target); },
            [&target] { target.reset(); }};
}
// A field that takes `fallback` when absent, in either form.
template <class T>
FieldSpec defaulted(std::string_view name, T& target, T fallback) {
    return {name, Presence::Defaulted, [&target](const Value& v) { return read_value(v, target); },
            [&target, fallback] { target = fallback; }};
}

// Reads a record named `struct_name` from an object or an array, in the field
// order given. See the top of this file for the messages.
ReadError read_struct(const Value& v, std::string_view struct_name, std::span<const FieldSpec> fields);

// A text as a double-quoted literal with escapes, the way error texts show it.
std::string debug_quote(std::string_view text);

// "struct X with N elements" ("with 1 element" for one field).
std::string struct_length_text(std::string_view struct_name, std::size_t fields);

}  // namespace quillery::json
