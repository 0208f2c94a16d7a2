#pragma once
// The built-in demonstration notes that demofill writes.
#include <cstdint>
#include <string>
#include <vector>

#include "quillery/store/note.hpp"

namespace quillery::demofill {

struct DemoNote {
    std::string title;
    std::string body;  // Markdown; the pages turn it into their HTML when shown
    std::string color;
    std::int64_t age_days;
    NoteState state;
};

// The 50 notes in insertion order: 40 active, then 10 archived.
const std::vector<DemoNote>& demo_notes();

}  // namespace quillery::demofill
