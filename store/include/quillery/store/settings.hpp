#pragma once
// The user's settings (row "app_settings") and the wrong-secret bookkeeping
// (row "pin_throttle") of the settings table.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "quillery/store/errors.hpp"
#include "quillery/store/json.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

struct AppSettings {
    bool autostart = false;
    bool start_minimized = true;
    bool always_on_top = true;
    std::string dock_position = "right";
    std::uint32_t hover_delay_ms = 350;
    std::string default_color = "yellow";
    std::string font_style = "handwriting";
    std::string font_family = "Segoe Print";
    bool show_ruled_lines = true;
    std::uint32_t autosave_interval_ms = 250;
    std::string theme = "system";
    std::string target_monitor = "primary";
    bool auto_check_updates = true;
    std::string card_preset = "standard";
    bool dock_lock_enabled = false;

    static AppSettings defaults() { return {}; }
    bool operator==(const AppSettings&) const = default;
};

nlohmann::ordered_json app_settings_to_json(const AppSettings& settings);
// The compact JSON text, all fifteen keys in field order.
std::string app_settings_to_compact_json(const AppSettings& settings);
// Object or array form. Nine keys are required; font_family, theme,
// target_monitor and card_preset default to their texts, auto_check_updates to
// true, dock_lock_enabled to false. Null is no value for any field.
json::JsonResult<AppSettings> read_app_settings(const json::Value& value);
// The same over a whole text holding exactly one JSON value.
json::JsonResult<AppSettings> read_app_settings(std::string_view text);

struct PinThrottle {
    std::uint32_t failed_attempts = 0;
    std::uint64_t retry_after_unix = 0;

    bool is_zero() const { return failed_attempts == 0 && retry_after_unix == 0; }
    bool operator==(const PinThrottle&) const = default;
};

nlohmann::ordered_json pin_throttle_to_json(const PinThrottle& throttle);
std::string pin_throttle_to_compact_json(const PinThrottle& throttle);
json::JsonResult<PinThrottle> read_pin_throttle(const json::Value& value);
json::JsonResult<PinThrottle> read_pin_throttle(std::string_view text);

namespace db {

// The stored settings, or the defaults when the row is missing or unreadable.
AppSettings load_app_settings(Connection& conn);
Result<void, AppError> save_app_settings(Connection& conn, const AppSettings& settings);
// No row or unreadable JSON: the zero record. A failing statement or a value
// that is not text: Database.
Result<PinThrottle, AppError> load_pin_throttle(Connection& conn);
// The zero record deletes the row.
Result<void, AppError> save_pin_throttle(Connection& conn, const PinThrottle& throttle);

}  // namespace db
}  // namespace quillery
