#include "convert/rules.hpp"

#include <string>

namespace velora_convert {

namespace {
using namespace std::chrono;

// The same month and day a year later, not checked: 29 February gives an invalid date, which
// each caller settles its own way.
year_month_day next_year(Date d) noexcept {
    return year_month_day{d.year() + years(1), d.month(), d.day()};
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

Date a_year_after(Date d) noexcept {
    year_month_day next = next_year(d);
    if (!next.ok()) next = year_month_day{next.year(), February, day(28)};
    return next;
}

Date a_year_less_a_day(Date d) noexcept {
    year_month_day next = next_year(d);
    if (!next.ok()) next = year_month_day{next.year(), March, day(1)};
    return Date(sys_days(next) - days(1));
}

uint8_t week_bits(const velora_txc::TxcDaysOfWeek& d) noexcept {
    const bool weekdays = d.monday_to_friday || d.monday_to_saturday || d.monday_to_sunday;
    uint8_t b = 0;
    if (d.monday || weekdays) b |= 1;
    if (d.tuesday || weekdays) b |= 2;
    if (d.wednesday || weekdays) b |= 4;
    if (d.thursday || weekdays) b |= 8;
    if (d.friday || weekdays) b |= 16;
    if (d.saturday || d.monday_to_saturday || d.monday_to_sunday || d.weekend) b |= 32;
    if (d.sunday || d.monday_to_sunday || d.weekend) b |= 64;
    return b;
}

void set_week(velora_core::Calendar& c, uint8_t bits) noexcept {
    c.monday = bits & 1;
    c.tuesday = bits & 2;
    c.wednesday = bits & 4;
    c.thursday = bits & 8;
    c.friday = bits & 16;
    c.saturday = bits & 32;
    c.sunday = bits & 64;
}

DurationScan scan_duration(std::string_view s, DurationGrammar grammar) noexcept {
    using S = DurationScan::Status;
    const bool full = grammar == DurationGrammar::Full;
    const uint64_t limit = full ? kMaxSeconds : UINT32_MAX;
    size_t i = 0;
    bool in_time = false;
    if (full) {
        if (s.size() < 3 || s[0] != 'P') return {S::Malformed, 0};
        i = 1;
    } else {
        if (s.size() < 2 || s[0] != 'P' || s[1] != 'T') return {S::Malformed, 0};
        i = 2;
        in_time = true;
    }
    uint64_t total = 0;
    bool any = false, too_large = false;
    while (i < s.size()) {
        if (full && s[i] == 'T') {
            if (in_time) return {S::Malformed, 0};
            in_time = true;
            ++i;
            continue;
        }
        const bool negative = full && s[i] == '-';
        if (negative) ++i;
        // The number is capped just above the limit so that it cannot wrap; `digits` tells "no
        // digits" from zero.
        uint64_t n = 0;
        size_t digits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
            n = n * 10 + uint64_t(s[i] - '0');
            if (n > limit) n = limit + 1;
        }
        bool fraction = false, fraction_nonzero = false;
        if (full && i < s.size() && (s[i] == '.' || s[i] == ',')) {
            fraction = true;
            for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
                fraction_nonzero |= s[i] != '0';
        }
        if (i == s.size()) {
            // Digits after the last unit: the basic reading ignores them.
            if (full) return {S::Malformed, 0};
            break;
        }
        if (digits == 0) return {S::Malformed, 0};
        if (negative && (n != 0 || fraction_nonzero)) return {S::Malformed, 0};
        const char unit = s[i++];
        uint64_t scale = 0;
        if (!in_time && unit == 'D') scale = kDaySeconds;
        if (in_time && unit == 'H') scale = 3600;
        if (in_time && unit == 'M') scale = 60;
        if (in_time && unit == 'S') scale = 1;
        if (scale == 0 || (fraction && unit != 'S')) return {S::Malformed, 0};
        if (n > limit) too_large = true;
        // n is at most 2^32 and scale at most 86400: the product and the capped running total
        // stay far below 2^64.
        total += n * scale;
        if (total > limit) {
            too_large = true;
            total = limit + 1;
        }
        any = true;
    }
    if (full && !any) return {S::Malformed, 0};
    if (too_large) return {S::TooLarge, 0};
    return {S::Ok, total};
}

bool is_clean_text(std::string_view v) noexcept {
    if (v.empty()) return true;
    if (is_space(v.front()) || is_space(v.back())) return false;
    // The last byte is no space, so v[i + 1] exists wherever v[i] is one.
    for (size_t i = 0; i < v.size(); ++i)
        if (is_space(v[i]) && (v[i] != ' ' || is_space(v[i + 1]))) return false;
    return true;
}

velora_core::Text clean_text(const velora_core::Text& t) {
    // Most texts are clean: one pass finds that without building anything.
    if (is_clean_text(t.view())) return t;
    std::string_view v = t.view();
    std::string out;
    out.reserve(v.size());
    bool gap = false;
    for (char c : v) {
        if (is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return velora_core::Text(out);
}

}  // namespace velora_convert
