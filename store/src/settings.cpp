/*
 * Turns application settings and the PIN throttle into JSON and back, and keeps each as one row of
 * the settings table. Saving goes from struct to ordered JSON to compact text to an upsert;
 * loading runs the same path backwards through read_settings_row and the readers. The two loaders
 * treat trouble differently: settings fall back to their defaults on any failure, while the
 * throttle loader passes database errors on to its caller.
 */
#include "quillery/store/settings.hpp"

#include "quillery/store/note.hpp"

namespace quillery {

nlohmann::ordered_json app_settings_to_json(const AppSettings& s) {
    // An ordered object keeps keys in insertion order, so equal settings give the same text. The
    // keys must match those in read_app_settings, or a saved value will not be found again.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["autostart"] = s.autostart;
    j["start_minimized"] = s.start_minimized;
    j["always_on_top"] = s.always_on_top;
    j["dock_position"] = s.dock_position;
    j["hover_delay_ms"] = s.hover_delay_ms;
    j["default_color"] = s.default_color;
    j["font_style"] = s.font_style;
    j["font_family"] = s.font_family;
    j["show_ruled_lines"] = s.show_ruled_lines;
    j["autosave_interval_ms"] = s.autosave_interval_ms;
    j["theme"] = s.theme;
    j["target_monitor"] = s.target_monitor;
    j["auto_check_updates"] = s.auto_check_updates;
    j["card_preset"] = s.card_preset;
    j["dock_lock_enabled"] = s.dock_lock_enabled;
    return j;
}

std::string app_settings_to_compact_json(const AppSettings& settings) {
    return dump_compact(app_settings_to_json(settings));
}

json::JsonResult<AppSettings> read_app_settings(const json::Value& value) {
    AppSettings s;
    // An untouched instance that supplies the fallback values for the defaulted fields below.
    const AppSettings d;
    const json::FieldSpec fields[] = {
        json::required("autostart", s.autostart),
        json::required("start_minimized", s.start_minimized),
        json::required("always_on_top", s.always_on_top),
        json::required("dock_position", s.dock_position),
        json::required("hover_delay_ms", s.hover_delay_ms),
        json::required("default_color", s.default_color),
        json::required("font_style", s.font_style),
        json::defaulted("font_family", s.font_family, d.font_family),
        json::required("show_ruled_lines", s.show_ruled_lines),
        json::required("autosave_interval_ms", s.autosave_interval_ms),
        json::defaulted("theme", s.theme, d.theme),
        json::defaulted("target_monitor", s.target_monitor, d.target_monitor),
        json::defaulted("auto_check_updates", s.auto_check_updates, d.auto_check_updates),
        json::defaulted("card_preset", s.card_preset, d.card_preset),
        json::defaulted("dock_lock_enabled", s.dock_lock_enabled, d.dock_lock_enabled),
    };
    // The specs point read_struct at the members of s, so s may be partly filled when an error
    // comes back. It is returned only after the whole read succeeds.
    if (auto e = json::read_struct(value, "AppSettings", fields)) return fail(std::move(*e));
    return s;
}

// Parses the text, then hands over to the overload above; a syntax error and a field error reach
// the caller through the same result type.
json::JsonResult<AppSettings> read_app_settings(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(std::move(value).error());
    return read_app_settings(*value);
}

nlohmann::ordered_json pin_throttle_to_json(const PinThrottle& t) {
    // These two keys are both required by read_pin_throttle, so a renamed key would make rows
    // already stored unreadable.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["failed_attempts"] = t.failed_attempts;
    j["retry_after_unix"] = t.retry_after_unix;
    return j;
}

std::string pin_throttle_to_compact_json(const PinThrottle& throttle) {
    return dump_compact(pin_throttle_to_json(throttle));
}

json::JsonResult<PinThrottle> read_pin_throttle(const json::Value& value) {
    PinThrottle t;
    const json::FieldSpec fields[] = {
        json::required("failed_attempts", t.failed_attempts),
        json::required("retry_after_unix", t.retry_after_unix),
    };
    if (auto e = json::read_struct(value, "PinThrottle", fields)) return fail(std::move(*e));
    return t;
}

json::JsonResult<PinThrottle> read_pin_throttle(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return fail(std::move(value).error());
    return read_pin_throttle(*value);
}

namespace db {
namespace {

// The value of a settings row: none when there is no row. A value that is not
// text is a column type error.
DbResult<std::optional<std::string>> read_settings_row(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt).error());
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    // Success with an empty optional means no row, which callers must tell apart from a failed
    // result. Hence the two tests, first on the result and then on the optional inside it.
    if (!*row) return std::optional<std::string>();
    auto text = stmt->column_text(0);
    if (!text) return fail(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

AppSettings load_app_settings(Connection& conn) {
    auto row = read_settings_row(conn, "SELECT value FROM settings WHERE key = 'app_settings'");
    // A database error and a missing row end alike here, so this function has no way to fail. A
    // caller cannot tell defaults from stored settings that happen to equal them.
    if (!row || !*row) return AppSettings::defaults();
    auto settings = read_app_settings(**row);
    if (!settings) return AppSettings::defaults();
    return std::move(*settings);
}

Result<void, AppError> save_app_settings(Connection& conn, const AppSettings& settings) {
    // The upsert keeps a single app_settings row however often it runs. ON CONFLICT(key) needs a
    // unique constraint on the key column, without which SQLite rejects the statement.
    auto r = conn.execute(
        "INSERT INTO settings (key, value) VALUES ('app_settings', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        app_settings_to_compact_json(settings));
    if (!r) return fail(AppError(std::move(r).error()));
    return {};
}

Result<PinThrottle, AppError> load_pin_throttle(Connection& conn) {
    auto row = read_settings_row(conn, "SELECT value FROM settings WHERE key = 'pin_throttle'");
    // Unlike load_app_settings, a failed read is reported, so the caller does not mistake it for a
    // throttle with no failed attempts.
    if (!row) return fail(AppError(std::move(row).error()));
    if (!*row) return PinThrottle{};
    auto throttle = read_pin_throttle(**row);
    // Text that does not parse as a throttle gives the same result as a missing row.
    if (!throttle) return PinThrottle{};
    return *throttle;
}

Result<void, AppError> save_pin_throttle(Connection& conn, const PinThrottle& throttle) {
    // A zero throttle is stored as no row at all, which load_pin_throttle reads back as
    // PinThrottle{}. Deleting a row that is not there also succeeds, so clearing twice is
    // harmless.
    DbResult<std::int64_t> r = throttle.is_zero() ? conn.execute("DELETE FROM settings WHERE key = 'pin_throttle'")
                                                  : conn.execute(
                                                        "INSERT INTO settings (key, value) VALUES ('pin_throttle', ?1) "
                                                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                                        pin_throttle_to_compact_json(throttle));
    if (!r) return fail(AppError(std::move(r).error()));
    return {};
}

}  // namespace db
}  // namespace quillery
