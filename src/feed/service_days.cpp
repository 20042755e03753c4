#include "feed/service_days.hpp"

#include <algorithm>
#include <bit>

namespace velora_feed {

using namespace velora_core;

// Counts the days since 1970-01-01, so 1970-01-02 gives 1 and earlier dates give negative numbers.
Day day_of(Date d) noexcept {
    return Day(std::chrono::sys_days(d).time_since_epoch().count());
}

Date date_of(Day d) noexcept {
    return Date(std::chrono::sys_days(std::chrono::days(d)));
}

// The size given is only a hint, because the index rehashes as services are added.
ServiceCalendar::ServiceCalendar(std::span<const Calendar> calendars,
                                 std::span<const CalendarDate> dates)
    : index_(calendars.size() + 16) {
    services_.reserve(calendars.size());
    for (const Calendar& c : calendars) {
        const uint32_t pos = uint32_t(services_.size());
        // `add` answers the earlier position for an id it already holds. Skipping the row keeps
        // every position in `services_` equal to the one the index gives.
        if (index_.add(c.service_id, pos) != pos) continue;  // a second row: the first holds
        Service v;
        v.id = c.service_id;
        v.start = day_of(c.start_date);
        v.end = day_of(c.end_date);
        const bool days[7] = {c.monday, c.tuesday,  c.wednesday, c.thursday,
                              c.friday, c.saturday, c.sunday};
        // Bit i is weekday i, so a row with only Monday and Sunday set gives 0b1000001.
        for (unsigned i = 0; i < 7; ++i) v.weekdays |= uint8_t(days[i] << i);
        services_.push_back(std::move(v));
    }
    // The exceptions by service, then day, then file order; the last of a day holds.
    struct Row {
        uint32_t service;
        Day day;
        uint32_t order;
        bool added;
    };
    std::vector<Row> rows;
    rows.reserve(dates.size());
    for (const CalendarDate& cd : dates) {
        const uint32_t pos = uint32_t(services_.size());
        const uint32_t s = index_.add(cd.service_id, pos);
        // A service named only here keeps the empty range of start 1 and end 0, so `base` is false
        // for it on every day.
        if (s == pos) services_.push_back(Service{.id = cd.service_id});
        rows.push_back(
            {s, day_of(cd.date), uint32_t(rows.size()), cd.exception_type == ExceptionType::Added});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.service != b.service) return a.service < b.service;
        if (a.day != b.day) return a.day < b.day;
        return a.order < b.order;
    });
    exceptions_.reserve(rows.size());
    // After the sort, rows of one service and day sit next to each other, and only the last of
    // each run is kept.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i + 1 < rows.size() && rows[i + 1].service == r.service && rows[i + 1].day == r.day)
            continue;  // a later row of the same day holds
        Service& v = services_[r.service];
        // A service's rows are contiguous after the sort, so its slice of `exceptions_` begins
        // when its first kept row is pushed and then only grows.
        if (v.ex_begin == v.ex_end) v.ex_begin = v.ex_end = uint32_t(exceptions_.size());
        exceptions_.push_back({r.day, r.added});
        ++v.ex_end;
    }
}

// Searches the service's slice by binary search; an exception on `d` overrides the calendar's
// weekday rule.
bool ServiceCalendar::runs(size_t s, Day d) const noexcept {
    const Service& v = services_[s];
    const Exception* b = exceptions_.data() + v.ex_begin;
    const Exception* e = exceptions_.data() + v.ex_end;
    const Exception* it =
        std::lower_bound(b, e, d, [](const Exception& x, Day day) { return x.day < day; });
    if (it != e && it->day == d) return it->added;
    return base(v, d);
}

// For example, a 10-day range starting on a Monday with only Monday set gives 10 / 7 = 1 whole
// week and 1 Monday. The 3 days left over also start on a Monday, which adds 1, for 2 in all.
size_t ServiceCalendar::count(size_t s) const noexcept {
    const Service& v = services_[s];
    size_t n = 0;
    if (v.start <= v.end) {
        // Whole weeks hold each weekday once; the days left over are counted one by one.
        const size_t length = size_t(v.end - v.start) + 1;
        n = length / 7 * size_t(std::popcount(v.weekdays));
        unsigned wd = weekday(v.start);
        for (size_t i = 0; i < length % 7; ++i, wd = wd == 6 ? 0 : wd + 1)
            n += v.weekdays >> wd & 1;
    }
    // Each exception changes the count only when it flips the base answer: an added day the
    // calendar lacks adds one, and a removed day it has takes one away.
    for (uint32_t i = v.ex_begin; i < v.ex_end; ++i) {
        const Exception& x = exceptions_[i];
        const bool was = base(v, x.day);
        if (x.added && !was) ++n;
        if (!x.added && was) --n;
    }
    return n;
}

std::optional<std::pair<Day, Day>> ServiceCalendar::span() const {
    std::optional<std::pair<Day, Day>> out;
    for (size_t s = 0; s < services_.size(); ++s) {
        // Found by a walk over the service's days: a few loads per day of its calendar's range.
        std::optional<Day> first, last;
        each_day(s, [&](Day d) {
            if (!first) first = d;
            last = d;
        });
        // A service that runs on no day does not widen the span.
        if (!first) continue;
        if (!out) out = {*first, *last};
        out->first = std::min(out->first, *first);
        out->second = std::max(out->second, *last);
    }
    return out;
}

}  // namespace velora_feed
