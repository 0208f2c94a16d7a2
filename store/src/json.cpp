/*
 * Parses JSON text into Value trees and reads those trees into typed fields, reporting errors with
 * line and column. The parser is recursive descent over one cursor, and each Value remembers where
 * it started and ended so that a later type error can still point into the text. Optional limits
 * decide which children are kept, but skipped ones are checked just as strictly. A large array can
 * be parsed without its items and then visited one item at a time from the same text. On success a
 * ReadError is empty, and reading stops at the first error.
 */
#include "quillery/store/json.hpp"

#include <locale.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quillery::json {

std::string JsonError::to_string() const {
    // Errors without a place in the text give the bare message.
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::string JsonError::debug() const {
    std::string out = "Error(" + debug_quote(message);
    if (position) {
        out += ", line: " + std::to_string(position->line) + ", column: " + std::to_string(position->column);
    }
    return out + ")";
}

// ---- Parser -----------------------------------------------------------------

namespace {

// JSON numbers always use a full stop; the GUI's locale may not, so read them
// under the "C" locale whatever the process has set.
double strtod_c(const char* text) {
    // Created once on first use and kept for the life of the process. If it can't be created,
    // strtod follows whatever locale the process has set.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale ? strtod_l(text, nullptr, c_locale) : std::strtod(text, nullptr);
}

}  // namespace

// One cursor over the text, used for a single pass. The text and the limits are borrowed, not
// copied, so both must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text, const Limits* limits = nullptr) : text_(text), limits_(limits) {}

    JsonResult<Value> parse_document() {
        Value v;
        if (auto e = parse_value(v, 0, 0, true)) return fail(std::move(*e));
        skip_ws();
        // One value must fill the whole document. After it only white space may follow, so "1 2"
        // fails at the 2.
        if (i_ < text_.size()) return fail(peek_error("trailing characters"));
        return v;
    }

    // Reads the items of an array that parse_document kept without them, one
    // at a time, each as the top of its own limits.
    ReadError each_item(const Value& array, int depth, const std::function<ReadError(const Value&)>& read) {
        // Puts the cursor back on the opening bracket. A column is the offset minus the line
        // start, so the line start is recovered by subtraction: offset 20 and column 5 give 15.
        // Error positions then match those of a parse from the beginning.
        i_ = array.offset_;
        line_ = array.start_.line;
        line_start_ = array.offset_ - array.start_.column;
        advance();  // the opening bracket
        skip_ws();
        if (at_end()) return error("EOF while parsing a list");
        if (peek() == ']') return std::nullopt;
        while (true) {
            // A fresh Value for each item means that only one item is held at a time; read() must
            // copy whatever it wants to keep.
            Value item;
            // Level 0 makes the item the top of its limits, so the key filter applies to the
            // item's own members.
            if (auto e = parse_value(item, depth, 0, true)) return e;
            if (auto e = read(item)) return e;
            skip_ws();
            if (at_end()) return error("EOF while parsing a list");
            char c = peek();
            if (c == ']') return std::nullopt;
            if (c != ',') return peek_error("expected `,` or `]`");
            advance();
        }
    }

private:
    // Bounds the recursion and so the stack. Depth starts at 0 and is tested before a container is
    // entered, so from the top of a document 128 nested containers pass and the 129th fails.
    static constexpr int kMaxDepth = 128;

    // How many children a container `level` steps below the top keeps.
    std::size_t kept_children(int level) const {
        // Without limits everything is kept. With them, the top container and its direct children
        // have their own caps, and anything deeper keeps no children.
        if (!limits_) return SIZE_MAX;
        if (level == 0) return limits_->top_children;
        if (level == 1) return limits_->inner_children;
        return 0;
    }
    bool keeps_member(int level, std::string_view key) const {
        // Only members of the top object are filtered by key, and an empty key list means no
        // filter.
        if (!limits_ || level != 0 || limits_->keys.empty()) return true;
        for (std::string_view k : limits_->keys) {
            if (k == key) return true;
        }
        return false;
    }

    // Columns count bytes from the line start, not characters. At the cursor this is the number of
    // bytes already read on the line.
    Position pos_at(std::size_t index) const { return {line_, index - line_start_}; }
    Position pos() const { return pos_at(i_); }
    // Position of the byte about to be read.
    JsonError peek_error(std::string msg) const {
        // Points one past the cursor, which is the one-based column of the unread byte. In {"a" 1}
        // the missing colon is noticed at index 5 and reported as column 6. At the end of the text
        // there is no such byte, so nothing is added.
        return JsonError::at(std::move(msg), pos_at(i_ < text_.size() ? i_ + 1 : i_));
    }
    JsonError error(std::string msg) const { return JsonError::at(std::move(msg), pos()); }

    void advance() {
        // The cursor moves forward only through here, so the line number and line start stay
        // right. The caller must have checked that a byte is left.
        if (text_[i_] == '\n') {
            ++line_;
            line_start_ = i_ + 1;
        }
        ++i_;
    }
    void skip_ws() {
        while (i_ < text_.size()) {
            char c = text_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }
    bool at_end() const { return i_ >= text_.size(); }
    char peek() const { return text_[i_]; }

    // `level` counts containers below the top of the limits; a value that is
    // not built is checked all the same, so every error stays where it was.
    ReadError parse_value(Value& v, int depth, int level, bool build) {
        skip_ws();
        if (at_end()) return error("EOF while parsing a value");
        // Taken after white space, so both mark the first byte of the value. each_item() relies on
        // the pair to find an array again.
        v.start_ = pos();
        v.offset_ = i_;
        char c = peek();
        ReadError e;
        switch (c) {
            case 'n':
                e = parse_literal("null");
                v.kind_ = Value::Kind::Null;
                break;
            case 't':
                e = parse_literal("true");
                v.kind_ = Value::Kind::Bool;
                v.bool_ = true;
                break;
            case 'f':
                e = parse_literal("false");
                v.kind_ = Value::Kind::Bool;
                v.bool_ = false;
                break;
            case '"':
                advance();
                v.kind_ = Value::Kind::String;
                e = parse_string(v.string_, build);
                break;
            case '[':
                // Tested before the bracket is consumed, so the error position is just before it.
                if (depth >= kMaxDepth) return error("recursion limit exceeded");
                advance();
                e = parse_array(v, depth + 1, level, build);
                break;
            case '{':
                if (depth >= kMaxDepth) return error("recursion limit exceeded");
                advance();
                e = parse_object(v, depth + 1, level, build);
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    e = parse_number(v);
                } else {
                    return peek_error("expected value");
                }
        }
        if (e) return e;
        // One past the last byte. It is set only on success; after an error the Value is half
        // filled and must not be used.
        v.end_ = pos();
        return std::nullopt;
    }

    ReadError parse_literal(std::string_view word) {
        // Begins with the letter that parse_value has only looked at. What follows the word is not
        // checked here: in "nullx" the x is left for the caller to reject.
        for (char expected : word) {
            if (at_end()) return error("EOF while parsing a value");
            if (peek() != expected) {
                // The wrong byte is consumed so that the reported column includes it: "nul!" fails
                // at column 4.
                advance();
                return error("expected ident");
            }
            advance();
        }
        return std::nullopt;
    }

    ReadError parse_number(Value& v) {
        std::size_t begin = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (at_end()) return error("EOF while parsing a value");
        if (peek() == '0') {
            advance();
            // JSON allows no leading zeros, so 0 and 0.5 pass and 01 fails.
            if (!at_end() && peek() >= '0' && peek() <= '9') return peek_error("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            return peek_error("invalid number");
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end()) return error("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return peek_error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end()) return error("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return peek_error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        std::string_view digits = text_.substr(begin, i_ - begin);
        // Whole numbers are kept exact where 64 bits allow it. If from_chars reports overflow,
        // control falls through to the floating-point path, so 18446744073709551616 is accepted as
        // a rounded Float.
        if (!is_float) {
            std::string_view magnitude = negative ? digits.substr(1) : digits;
            std::uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
            if (ec == std::errc() && ptr == magnitude.data() + magnitude.size()) {
                // The magnitude of the smallest int64 is 2^63, one more than the largest positive
                // value. -9223372036854775808 therefore stays an integer, while one less becomes a
                // Float.
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                if (!negative) {
                    v.kind_ = Value::Kind::Integer;
                    v.u64_ = value;
                    return std::nullopt;
                }
                // Negative zero is a float, as in the reader we mirror.
                if (value != 0 && value <= kMinMagnitude) {
                    v.kind_ = Value::Kind::Integer;
                    v.negative_ = true;
                    // Stores the two's complement bits without signed overflow: for -5 this is
                    // 2^64 - 5. The negative_ flag is what tells it from a large positive number.
                    v.u64_ = ~value + 1;
                    return std::nullopt;
                }
            }
        }
        // strtod needs a terminating null, which a view into the middle of the text doesn't have.
        std::string copy(digits);
        double d = strtod_c(copy.c_str());
        // A value too large for a double, such as 1e400, is an error. One too small is let through
        // as whatever strtod returns.
        if (std::isinf(d)) return error("number out of range");
        v.kind_ = Value::Kind::Float;
        v.double_ = d;
        return std::nullopt;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    ReadError read_hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return error("EOF while parsing a string");
            int d = hex_digit(peek());
            // The byte is consumed before it is judged, so the error position includes the bad
            // digit.
            advance();
            if (d < 0) return error("invalid escape");
            // Each digit shifts the earlier ones left by four bits: 00e9 ends as 14 * 16 + 9 =
            // 233.
            out = out * 16 + static_cast<std::uint32_t>(d);
        }
        return std::nullopt;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits. U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Length of the valid UTF-8 sequence at i_, or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(text_[i_ + k]); };
        unsigned char c = b(0);
        // Continuation bytes, and C0 and C1, which could only start overlong forms, give 0 and are
        // rejected.
        std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // The length test must come before the loop, which reads the bytes that follow without
        // checking for the end.
        if (need == 0 || c > 0xF4 || i_ + need > text_.size()) return 0;
        for (std::size_t k = 1; k < need; ++k) {
            if ((b(k) & 0xC0) != 0x80) return 0;
        }
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
        return need;
    }

    // A string that is not built is read into a scratch buffer, so that
    // skipping costs no more memory than the longest string.
    ReadError parse_string(std::string& built, bool build) {
        // Escapes and encoding are checked in the same way for both targets, so skipped text
        // raises the same errors as text that is kept.
        std::string& out = build ? built : scratch_;
        if (!build) scratch_.clear();
        while (true) {
            if (at_end()) return error("EOF while parsing a string");
            // Unsigned, so that bytes from 0x80 up don't turn negative and pass for control
            // characters below.
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return std::nullopt;
            }
            if (c < 0x20) {
                advance();
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                advance();
                if (at_end()) return error("EOF while parsing a string");
                char esc = peek();
                advance();
                switch (esc) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (auto e = read_hex4(cp)) return e;
                        // A low surrogate can't come first; it is valid only as the second half of
                        // the pair read below.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (i_ + 1 >= text_.size() || text_[i_] != '\\' || text_[i_ + 1] != 'u') {
                                if (at_end()) return error("EOF while parsing a string");
                                return error("unexpected end of hex escape");
                            }
                            advance();
                            advance();
                            std::uint32_t low = 0;
                            if (auto e = read_hex4(low)) return e;
                            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
                            // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return error("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            std::size_t n = utf8_length();
            if (n == 0) {
                advance();
                return error("invalid unicode code point");
            }
            out.append(text_.substr(i_, n));
            // Steps bytewise to keep the cursor rules of advance(); no byte of a multibyte
            // sequence can be a newline.
            for (std::size_t k = 0; k < n; ++k) advance();
        }
    }

    ReadError parse_array(Value& v, int depth, int level, bool build) {
        v.kind_ = Value::Kind::Array;
        // Zero when the array itself is being skipped, so nothing inside it is built either.
        const std::size_t keep = build ? kept_children(level) : 0;
        skip_ws();
        if (at_end()) return error("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return std::nullopt;
        }
        while (true) {
            Value item;
            // Decided before the item is parsed, so that an item which won't be kept isn't built
            // first. Once the cap is reached the size stops growing and later items are only
            // checked.
            const bool kept = v.items_.size() < keep;
            if (auto e = parse_value(item, depth, level + 1, kept)) return e;
            if (kept) v.items_.push_back(std::move(item));
            skip_ws();
            if (at_end()) return error("EOF while parsing a list");
            char c = peek();
            if (c == ']') {
                advance();
                return std::nullopt;
            }
            if (c != ',') return peek_error("expected `,` or `]`");
            advance();
            skip_ws();
            // Caught here because parse_value would report the bracket as a missing value. If the
            // text ends instead, the next parse_value call reports that.
            if (!at_end() && peek() == ']') return peek_error("trailing comma");
        }
    }

    ReadError parse_object(Value& v, int depth, int level, bool build) {
        v.kind_ = Value::Kind::Object;
        const std::size_t keep = build ? kept_children(level) : 0;
        skip_ws();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return std::nullopt;
        }
        while (true) {
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() != '"') return peek_error("key must be a string");
            advance();
            Value::Member member;
            // Keys are built even in skipped objects, because the key filter needs the text.
            if (auto e = parse_string(member.key, true)) return e;
            // Just past the closing quote; errors about the name itself, such as an unknown
            // variant or a duplicate field, point here.
            member.key_end = pos();
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() != ':') return peek_error("expected `:`");
            advance();
            // Filtered members don't use up the cap, since only kept ones are counted: with a cap
            // of 2, unwanted keys in front don't push out wanted ones. Repeated keys are all kept
            // as separate members.
            const bool kept = v.members_.size() < keep && keeps_member(level, member.key);
            if (auto e = parse_value(member.value, depth, level + 1, kept)) return e;
            if (kept) v.members_.push_back(std::move(member));
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            char c = peek();
            if (c == '}') {
                advance();
                return std::nullopt;
            }
            if (c != ',') return peek_error("expected `,` or `}`");
            advance();
            skip_ws();
            if (!at_end() && peek() == '}') return peek_error("trailing comma");
        }
    }

    std::string_view text_;
    // Null means no limits. It points at the caller's object.
    const Limits* limits_;
    std::string scratch_;
    std::size_t i_ = 0;
    // Lines count from one, while offsets count from zero.
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

JsonResult<Value> parse(std::string_view text) { return Parser(text).parse_document(); }

JsonResult<Value> parse(std::string_view text, const Limits& limits) { return Parser(text, &limits).parse_document(); }

// The text must be the same one the array was parsed from, because the stored offset is used as an
// index into it.
ReadError for_each_item(std::string_view text, const Value& array, const Limits& item_limits,
                        const std::function<ReadError(const Value&)>& read) {
    if (!array.is_array()) return array.invalid_type("a sequence");
    // The depth only guards against nesting, which parse() has checked already.
    return Parser(text, &item_limits).each_item(array, 1, read);
}

// ---- Values -----------------------------------------------------------------

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // Works on bytes. Those from 0x80 up pass through unchanged, so UTF-8 text stays readable and
    // is not checked.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

const Value* Value::find(std::string_view key) const {
    // A linear search in text order, so the first of several equal keys wins. The pointer is into
    // this Value and ends with it.
    for (const auto& m : members_) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

namespace {

std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    // Fixed notation can be long: the largest double has 309 digits before the point and the
    // smallest needs over 320 places after it. Both fit.
    char buf[400];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string out = ec == std::errc() ? std::string(buf, ptr) : std::to_string(d);
    // Keeps a whole float from reading like an integer in a message: 3 becomes "3.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string Value::unexpected() const {
    switch (kind_) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return bool_ ? "boolean `true`" : "boolean `false`";
        case Kind::Integer:
            // A negative integer sits in u64_ as two's complement, so printing that field directly
            // would show a huge number.
            return "integer `" + (negative_ ? std::to_string(as_i64()) : std::to_string(u64_)) + "`";
        case Kind::Float:
            return "floating point `" + float_text(double_) + "`";
        case Kind::String:
            return "string " + debug_quote(string_);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

Position Value::error_position() const {
    // A scalar is read before the error is known; a container is not entered.
    return (kind_ == Kind::Array || kind_ == Kind::Object) ? start_ : end_;
}

JsonError Value::invalid_type(std::string_view expected) const {
    return JsonError::at("invalid type: " + unexpected() + ", expected " + std::string(expected), error_position());
}

// ---- Field readers ----------------------------------------------------------

ReadError read_value(const Value& v, std::string& out) {
    // The target is written only after the type check, so on failure it keeps its old value.
    if (!v.is_string()) return v.invalid_type("a string");
    out = v.as_string();
    return std::nullopt;
}

ReadError read_value(const Value& v, bool& out) {
    if (v.kind() != Value::Kind::Bool) return v.invalid_type("a boolean");
    out = v.as_bool();
    return std::nullopt;
}

namespace {
template <class I>
ReadError read_signed(const Value& v, I& out, const char* name) {
    if (v.kind() != Value::Kind::Integer) return v.invalid_type(name);
    // The signs are compared separately because each form has its own 64-bit range. For i32,
    // 2147483648 fails on the unsigned side, and a value below -2147483648 on the signed one.
    bool fits = v.is_negative_integer() ? v.as_i64() >= std::numeric_limits<I>::min()
                                        : v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
    // A whole number of the wrong size is an "invalid value", unlike the "invalid type" given for
    // a number with a fraction.
    if (!fits) return JsonError::at("invalid value: " + v.unexpected() + ", expected " + name, v.end());
    out = static_cast<I>(v.as_i64());
    return std::nullopt;
}
}  // namespace

ReadError read_value(const Value& v, std::int64_t& out) { return read_signed(v, out, "i64"); }
ReadError read_value(const Value& v, std::int32_t& out) { return read_signed(v, out, "i32"); }

ReadError read_value(const Value& v, double& out) {
    switch (v.kind()) {
        case Value::Kind::Float:
            out = v.as_double();
            return std::nullopt;
        case Value::Kind::Integer:
            // Integers are accepted for a float field. Above 2^53 the conversion may round.
            out = v.is_negative_integer() ? static_cast<double>(v.as_i64()) : static_cast<double>(v.as_u64());
            return std::nullopt;
        default:
            return v.invalid_type("f64");
    }
}

namespace {
template <class U>
ReadError read_unsigned(const Value& v, U& out, const char* name) {
    if (v.kind() != Value::Kind::Integer) return v.invalid_type(name);
    // The sign must be tested first: as stored bits, -1 would look like the largest uint64.
    if (v.is_negative_integer() || v.as_u64() > std::numeric_limits<U>::max()) {
        return JsonError::at("invalid value: " + v.unexpected() + ", expected " + name, v.end());
    }
    out = static_cast<U>(v.as_u64());
    return std::nullopt;
}
}  // namespace

ReadError read_value(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
ReadError read_value(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

ReadError read_value(const Value& v, std::optional<std::string>& out) {
    // An explicit null clears the target. Anything else must be a string, so a number is still an
    // error.
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    // Read into a local first, so a failed read leaves the optional as it was.
    std::string text;
    if (auto e = read_value(v, text)) return e;
    out = std::move(text);
    return std::nullopt;
}

JsonResult<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names) {
    // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
    auto expected_text = [&] {
        std::string out = names.size() > 2 ? "one of " : "";
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k > 0) out += names.size() == 2 ? " or " : ", ";
            out += "`" + std::string(names[k]) + "`";
        }
        return out;
    };
    auto lookup = [&](const std::string& name, Position at) -> JsonResult<std::size_t> {
        for (std::size_t k = 0; k < names.size(); ++k) {
            // The result is the index into names, so the order of that list must match whatever
            // the caller maps it to.
            if (names[k] == name) return k;
        }
        return fail(JsonError::at("unknown variant `" + name + "`, expected " + expected_text(), at));
    };
    if (v.is_string()) return lookup(v.as_string(), v.end());
    // A variant may also be written as an object with one member whose value is null, such as
    // {"a":null}. The checks run in order: the name, the null, then the absence of further
    // members.
    if (v.is_object()) {
        if (v.members().empty()) return fail(JsonError::at("expected value", v.end()));
        const auto& member = v.members().front();
        auto index = lookup(member.key, member.key_end);
        if (!index) return index;
        if (!member.value.is_null()) return fail(member.value.invalid_type("unit"));
        if (v.members().size() > 1) return fail(JsonError::at("expected value", v.members()[1].value.start()));
        return index;
    }
    return fail(JsonError::at("expected value", v.peek()));
}

std::string struct_length_text(std::string_view struct_name, std::size_t fields) {
    return "struct " + std::string(struct_name) + " with " + std::to_string(fields) +
           (fields == 1 ? " element" : " elements");
}

ReadError read_struct(const Value& v, std::string_view struct_name, std::span<const FieldSpec> fields) {
    if (v.is_object()) {
        // Tracks which fields have turned up, to catch duplicates in the loop and absent fields
        // after it.
        std::vector<bool> seen(fields.size(), false);
        for (const auto& member : v.members()) {
            std::size_t k = 0;
            while (k < fields.size() && fields[k].name != member.key) ++k;
            // Unknown keys are ignored, so the text may carry members this struct doesn't know.
            if (k == fields.size()) continue;  // not a field: skipped
            if (seen[k]) return JsonError::at("duplicate field `" + member.key + "`", member.key_end);
            seen[k] = true;
            // Fields are written as they are met. If a later one fails, the earlier ones have
            // already changed, so the target must be thrown away.
            if (auto e = fields[k].read(member.value)) return e;
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (seen[k]) continue;
            // Only Required fields are an error when absent from an object. The others take their
            // default if they have one, or keep the value they had.
            if (fields[k].presence == Presence::Required) {
                return JsonError::at("missing field `" + std::string(fields[k].name) + "`", v.end());
            }
            if (fields[k].set_default) fields[k].set_default();
        }
        return std::nullopt;
    }
    // A struct may also be given as an array, with items matched to fields by position, so the
    // order of the field list is part of the format.
    if (v.is_array()) {
        const auto& items = v.items();
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k < items.size()) {
                if (auto e = fields[k].read(items[k])) return e;
                continue;
            }
            // Stricter than the object form: any field that is not Defaulted must have an item
            // here, even one an object could leave out. Two items for three such fields give
            // "invalid length 2".
            if (fields[k].presence != Presence::Defaulted) {
                return JsonError::at("invalid length " + std::to_string(k) + ", expected " +
                                         struct_length_text(struct_name, fields.size()),
                                     v.end());
            }
            if (fields[k].set_default) fields[k].set_default();
        }
        // Tested last, so a bad item within the known fields is reported before any extra ones.
        if (items.size() > fields.size()) return JsonError::at("trailing characters", items[fields.size()].peek());
        return std::nullopt;
    }
    return v.invalid_type("struct " + std::string(struct_name));
}

}  // namespace quillery::json
