#pragma once
// The JSON arguments of one call, read by key with strict types: nothing is
// converted, a required key must be there and not null.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/commands/payloads.hpp"
#include "quillery/platform/result.hpp"
#include "quillery/store/backup.hpp"
#include "quillery/store/json.hpp"
#include "quillery/store/settings.hpp"

namespace quillery::commands {

// Which argument failed and why; the host's argument-error text is made
// from it together with the command's name.
struct ArgumentError {
    std::string key;
    std::string reason;
};

template <class T>
using Bound = Result<T, ArgumentError>;

class Arguments {
public:
    // The call's argument text. A text that is no JSON value counts as a raw
    // body: every JSON argument then fails.
    static Arguments parse(std::string_view text);
    static Arguments raw() { return Arguments(); }

    Bound<std::string> text(std::string_view key) const;
    Bound<std::optional<std::string>> optional_text(std::string_view key) const;
    Bound<bool> boolean(std::string_view key) const;
    Bound<std::optional<bool>> optional_boolean(std::string_view key) const;
    Bound<std::vector<std::string>> text_list(std::string_view key) const;
    // "merge" or "replace" exactly; absent or null give none.
    Bound<std::optional<ImportMode>> import_mode(std::string_view key) const;
    Bound<AppSettings> settings(std::string_view key) const;

    // A record read by its read_payload overload.
    template <class P>
    Bound<P> payload(std::string_view key) const {
        auto found = required_member(key);
        if (!found) return fail(std::move(found).error());
        P out{};
        if (auto error = read_payload(**found, out)) return fail(ArgumentError{std::string(key), error->to_string()});
        return out;
    }

private:
    Arguments() = default;
    // The member, or null when absent; fails only for a raw body.
    Bound<const json::Value*> member(std::string_view key) const;
    // The member, failing when absent or null.
    Bound<const json::Value*> required_member(std::string_view key) const;

    std::optional<json::Value> value_;
};

}  // namespace quillery::commands
