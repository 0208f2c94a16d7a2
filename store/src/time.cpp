/*
 * Converts between time points and RFC 3339 text. Formatting writes UTC with a "+00:00" offset;
 * reading accepts other offsets and moves the result to UTC. Both readers share read_rfc3339,
 * which keeps seconds and nanoseconds apart, so is_rfc3339 accepts years that parse_rfc3339 must
 * refuse because they do not fit in a nanosecond count.
 */
#include "quillery/store/time.hpp"

#include <charconv>
#include <cstdio>

namespace quillery::timefmt {

std::string format_rfc3339(TimePoint t) {
    using namespace std::chrono;
    // floor, unlike a plain cast, rounds down before 1970 too, so in_day is never negative. One
    // nanosecond before the epoch gives 1969-12-31T23:59:59.999999999.
    auto day = floor<days>(t);
    year_month_day ymd{day};
    auto in_day = t - day;
    auto secs = duration_cast<seconds>(in_day);
    auto nanos = (in_day - secs).count();
    hh_mm_ss<seconds> hms{secs};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    if (nanos != 0) {
        char frac[32];
        // Uses the shortest of three, six or nine digits that loses nothing: 120000000 becomes
        // ".120" and 1500 becomes ".000001500".
        if (nanos % 1000000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        } else if (nanos % 1000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        } else {
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        }
        out += frac;
    }
    return out + "+00:00";
}

std::string now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

namespace {
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // The bounds check comes first, so callers may pass positions past the end.
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
        char c = s[pos + k];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

struct Instant {
    std::chrono::sys_seconds seconds;
    long long nanos = 0;
};

// Whole seconds are counted in 64 bits, which holds every four-digit year.
std::optional<Instant> read_rfc3339(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, sec;
    // The size test stands before the first direct index, so s[4] to s[16] are in range. Twenty
    // characters is the shortest form, as in "2024-01-02T03:04:05Z".
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects days such as 2023-02-29. Second 60 is let through for leap seconds.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    std::size_t i = 19;
    long long nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        // The first digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits scale
        // is 0, and further digits are accepted but add nothing.
        long long scale = 100000000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    int offset_minutes = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together: "-05:30" is -330.
        offset_minutes = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Trailing text makes the whole input invalid.
    if (i != s.size()) return std::nullopt;
    // A leap second counts as the last instant of its minute.
    if (sec == 60) {
        sec = 59;
        nanos = 999999999;
    }
    // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00.
    return Instant{sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_minutes}, nanos};
}
}  // namespace

bool is_rfc3339(std::string_view text) { return read_rfc3339(text).has_value(); }

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    auto instant = read_rfc3339(text);
    if (!instant) return std::nullopt;
    // Keep clear of the edges of the nanosecond count, where it would overflow.
    constexpr auto kLimit = duration_cast<seconds>(nanoseconds::max()).count() - 1;
    // The limit is 9223372035 seconds either side of 1970, roughly the years 1677 to 2262. The
    // second held back leaves room for adding the nanoseconds.
    auto secs = instant->seconds.time_since_epoch().count();
    if (secs > kLimit || secs < -kLimit) return std::nullopt;
    return TimePoint(instant->seconds) + nanoseconds{instant->nanos};
}

}  // namespace quillery::timefmt
