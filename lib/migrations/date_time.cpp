/*
 * Converts between seconds since 1970 and civil UTC fields with integer arithmetic, and builds the
 * text forms on top of that. The formatters split an instant through civil_from_seconds. In the
 * other direction, parse_rfc3339 walks a Scanner once from left to right, stops at the first
 * syntax error, checks the date and time ranges after the whole text is consumed, and then goes
 * through days_from_civil and subtracts the offset.
 */
#include <migrations/date_time.hpp>

#include <fmt/format.h>

#include <chrono>

namespace brintdb::migrations {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm, exact for every year).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from 1 March, which puts the leap day last; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted first to round down: y
    // = -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0, and (153 * month + 2) / 5 gives the days before each: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For that date era is 4 and doe 135080, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil civil_from_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // The remainder takes the sign of the dividend, so instants before 1970 borrow a day: -1
    // becomes day -1 with 86399 seconds, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Removing the leap days first keeps the quotient in 0 to 399; the last day of an era, 146096,
    // becomes 145999 and yields 399 rather than 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the preceding March, so the year goes up by one for
    // them.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {y, m, d, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60)};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, because it indexes the table directly.
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    // Years outside 0 to 9999 carry a sign, as in "+12026" or "-0005". parse_rfc3339 expects four
    // digits first and rejects such text.
    return fmt::format("{:+05}", year);
}

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";

// A cursor over text that it does not own. A failed read leaves the cursor at the character that
// did not fit, or at the end.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Reads exactly `count` digits.
    std::expected<unsigned, std::string_view> digits(int count) {
        // There is no overflow check; the parser asks for at most four digits at a time.
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size()) return std::unexpected(kTooShort);
            char c = text_[pos_];
            if (c < '0' || c > '9') return std::unexpected(kInvalid);
            value = value * 10 + static_cast<unsigned>(c - '0');
            ++pos_;
        }
        return value;
    }

    std::expected<void, std::string_view> literal(char expected) {
        if (pos_ >= text_.size()) return std::unexpected(kTooShort);
        if (text_[pos_] != expected) return std::unexpected(kInvalid);
        ++pos_;
        return {};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Does no bounds check, so at_end must have been ruled out first.
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }
    bool peek_digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

UtcDateTime utc_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t nanos = ns % 1'000'000'000;
    // Keeps nanos non-negative for clocks before 1970: -1 ns becomes second -1 with 999'999'999
    // nanos.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= 1;
    }
    return {seconds, static_cast<std::uint32_t>(nanos)};
}

UtcDateTime utc_date_time(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second, std::uint32_t nanos) {
    std::int64_t days = days_from_civil(year, month, day);
    return {days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

std::string format_rfc3339(UtcDateTime t) {
    Civil c = civil_from_seconds(t.seconds);
    std::string fraction;
    if (t.nanos != 0) {
        // The coarsest unit is tried first: 500'000'000 gives ".500", 1'500'000 gives ".001500"
        // and 1'500 gives ".000001500".
        if (t.nanos % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", t.nanos / 1'000'000);
        } else if (t.nanos % 1'000 == 0) {
            fraction = fmt::format(".{:06}", t.nanos / 1'000);
        } else {
            fraction = fmt::format(".{:09}", t.nanos);
        }
    }
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", year_text(c.year), c.month, c.day,
                       c.hour, c.minute, c.second, fraction);
}

// The sub-second part is dropped, so two instants within the same second give the same text.
std::string format_compact_id_time(UtcDateTime t) {
    Civil c = civil_from_seconds(t.seconds);
    return fmt::format("{}{:02}{:02}{:02}{:02}{:02}", year_text(c.year), c.month, c.day, c.hour,
                       c.minute, c.second);
}

std::string format_report_time(UtcDateTime t) {
    Civil c = civil_from_seconds(t.seconds);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year_text(c.year), c.month, c.day,
                       c.hour, c.minute, c.second);
}

std::expected<UtcDateTime, std::string> parse_rfc3339(std::string_view text) {
    Scanner s(text);
    auto fail = [](std::string_view message) {
        return std::unexpected(std::string(message));
    };
// Declares a local holding the parsed value, or returns the error from the enclosing function. It
// expands to several statements and so cannot be the body of an if without braces.
#define BRINTDB_TRY(var, expr)                      \
    auto var##_result = (expr);                     \
    if (!var##_result) return fail(var##_result.error()); \
    auto var = *var##_result

    BRINTDB_TRY(year, s.digits(4));
    if (auto r = s.literal('-'); !r) return fail(r.error());
    BRINTDB_TRY(month, s.digits(2));
    if (auto r = s.literal('-'); !r) return fail(r.error());
    BRINTDB_TRY(day, s.digits(2));
    if (s.at_end()) return fail(kTooShort);
    if (char sep = s.peek(); sep == 'T' || sep == 't' || sep == ' ') {
        s.advance();
    } else {
        return fail(kInvalid);
    }
    BRINTDB_TRY(hour, s.digits(2));
    if (auto r = s.literal(':'); !r) return fail(r.error());
    BRINTDB_TRY(minute, s.digits(2));
    if (auto r = s.literal(':'); !r) return fail(r.error());
    BRINTDB_TRY(second, s.digits(2));

    std::uint32_t nanos = 0;
    if (!s.at_end() && s.peek() == '.') {
        s.advance();
        // A dot needs at least one digit after it: ".Z" is an invalid character, while text that
        // ends at the dot is too short.
        if (!s.peek_digit()) return fail(s.at_end() ? kTooShort : kInvalid);
        int taken = 0;
        while (s.peek_digit()) {
            // Digits after the ninth are still consumed, so that the scan reaches the offset.
            if (taken < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
                ++taken;
            }
            s.advance();
        }
        // Scales a short fraction up to nanoseconds: ".25" is read as 25 with two digits taken,
        // and seven more factors of ten make 250'000'000.
        for (; taken < 9; ++taken) nanos *= 10;
    }

    if (s.at_end()) return fail(kTooShort);
    std::int64_t offset_seconds = 0;
    if (char c = s.peek(); c == 'Z' || c == 'z') {
        s.advance();
    } else if (c == '+' || c == '-') {
        s.advance();
        BRINTDB_TRY(offset_hours, s.digits(2));
        if (auto r = s.literal(':'); !r) return fail(r.error());
        BRINTDB_TRY(offset_minutes, s.digits(2));
        if (offset_hours > 23 || offset_minutes > 59) return fail(kOutOfRange);
        offset_seconds = static_cast<std::int64_t>(offset_hours * 3600 + offset_minutes * 60);
        if (c == '-') offset_seconds = -offset_seconds;
    } else {
        return fail(kInvalid);
    }
    if (!s.at_end()) return fail(kTooLong);
#undef BRINTDB_TRY

    // The month is tested before days_in_month uses it as an index. Second 60 is rejected, so a
    // leap second counts as out of range.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return fail(kOutOfRange);
    }
    std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         second;
    // The written time is UTC plus the offset, hence the subtraction: 10:00:00+02:00 becomes
    // 08:00:00Z.
    return UtcDateTime{local - offset_seconds, nanos};
}

}  // namespace brintdb::migrations
