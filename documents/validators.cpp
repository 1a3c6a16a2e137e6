/*
 * Turns a file's facts into an entity tag and a time in seconds into an HTTP date, and reads such
 * a date back into seconds. Writing and reading share one month table, so the month names of one
 * are known to the other. The reader checks the layout first, then the fields, then the calendar,
 * and gives nullopt at the first failure.
 */
#include "documents/validators.h"

#include "base/text.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace qm::documents {

namespace {

// Sunday comes first to match c_encoding(), where it is 0. The entries are literals, so data()
// ends in a NUL, as "%s" needs.
constexpr std::array<std::string_view, 7> weekday_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields of a date are two or four digits, far from any overflow.
std::optional<int> digits(std::string_view text)
{
    auto value = decimal_number(text);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

}  // namespace

std::string entity_tag(const platform::FileFacts& facts)
{
    // Three values of at most 16 hex digits, two hyphens, two quotes and the NUL take 53 bytes.
    std::array<char, 80> text{};
    std::snprintf(text.data(), text.size(), "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(facts.identity),
                  static_cast<unsigned long long>(facts.size),
                  static_cast<unsigned long long>(facts.modified_ns));
    return text.data();
}

std::string http_date(int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds moment{std::chrono::seconds(seconds)};
    // Rounds down before 1970 too, so the time of day is never negative: -1 gives 31 Dec 1969,
    // 23:59:59.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  weekday_names[weekday(day).c_encoding()].data(), static_cast<unsigned>(date.day()),
                  month_names[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text.data();
}

std::optional<int64_t> parse_http_date(std::string_view text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place.
    text = trim_blanks(text);
    // The size is tested first, which keeps every fixed index in range. The weekday's three
    // letters are not compared with anything.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    unsigned month = 0;
    while (month < month_names.size() && month_names[month] != text.substr(8, 3)) {
        ++month;
    }
    const auto day = digits(text.substr(5, 2));
    const auto year = digits(text.substr(12, 4));
    const auto hour = digits(text.substr(17, 2));
    const auto minute = digits(text.substr(20, 2));
    const auto second = digits(text.substr(23, 2));
    // An unknown month name leaves `month` at 12. Second 60, a leap second, is accepted and counts
    // as the next minute's first.
    if (month == month_names.size() || !day || !year || !hour || !minute || !second || *hour > 23 ||
        *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(month + 1),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Without this, 30 Feb would roll over into March.
    if (!date.ok()) {
        return std::nullopt;
    }
    const sys_seconds moment = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
    return moment.time_since_epoch().count();
}

}  // namespace qm::documents
