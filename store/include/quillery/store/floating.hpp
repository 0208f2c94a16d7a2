#pragma once
// Where each floating note window was, whether it stays on top and whether it
// is open. Every routine that takes a note id refuses one that is no UUID.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillery/store/errors.hpp"
#include "quillery/store/sqlite.hpp"

namespace quillery {

struct FloatingNoteRecord {
    std::string note_id;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool on_top = true;
    bool is_open = false;

    bool operator==(const FloatingNoteRecord&) const = default;
};

namespace db {

AppResult<std::optional<FloatingNoteRecord>> get_floating_note(Connection& conn, std::string_view note_id);
AppResult<void> update_floating_bounds(Connection& conn, std::string_view note_id, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height);
// A new row is open and on top; an existing one takes the geometry, opens
// and keeps its on-top flag.
AppResult<void> upsert_floating_note(Connection& conn, std::string_view note_id, std::int32_t x, std::int32_t y,
                                     std::int32_t width, std::int32_t height);
AppResult<void> close_floating_note(Connection& conn, std::string_view note_id);
AppResult<void> set_floating_on_top(Connection& conn, std::string_view note_id, bool on_top);
// Ids of the open records of active notes, in the order they were first made.
AppResult<std::vector<std::string>> list_open_floating_notes(Connection& conn);
AppResult<void> close_all_floating_notes(Connection& conn);

}  // namespace db
}  // namespace quillery
