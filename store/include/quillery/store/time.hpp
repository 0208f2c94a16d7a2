#pragma once
// Times in RFC 3339, UTC, always with the offset "+00:00" (never "Z"), and a
// fraction of 0, 3, 6 or 9 digits: as few as show the time exactly.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillery::timefmt {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// e.g. "2024-03-01T09:30:00.250+00:00"
std::string format_rfc3339(TimePoint t);
// The current time so formatted.
std::string now_rfc3339();
// Whether the text is an RFC 3339 time with any offset ("Z" or ±hh:mm) and any
// fraction, on a date that exists.
bool is_rfc3339(std::string_view text);
// Reads such a time; none when the text is not one or the instant lies
// outside what a TimePoint holds (about the years 1678 to 2261).
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace quillery::timefmt
