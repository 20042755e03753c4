// The analysis methods of the feed classes.
#include "python/feed_analysis.hpp"

#include <cmath>

#include "arrow/service_tables.hpp"
#include "arrow/tables.hpp"
#include "core/date.hpp"
#include "python/arrow_table.hpp"
#include "python/gtfs_feed.hpp"

namespace velora_py {

using namespace velora_core;
using velora_feed::Day;
using velora_feed::ServiceCalendar;

// Serves the analysis methods of the feed classes: loading model lists on demand, reading day
// arguments, and answering calendar questions. `list` loads the list for one slot the first time
// it is asked for and keeps it in `held_`, so later calls return the same pointer. A `DayArg`
// accepts either a `datetime.date` or date text and becomes a `Day`. Each analysis first builds a
// `ServiceCalendar` from the calendar and calendar-date lists and then reads trips against it.
// `busiest_date` and `trip_counts` share `day_counts`, which counts each service's trips once and
// adds that count to every day the service runs. `filter_feed` checks its criteria, selects rows
// and returns a new wrapped feed.
ParseResult<const void*> LazyLists::list(size_t slot) const {
    ParseResult<const void*> out = nullptr;
    // `each_slot` calls the lambda once for every slot at compile time, and only the call whose
    // `I` equals `slot` does anything, so `Model` is the type that belongs to that slot.
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        if (I != slot) return;
        using Model = typename velora_gtfs::FileAt<I>::Model;
        // If the load fails, the error is returned and the slot stays empty, so a later call tries
        // to load it again.
        if (!held_[I]) {
            auto r = feed_.shared<Model>();
            if (!r) {
                out = std::unexpected(std::move(r.error()));
                return;
            }
            held_[I] = std::move(*r);
        }
        out = held_[I].get();
    });
    return out;
}

namespace {

// A day given as a datetime.date (or datetime.datetime) or as YYYYMMDD or YYYY-MM-DD text.
struct DayArg {
    Day day;
};

// Used both to check whether an argument is a date and to build the `date` objects that
// `busiest_date` returns.
constinit PythonFunction date_class{"datetime", "date"};

}  // namespace

template <>
struct Converter<DayArg> {
    static DayArg from(PyObject* o, const Name& name) {
        // Text of exactly 8 characters goes to the compact YYYYMMDD parser, and text of any other
        // length goes to the ISO parser, so a 10-character YYYY-MM-DD text is read as ISO.
        if (o && PyUnicode_Check(o)) {
            std::string_view text = Converter<std::string_view>::from(o, name);
            auto d = text.size() == 8 ? parse_date_compact(text) : parse_date_iso(text);
            if (!d) {
                std::string what = std::string(name.kind) + " '" + name.text + "'";
                if (name.item >= 0) what += " item " + std::to_string(name.item);
                raise(PyExc_ValueError, "invalid date '" + std::string(text) + "' for " + what +
                                            ": expected YYYYMMDD or YYYY-MM-DD");
            }
            return {velora_feed::day_of(*d)};
        }
        // A `datetime.datetime` passes this check because it subclasses `date`, and its time of
        // day is dropped because only year, month and day are read.
        const int is_date = o ? PyObject_IsInstance(o, date_class.get()) : 0;
        if (is_date < 0) throw PyErrorSet{};
        if (!is_date) raise_argument_type(name, "datetime.date or str", o);
        long parts[3];
        const char* attrs[3] = {"year", "month", "day"};
        for (int i = 0; i < 3; ++i) {
            Ref v = Ref::checked(PyObject_GetAttrString(o, attrs[i]));
            parts[i] = PyLong_AsLong(v.get());
            // `PyLong_AsLong` returns -1 both for a real -1 and on error, so the error indicator
            // is what tells the two cases apart.
            if (parts[i] == -1 && PyErr_Occurred()) throw PyErrorSet{};
        }
        Date d{std::chrono::year(int(parts[0])), std::chrono::month(unsigned(parts[1])),
               std::chrono::day(unsigned(parts[2]))};
        return {velora_feed::day_of(d)};
    }
};

namespace {

PyObject* to_py_date(Day day) {
    const Date d = velora_feed::date_of(day);
    return Ref::checked(PyObject_CallFunction(date_class.get(), "iii", int(d.year()),
                                              int(unsigned(d.month())), int(unsigned(d.day()))))
        .release();
}

template <class M>
std::span<const M> get(const velora_feed::FeedLists& lists) {
    return unwrap(lists.get<M>(), PyExc_OSError);
}

ServiceCalendar calendar_of(const velora_feed::FeedLists& lists) {
    return ServiceCalendar(get<Calendar>(lists), get<CalendarDate>(lists));
}

// The trips of each service.
std::vector<int64_t> trips_per_service(const ServiceCalendar& cal, std::span<const Trip> trips) {
    // Trips whose `service_id` the calendar does not know are left out of every count.
    std::vector<int64_t> n(cal.size(), 0);
    for (const Trip& t : trips)
        if (uint32_t s = cal.find(t.service_id.view()); s != velora_feed::kNoId) ++n[s];
    return n;
}

// The trips running on each day of [first, first + counts.size()).
struct DayCounts {
    Day first = 0;
    std::vector<int64_t> counts;
};
DayCounts day_counts(const velora_feed::FeedLists& lists, std::optional<DayArg> start,
                     std::optional<DayArg> end) {
    const ServiceCalendar cal = calendar_of(lists);
    DayCounts out;
    std::optional<std::pair<Day, Day>> span;
    // The calendar's span is looked up only when a bound is missing. If the calendar has no span,
    // the result has no days.
    if (!start || !end) span = cal.span();
    if (!span && (!start || !end)) return out;
    const Day lo = start ? start->day : span->first;
    const Day hi = end ? end->day : span->second;
    // Reversed bounds also give an empty result rather than an error.
    if (lo > hi) return out;
    out.first = lo;
    // Both bounds are inclusive: with `lo` 100 days after `hi`'s predecessor, say lo = 100 and hi
    // = 102, there are three slots, for days 100, 101 and 102.
    out.counts.assign(size_t(hi - lo) + 1, 0);
    const std::vector<int64_t> per_service = trips_per_service(cal, get<Trip>(lists));
    for (size_t s = 0; s < cal.size(); ++s) {
        // A service with no trips is skipped, so its running days are never walked.
        if (!per_service[s]) continue;
        cal.each_day(s, [&](Day d) {
            if (d >= lo && d <= hi) out.counts[size_t(d - lo)] += per_service[s];
        });
    }
    return out;
}

}  // namespace

PyObject* service_dates(const velora_feed::FeedLists& lists, const Args& a) {
    a.none();
    return wrap_table(velora_arrow::service_dates_table(calendar_of(lists)));
}

PyObject* service_ids_on(const velora_feed::FeedLists& lists, const Args& a) {
    auto [date] = a.bind<DayArg>({"date"});
    const ServiceCalendar cal = calendar_of(lists);
    Ref out = Ref::checked(PyList_New(0));
    for (size_t s = 0; s < cal.size(); ++s) {
        if (!cal.runs(s, date.day)) continue;
        Ref id = Ref::checked(to_py(cal.id(s)));
        if (PyList_Append(out.get(), id.get()) < 0) throw PyErrorSet{};
    }
    return out.release();
}

PyObject* trips_on(const velora_feed::FeedLists& lists, const Args& a) {
    auto [date] = a.bind<DayArg>({"date"});
    const ServiceCalendar cal = calendar_of(lists);
    std::vector<char> on(cal.size());
    for (size_t s = 0; s < cal.size(); ++s) on[s] = cal.runs(s, date.day);
    std::vector<Trip> kept;
    for (const Trip& t : get<Trip>(lists))
        if (uint32_t s = cal.find(t.service_id.view()); s != velora_feed::kNoId && on[s])
            kept.push_back(t);
    return wrap_table(velora_arrow::table_of(std::span<const Trip>(kept)));
}

PyObject* busiest_date(const velora_feed::FeedLists& lists, const Args& a) {
    auto [start, end] = a.bind<std::optional<DayArg>, std::optional<DayArg>>({"start", "end"});
    const DayCounts c = day_counts(lists, start, end);
    size_t best = 0;
    // For counts [3, 5, 5], `best` ends at 1, because the later 5 is not strictly greater.
    for (size_t i = 1; i < c.counts.size(); ++i)
        if (c.counts[i] > c.counts[best]) best = i;  // strictly more: the earliest wins a tie
    // An empty range, or one in which no day has any trips, gives None.
    if (c.counts.empty() || c.counts[best] == 0) return none();
    return to_py_date(c.first + Day(best));
}

PyObject* trip_counts(const velora_feed::FeedLists& lists, const Args& a) {
    auto [start, end] = a.bind<std::optional<DayArg>, std::optional<DayArg>>({"start", "end"});
    const DayCounts c = day_counts(lists, start, end);
    // An empty range still produces a table, built from the zero `first` and no counts.
    return wrap_table(velora_arrow::trip_counts_table(c.first, c.counts));
}

PyObject* filter_feed(const velora_feed::FeedLists& lists, const Args& a) {
    using Ids = std::optional<std::vector<std::string>>;
    auto [dates, routes, agencies, route_types, trips, stops, bbox] =
        a.bind<std::optional<std::vector<DayArg>>, Ids, Ids, std::optional<std::vector<int>>, Ids,
               Ids, std::optional<std::vector<double>>>(
            {"dates", "routes", "agencies", "route_types", "trips", "stops", "bbox"});
    velora_feed::FilterCriteria c;
    if (dates) {
        // A `dates` argument that is present, even as an empty list, sets `c.dates`. An absent one
        // leaves it unset.
        c.dates.emplace();
        for (const DayArg& d : *dates) c.dates->push_back(d.day);
    }
    c.routes = std::move(routes);
    c.agencies = std::move(agencies);
    c.route_types = std::move(route_types);
    c.trips = std::move(trips);
    c.stops = std::move(stops);
    if (bbox) {
        const std::vector<double>& b = *bbox;
        auto bad = [&](const std::string& why) {
            std::string given;
            for (size_t i = 0; i < b.size(); ++i) {
                if (i) given += ", ";
                given += std::to_string(b[i]);
            }
            raise(PyExc_ValueError,
                  "invalid bbox (" + given + "): " + why + "; expected (west, south, east, north)");
        };
        // The checks run in order and each failure raises a ValueError. The size check comes first
        // so that indexing `b[0]` to `b[3]` below is in range. For example, (10, 0, 5, 1) passes
        // the range checks and fails with "west is east of east".
        if (b.size() != 4) bad("it has " + std::to_string(b.size()) + " numbers, not 4");
        for (double v : b)
            if (!std::isfinite(v)) bad("a bound is not a finite number");
        if (b[0] < -180 || b[2] > 180 || b[1] < -90 || b[3] > 90) bad("a bound is out of range");
        if (b[0] > b[2]) bad("west is east of east");
        if (b[1] > b[3]) bad("south is north of north");
        c.bbox = velora_feed::BBox{b[0], b[1], b[2], b[3]};
    }
    // Rows are selected first and then applied to the lists to build the new feed. A failure in
    // either step raises OSError.
    auto selection = unwrap(velora_feed::select_rows(lists, c), PyExc_OSError);
    return wrap_feed(unwrap(velora_feed::apply(lists, std::move(selection)), PyExc_OSError));
}

}  // namespace velora_py
