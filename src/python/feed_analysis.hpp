/*
 * Declares the analysis entry points shared by the two feed classes and the glue that attaches
 * them to a class. Analysis::add registers six methods on a ClassDef. Each Python call goes
 * through Analysis::call, which wraps the value's member named by Member in a Lists adapter. It
 * then passes that adapter, with the call's Args, to the matching free function. LazyLists is one
 * such adapter, reading from a LazyFeed it holds by reference.
 */
#pragma once
// The analysis methods both feed classes share: the days services run, the trips of a day, the
// busiest day, and the feed cut down by criteria. Each works on the feed's lists (see FeedLists).
#include <array>
#include <memory>

#include "feed/filter.hpp"
#include "gtfs/lazy.hpp"
#include "python/frame.hpp"

namespace velora_py {

// The lists of a lazy feed, each parsed on first use and shared with the feed.
class LazyLists final : public velora_feed::FeedLists {
  public:
    // Keeps only a reference, so the adapter must not outlive the feed it was built from.
    explicit LazyLists(const velora_gtfs::LazyFeed& feed) : feed_(feed) {}
    // Forwarded to the feed directly, without going through held_.
    velora_core::ParseResult<std::vector<velora_core::OtherFile>> other_files() const override {
        return feed_.other_files();
    }

  protected:
    velora_core::ParseResult<const void*> list(size_t slot) const override;

  private:
    const velora_gtfs::LazyFeed& feed_;
    // One slot per feed file (kFileCount); mutable so const members can fill it. Type-erased as
    // shared_ptr<const void> so lists of different row types fit in one array.
    mutable std::array<std::shared_ptr<const void>, velora_gtfs::kFileCount> held_;
};

// All six take the same (FeedLists, Args) signature, which is what lets Analysis::call be
// instantiated for each of them.
PyObject* service_dates(const velora_feed::FeedLists& lists, const Args& a);
PyObject* service_ids_on(const velora_feed::FeedLists& lists, const Args& a);
PyObject* trips_on(const velora_feed::FeedLists& lists, const Args& a);
PyObject* busiest_date(const velora_feed::FeedLists& lists, const Args& a);
PyObject* trip_counts(const velora_feed::FeedLists& lists, const Args& a);
PyObject* filter_feed(const velora_feed::FeedLists& lists, const Args& a);
// GtfsFeed.from_tables.
PyObject* feed_from_tables(const Args& a);

// The docstrings, shared by both classes.
inline constexpr const char* kServiceDatesDoc =
    "service_dates($self)\n--\n\nEvery day each service runs, as an ArrowTable of (service_id, "
    "date), from calendar.txt and calendar_dates.txt (days added and removed applied).";
// Each docstring starts with the method's name followed by "(", or check_method_doc throws
// logic_error when add registers it; the part before "\n--\n\n" is the text signature Python
// shows.
inline constexpr const char* kServiceIdsOnDoc =
    "service_ids_on($self, date)\n--\n\nThe ids of the services running on date (a "
    "datetime.date, or YYYYMMDD or YYYY-MM-DD text), in calendar order.";
inline constexpr const char* kTripsOnDoc =
    "trips_on($self, date)\n--\n\nThe trips running on date, as an ArrowTable with the columns "
    "of table('trips').";
inline constexpr const char* kBusiestDateDoc =
    "busiest_date($self, start=None, end=None)\n--\n\nThe date with the most trips between start "
    "and end (both included; by default the first and last day any service runs), the earliest "
    "on a tie; None when no trip runs on any of them.";
inline constexpr const char* kTripCountsDoc =
    "trip_counts($self, start=None, end=None)\n--\n\nThe number of trips running on each day from "
    "start to end (both included; by default the first and last day any service runs), as an "
    "ArrowTable of (date, trips).";
inline constexpr const char* kFilterDoc =
    "filter($self, dates=None, routes=None, agencies=None, route_types=None, trips=None, "
    "stops=None, bbox=None)\n--\n\nA new GtfsFeed holding the trips all the given criteria select "
    "and everything they refer to: their stop times, the stops those call at and their parent "
    "stations, their routes and those routes' agencies, shapes and services.\n\n"
    "dates: trips running on any of these days (calendars are clipped to the first and last, "
    "calendar dates outside them dropped); routes, agencies, route_types, trips: ids or route "
    "types; stops: trips calling at any of these stops; bbox: (west, south, east, north), trips "
    "calling at a stop inside it, edges included. Rows of the other files naming a trip, route, "
    "stop, service or agency that is not kept (or a fare zone no stop kept is in) are dropped. "
    "Unknown ids are no error; an empty "
    "selection gives an empty feed.";

// The methods on a feed class whose value `V` gives its lists through `Lists(value)`.
template <class V, class Lists, auto Member>
struct Analysis {
    // Gives each analysis function its own static entry of the PyObject* (V&, const Args&) shape
    // that ClassDef::method expects for Fn.
    template <PyObject* (*F)(const velora_feed::FeedLists&, const Args&)>
    static PyObject* call(V& self, const Args& a) {
        // A fresh Lists is built from the member on every call and destroyed at the end of this
        // statement, so anything it caches (LazyLists' held_) lasts only for that one call.
        return F(Lists(self.*Member), a);
    }
    template <class Class>
    static void add(Class& c) {
        // No Access argument is given, so every method here is registered with shared access, and
        // any number of these calls may run on one object at a time.
        c.template method<"service_dates", &call<&service_dates>>(kServiceDatesDoc);
        c.template method<"service_ids_on", &call<&service_ids_on>>(kServiceIdsOnDoc);
        c.template method<"trips_on", &call<&trips_on>>(kTripsOnDoc);
        c.template method<"busiest_date", &call<&busiest_date>>(kBusiestDateDoc);
        c.template method<"trip_counts", &call<&trip_counts>>(kTripCountsDoc);
        c.template method<"filter", &call<&filter_feed>>(kFilterDoc);
    }
};

}  // namespace velora_py
