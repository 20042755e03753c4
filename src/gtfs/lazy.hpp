#pragma once
// A GTFS feed opened without reading its CSV data. Opening only checks which files are there; each
// file is parsed on its first use and its records kept, so a caller pays only for the files it
// touches. Record counts of files not yet parsed come from a quick pass that only finds the
// records, without reading their fields.
//
// The source is a directory or the bytes of a ZIP archive, held by the feed for its whole life.
// Required are agency.txt, stops.txt, routes.txt, trips.txt and stop_times.txt, and at least one of
// calendar.txt and calendar_dates.txt; shapes.txt is optional. An archive's files are the entries
// named exactly like them at its root, as for the eager reader, at opening and at every read.
//
// Files are parsed with the eager reader's per-file parsers, with one difference in what a file
// with several faults reports: here the earliest fault in file order, since each record is
// converted as soon as it is read.
//
// Every operation after opening may be called from any thread. Each file has its own lock, held
// for the whole parse of that file, so concurrent requests for one file parse it once; different
// files may be parsed at the same time. A failed parse keeps nothing: the next request reads the
// file again. A parsed file is never read again, even if it changes or goes away.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "gtfs/parse.hpp"

namespace velora_gtfs {

class LazyFeed {
  public:
    template <class Model>
    using Shared = std::shared_ptr<const std::vector<Model>>;

    // Checks the directory's files by their metadata; nothing is read. The path is kept as
    // given, so a relative one is resolved at each read.
    static velora_core::ParseResult<LazyFeed> from_path(std::string dir);
    // Reads the archive file whole into memory and goes on as `from_bytes`.
    static velora_core::ParseResult<LazyFeed> from_zip(const std::string& path);
    // Reads the archive's index from the bytes (once; it is read again at each file access).
    static velora_core::ParseResult<LazyFeed> from_bytes(std::string bytes);

    LazyFeed(LazyFeed&&) noexcept;
    LazyFeed& operator=(LazyFeed&&) noexcept;
    ~LazyFeed();

    bool has_calendar() const noexcept;
    bool has_calendar_dates() const noexcept;
    bool has_shapes() const noexcept;

    // The number of records of a file: the length of its list once parsed, otherwise a quick pass
    // over the file that counts faulty records too (and is not kept). An optional file found
    // absent at opening counts 0 without any read.
    velora_core::ParseResult<uint64_t> agency_count() const { return count<velora_core::Agency>(); }
    velora_core::ParseResult<uint64_t> stop_count() const { return count<velora_core::Stop>(); }
    velora_core::ParseResult<uint64_t> route_count() const { return count<velora_core::Route>(); }
    velora_core::ParseResult<uint64_t> trip_count() const { return count<velora_core::Trip>(); }
    velora_core::ParseResult<uint64_t> stop_time_count() const {
        return count<velora_core::StopTime>();
    }
    velora_core::ParseResult<uint64_t> calendar_count() const {
        return count<velora_core::Calendar>();
    }
    velora_core::ParseResult<uint64_t> calendar_date_count() const {
        return count<velora_core::CalendarDate>();
    }
    // The number of distinct shape ids, which needs the whole file: parses shapes.txt (and keeps
    // the shapes) unless it was parsed before.
    velora_core::ParseResult<uint64_t> shape_count() const;

    // A copy of the records of each file, parsed on first use.
    ParseList<velora_core::Agency> agencies() const { return copy<velora_core::Agency>(); }
    ParseList<velora_core::Stop> stops() const { return copy<velora_core::Stop>(); }
    ParseList<velora_core::Route> routes() const { return copy<velora_core::Route>(); }
    ParseList<velora_core::Trip> trips() const { return copy<velora_core::Trip>(); }
    ParseList<velora_core::StopTime> stop_times() const { return copy<velora_core::StopTime>(); }
    ParseList<velora_core::Calendar> calendars() const { return copy<velora_core::Calendar>(); }
    ParseList<velora_core::CalendarDate> calendar_dates() const {
        return copy<velora_core::CalendarDate>();
    }
    ParseList<velora_core::Shape> shapes() const { return copy<velora_core::Shape>(); }

    // The kept records of one file, parsed on first use, shared instead of copied: the list never
    // changes once parsed. An optional file absent at opening gives an empty list.
    template <class Model>
    velora_core::ParseResult<Shared<Model>> shared() const;

    // Every file parsed (in the order agency, stops, routes, trips, stop times, calendar, calendar
    // dates, shapes, one lock at a time) and copied into one feed. The first failure is the
    // result; the files parsed before it stay parsed.
    velora_core::ParseResult<velora_core::VeloraFeed> materialize() const;

    // The quick count of one file, straight from the file (no lock, no kept list consulted).
    velora_core::ParseResult<uint64_t> count_records(GtfsFile f) const;

    struct State;

  private:
    explicit LazyFeed(std::unique_ptr<State> s) noexcept;
    template <class Model>
    velora_core::ParseResult<uint64_t> count() const;
    template <class Model>
    ParseList<Model> copy() const;

    std::unique_ptr<State> s_;
};

}  // namespace velora_gtfs
