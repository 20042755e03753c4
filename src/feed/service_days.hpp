#pragma once
// The days each service of a feed runs, from calendar.txt (a range of dates and the weekdays in
// it) and calendar_dates.txt (days added or removed), either file or both.
//
// Days are numbers: days since 1970-01-01, as Arrow's date32. A service is named by its position
// in the calendar: the services of calendar.txt in file order, then those only calendar_dates.txt
// names, in the order it first names them. A service listed twice in calendar.txt keeps its first
// row; a day listed twice for one service in calendar_dates.txt keeps its last row, as a reader
// applying the rows in file order would.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "feed/ids.hpp"

namespace velora_feed {

using Day = int32_t;

Day day_of(velora_core::Date d) noexcept;
velora_core::Date date_of(Day d) noexcept;

class ServiceCalendar {
  public:
    ServiceCalendar(std::span<const velora_core::Calendar> calendars,
                    std::span<const velora_core::CalendarDate> dates);

    size_t size() const noexcept { return services_.size(); }
    const velora_core::Text& id(size_t s) const noexcept { return services_[s].id; }
    // The position of the service `id`, or kNoId.
    uint32_t find(std::string_view id) const noexcept { return index_.find(id); }

    // Whether service `s` runs on day `d`.
    bool runs(size_t s, Day d) const noexcept;
    // The number of days service `s` runs.
    size_t count(size_t s) const noexcept;
    // Calls `f(day)` for every day service `s` runs, in order.
    template <class F>
    void each_day(size_t s, F&& f) const {
        const Service& v = services_[s];
        const Exception* e = exceptions_.data() + v.ex_begin;
        const Exception* const end = exceptions_.data() + v.ex_end;
        // Exceptions are sorted by day with one per day: the walk over the calendar's range meets
        // each in order, and those outside the range come before or after it.
        for (; e != end && e->day < v.start; ++e)
            if (e->added) f(e->day);
        unsigned wd = weekday(v.start);
        for (Day d = v.start; d <= v.end; ++d) {
            if (e != end && e->day == d) {
                if (e->added) f(d);
                ++e;
            } else if (v.weekdays >> wd & 1) {
                f(d);
            }
            wd = wd == 6 ? 0 : wd + 1;
        }
        for (; e != end; ++e)
            if (e->added) f(e->day);
    }
    // The first and last day any service runs; none when no service runs at all.
    std::optional<std::pair<Day, Day>> span() const;

    // Monday 0 .. Sunday 6.
    static unsigned weekday(Day d) noexcept { return unsigned(((d % 7) + 7 + 3) % 7); }

  private:
    struct Service {
        velora_core::Text id;
        Day start = 1, end = 0;  // the calendar's range; empty without a calendar row
        uint8_t weekdays = 0;    // bit 0 Monday .. bit 6 Sunday
        uint32_t ex_begin = 0, ex_end = 0;
    };
    struct Exception {
        Day day;
        bool added;
    };
    bool base(const Service& v, Day d) const noexcept {
        return d >= v.start && d <= v.end && (v.weekdays >> weekday(d) & 1);
    }
    std::vector<Service> services_;
    std::vector<Exception> exceptions_;  // each service's, sorted by day, one per day
    IdIndex index_;
};

}  // namespace velora_feed
