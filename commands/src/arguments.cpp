/*
 * Turns the JSON text of a call into typed values, one key at a time, for the binders of the
 * command table. The text is parsed once and kept; each reader then looks its key up through
 * member, or through required_member when absence is an error, checks the kind and copies the
 * value out. Failures are returned as an ArgumentError naming the key, and nothing is coerced from
 * one kind to another.
 */
#include "quillery/commands/arguments.hpp"

namespace quillery::commands {

namespace {

ArgumentError type_error(std::string_view key, const json::Value& value, std::string_view expected) {
    return {std::string(key), "invalid type: " + value.unexpected() + ", expected " + std::string(expected)};
}

}  // namespace

// Bad JSON is not reported here: value_ stays empty and the first key lookup fails, so a command
// that reads no key still runs.
Arguments Arguments::parse(std::string_view text) {
    Arguments args;
    auto parsed = json::parse(text);
    if (parsed) args.value_ = std::move(*parsed);
    return args;
}

// Three outcomes: an error without parsed JSON, a null pointer for an absent key or a non-object
// such as [1], else a pointer that is valid only while this object lives.
Bound<const json::Value*> Arguments::member(std::string_view key) const {
    if (!value_) return fail(ArgumentError{std::string(key), "the call carries no JSON arguments"});
    if (!value_->is_object()) return static_cast<const json::Value*>(nullptr);
    return value_->find(key);
}

Bound<const json::Value*> Arguments::required_member(std::string_view key) const {
    auto found = member(key);
    if (!found) return found;
    // Null counts as absent, so {"id": null} gives "missing required key id", and callers may
    // dereference the result unchecked.
    if (*found == nullptr || (*found)->is_null())
        return fail(ArgumentError{std::string(key), "missing required key " + std::string(key)});
    return found;
}

Bound<std::string> Arguments::text(std::string_view key) const {
    auto found = required_member(key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_string()) return fail(type_error(key, **found, "a string"));
    return (*found)->as_string();
}

Bound<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(std::move(found).error());
    // Absent and null succeed with an empty optional; a wrong kind, such as 5, is still an error.
    if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
    if (!(*found)->is_string()) return fail(type_error(key, **found, "a string"));
    return std::optional<std::string>((*found)->as_string());
}

Bound<bool> Arguments::boolean(std::string_view key) const {
    auto found = required_member(key);
    if (!found) return fail(std::move(found).error());
    if ((*found)->kind() != json::Value::Kind::Bool) return fail(type_error(key, **found, "a boolean"));
    return (*found)->as_bool();
}

Bound<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<bool>();
    if ((*found)->kind() != json::Value::Kind::Bool) return fail(type_error(key, **found, "a boolean"));
    return std::optional<bool>((*found)->as_bool());
}

Bound<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
    auto found = required_member(key);
    if (!found) return fail(std::move(found).error());
    if (!(*found)->is_array()) return fail(type_error(key, **found, "a sequence"));
    std::vector<std::string> out;
    out.reserve((*found)->items().size());
    for (const auto& item : (*found)->items()) {
        // One bad item refuses the whole list: ["a", 2] gives no partial result, while [] gives an
        // empty list.
        if (!item.is_string()) return fail(type_error(key, item, "a string"));
        out.push_back(item.as_string());
    }
    return out;
}

Bound<std::optional<ImportMode>> Arguments::import_mode(std::string_view key) const {
    auto found = member(key);
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<ImportMode>();
    if (!(*found)->is_string()) return fail(type_error(key, **found, "`merge` or `replace`"));
    auto mode = read_import_mode(**found);
    // An unreadable mode is an error, not an empty optional, so a misspelt mode is never taken for
    // an absent one.
    if (!mode) return fail(ArgumentError{std::string(key), mode.error().message});
    return std::optional<ImportMode>(*mode);
}

Bound<AppSettings> Arguments::settings(std::string_view key) const {
    auto found = required_member(key);
    if (!found) return fail(std::move(found).error());
    auto settings = read_app_settings(**found);
    if (!settings) return fail(ArgumentError{std::string(key), settings.error().to_string()});
    return std::move(*settings);
}

}  // namespace quillery::commands
