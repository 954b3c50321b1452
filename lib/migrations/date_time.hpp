// UTC instants at nanosecond resolution and their RFC 3339 text form, as
// the migration records store them.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brintdb::migrations {

struct UtcDateTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 .. 999'999'999
    auto operator<=>(const UtcDateTime&) const = default;
};

UtcDateTime utc_now();

// A civil UTC time; for building instants in code and tests.
UtcDateTime utc_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second, std::uint32_t nanos = 0);

// "2026-01-15T10:20:30Z", with 3, 6 or 9 fraction digits when the
// sub-second part is not 0 (the fewest that hold it exactly).
std::string format_rfc3339(UtcDateTime t);

// An RFC 3339 date-time with an offset ("Z" or "+hh:mm"), converted to UTC.
// The separator may also be "t" or a space, and "z" stands for "Z"; digits
// of the fraction beyond the ninth are dropped. Errors are one of "input is
// out of range", "input contains invalid characters", "premature end of
// input" and "trailing input".
std::expected<UtcDateTime, std::string> parse_rfc3339(std::string_view text);

// strftime-style rendering of the instant in UTC, for the two forms the
// migration model uses: "%Y%m%d%H%M%S" (ids) and "%Y-%m-%d %H:%M:%S".
std::string format_compact_id_time(UtcDateTime t);
std::string format_report_time(UtcDateTime t);

}  // namespace brintdb::migrations
