#include "feed/filter.hpp"

#include <algorithm>

#include "io/csv.hpp"

namespace velora_feed {

using namespace velora_core;
using velora_gtfs::kFile;
using velora_gtfs::kSlotOf;

ParseResult<const void*> LoadedLists::list(size_t slot) const {
    const void* out = nullptr;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        if (I == slot) out = &(feed_.*kFile<I>.list);
    });
    return out;
}

namespace {

// The position of each text in a list, found first by the text's address. The readers give equal
// texts of a feed one block, so most look-ups are one probe of a table of addresses that never
// reads the text; an address met for the first time is looked up by contents in `ids` and then
// remembered. Invariant: every text looked up stays alive at its address while the cache is used
// (the feed's records do), so an address never comes to name another text.
class AddressCache {
  public:
    explicit AddressCache(const IdIndex& ids) : ids_(ids) { slots_.resize(1024); }
    uint32_t find(const Text& t) {
        const char* key = t.data();
        for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (s.key == key) return s.pos;
            if (!s.key) {
                const uint32_t pos = ids_.find(t.view());
                s = {key, pos};
                if (++used_ * 2 > slots_.size()) grow();
                return pos;
            }
        }
    }

  private:
    struct Slot {
        const char* key = nullptr;
        uint32_t pos = kNoId;
    };
    size_t home(const char* p) const noexcept {
        // Fibonacci hashing of the address: blocks lie at regular distances.
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        --shift_;
        for (const Slot& s : old)
            if (s.key) {
                size_t i = home(s.key);
                while (slots_[i].key) i = (i + 1) & (slots_.size() - 1);
                slots_[i] = s;
            }
    }
    const IdIndex& ids_;
    std::vector<Slot> slots_;  // 2^(64 - shift_) long, at most half used
    unsigned shift_ = 54;
    size_t used_ = 0;
};

template <class R, class Get>
IdIndex index_of(std::span<const R> rows, Get get) {
    IdIndex index(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) index.add(get(rows[i]), uint32_t(i));
    return index;
}

IdIndex index_of(const std::vector<std::string>& ids) {
    IdIndex index(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) index.add(ids[i], uint32_t(i));
    return index;
}

template <class M>
std::vector<char>& keep_of(Selection& s) {
    return s.keep[kSlotOf<M>];
}

bool inside(const BBox& b, const Stop& s) noexcept {
    return s.longitude >= b.west && s.longitude <= b.east && s.latitude >= b.south &&
           s.latitude <= b.north;
}

}  // namespace

ParseResult<Selection> select_rows(const FeedLists& lists, const FilterCriteria& c) {
#define VELORA_GET(var, Model)                                        \
    auto var##_r = lists.get<Model>();                                \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    std::span<const Model> var = *var##_r
    VELORA_GET(agencies, Agency);
    VELORA_GET(routes, Route);
    VELORA_GET(trips, Trip);
    VELORA_GET(stop_times, StopTime);
    VELORA_GET(stops, Stop);
    VELORA_GET(calendars, Calendar);
    VELORA_GET(calendar_dates, CalendarDate);

    Selection sel;
    const ServiceCalendar services(calendars, calendar_dates);
    const IdIndex route_ids = index_of(routes, [](const Route& r) { return r.id.view(); });
    const IdIndex trip_ids = index_of(trips, [](const Trip& t) { return t.id.view(); });
    const IdIndex stop_ids = index_of(stops, [](const Stop& s) { return s.id.view(); });
    const IdIndex agency_ids =
        index_of(agencies, [](const Agency& a) { return a.id.view_or_empty(); });

    // Routes the route criteria select. A route without an agency id belongs to the feed's only
    // agency.
    std::vector<char> route_ok(routes.size(), 1);
    if (c.routes || c.agencies || c.route_types) {
        std::optional<IdIndex> wanted_routes, wanted_agencies;
        if (c.routes) wanted_routes = index_of(*c.routes);
        if (c.agencies) wanted_agencies = index_of(*c.agencies);
        for (size_t i = 0; i < routes.size(); ++i) {
            const Route& r = routes[i];
            bool ok = !wanted_routes || wanted_routes->contains(r.id.view());
            if (ok && wanted_agencies) {
                std::string_view agency = r.agency_id            ? r.agency_id.view_or_empty()
                                          : agencies.size() == 1 ? agencies[0].id.view_or_empty()
                                                                 : std::string_view();
                ok = !agency.empty() && wanted_agencies->contains(agency);
            }
            if (ok && c.route_types)
                ok = std::find(c.route_types->begin(), c.route_types->end(),
                               int(number(r.route_type))) != c.route_types->end();
            route_ok[i] = ok;
        }
    }
    const bool by_route = c.routes || c.agencies || c.route_types;

    // Services running on a day asked for.
    std::vector<char> service_on(services.size(), 1);
    if (c.dates) {
        for (size_t s = 0; s < services.size(); ++s) {
            bool any = false;
            for (Day d : *c.dates) any = any || services.runs(s, d);
            service_on[s] = any;
        }
        if (!c.dates->empty()) {
            auto [lo, hi] = std::minmax_element(c.dates->begin(), c.dates->end());
            sel.clip = {{*lo, *hi}};
        }
    }

    // Trips by their own criteria.
    std::vector<char>& trip_keep = keep_of<Trip>(sel);
    trip_keep.assign(trips.size(), 0);
    {
        std::optional<IdIndex> wanted;
        if (c.trips) wanted = index_of(*c.trips);
        for (size_t i = 0; i < trips.size(); ++i) {
            const Trip& t = trips[i];
            bool ok = !wanted || wanted->contains(t.id.view());
            if (ok && by_route) {
                const uint32_t r = route_ids.find(t.route_id.view());
                ok = r != kNoId && route_ok[r];
            }
            if (ok && c.dates) {
                const uint32_t s = services.find(t.service_id.view());
                ok = s != kNoId && service_on[s];
            }
            trip_keep[i] = ok;
        }
    }

    // The trip of each stop time, for the stop times in order: those of a trip usually come
    // together, so the trip found last is tried first, by the address of its id's text.
    struct TripOf {
        const IdIndex& ids;
        const char* last_key = nullptr;
        uint32_t last = kNoId;
        uint32_t operator()(const Text& id) {
            if (id.data() != last_key || !last_key) {
                last_key = id.data();
                last = ids.find(id.view());
            }
            return last;
        }
    };

    // Trips calling at a stop asked for, or at a stop in the box.
    if (c.stops || c.bbox) {
        std::vector<char> stop_named(stops.size(), !c.stops), stop_in_box(stops.size(), !c.bbox);
        if (c.stops)
            for (const std::string& id : *c.stops)
                if (uint32_t s = stop_ids.find(id); s != kNoId) stop_named[s] = 1;
        if (c.bbox)
            for (size_t s = 0; s < stops.size(); ++s) stop_in_box[s] = inside(*c.bbox, stops[s]);
        // Bit 0: calls at a stop named; bit 1: calls at a stop in the box.
        std::vector<uint8_t> calls(trips.size(), 0);
        TripOf trip_of{trip_ids};
        AddressCache stop_of(stop_ids);
        for (const StopTime& st : stop_times) {
            const uint32_t t = trip_of(st.trip_id);
            if (t == kNoId || !trip_keep[t] || calls[t] == 3) continue;
            const uint32_t s = stop_of.find(st.stop_id);
            if (s == kNoId) continue;
            calls[t] |= uint8_t(stop_named[s] | stop_in_box[s] << 1);
        }
        for (size_t i = 0; i < trips.size(); ++i) trip_keep[i] = trip_keep[i] && calls[i] == 3;
    }

    // Stop times of the trips kept, and the stops they call at.
    std::vector<char>& st_keep = keep_of<StopTime>(sel);
    std::vector<char>& stop_keep = keep_of<Stop>(sel);
    st_keep.assign(stop_times.size(), 0);
    stop_keep.assign(stops.size(), 0);
    {
        TripOf trip_of{trip_ids};
        AddressCache stop_of(stop_ids);
        for (size_t i = 0; i < stop_times.size(); ++i) {
            const StopTime& st = stop_times[i];
            const uint32_t t = trip_of(st.trip_id);
            if (t == kNoId || !trip_keep[t]) continue;
            st_keep[i] = 1;
            if (const uint32_t s = stop_of.find(st.stop_id); s != kNoId) stop_keep[s] = 1;
        }
    }
    // Parent stations, and theirs in turn (a boarding area's platform's station).
    for (size_t i = 0; i < stops.size(); ++i) {
        size_t s = i;
        for (int depth = 0; stop_keep[s] && depth < 4 && stops[s].parent_station; ++depth) {
            const uint32_t p = stop_ids.find(stops[s].parent_station.view_or_empty());
            if (p == kNoId || stop_keep[p]) break;
            stop_keep[p] = 1;
            s = p;
        }
    }

    // Routes, services and shapes of the trips kept.
    std::vector<char>& route_keep = keep_of<Route>(sel);
    route_keep.assign(routes.size(), 0);
    std::vector<char> service_keep(services.size(), 0);
    IdIndex shape_wanted;
    for (size_t i = 0; i < trips.size(); ++i) {
        if (!trip_keep[i]) continue;
        const Trip& t = trips[i];
        if (uint32_t r = route_ids.find(t.route_id.view()); r != kNoId) route_keep[r] = 1;
        if (uint32_t s = services.find(t.service_id.view()); s != kNoId) service_keep[s] = 1;
        if (t.shape_id) shape_wanted.add(t.shape_id.view_or_empty(), uint32_t(shape_wanted.size()));
    }
    // Agencies of the routes kept; a route without an agency id keeps the feed's only agency.
    std::vector<char>& agency_keep = keep_of<Agency>(sel);
    agency_keep.assign(agencies.size(), 0);
    for (size_t i = 0; i < routes.size(); ++i) {
        if (!route_keep[i]) continue;
        if (!routes[i].agency_id) {
            std::fill(agency_keep.begin(), agency_keep.end(), 1);
        } else if (uint32_t a = agency_ids.find(routes[i].agency_id.view_or_empty()); a != kNoId) {
            agency_keep[a] = 1;
        }
    }
    // Calendars of the services kept, clipped to the dates asked for: a range left empty goes.
    std::vector<char>& cal_keep = keep_of<Calendar>(sel);
    cal_keep.assign(calendars.size(), 0);
    for (size_t i = 0; i < calendars.size(); ++i) {
        const uint32_t s = services.find(calendars[i].service_id.view());
        bool ok = s != kNoId && service_keep[s];
        if (ok && sel.clip)
            ok = std::max(day_of(calendars[i].start_date), sel.clip->first) <=
                 std::min(day_of(calendars[i].end_date), sel.clip->second);
        cal_keep[i] = ok;
    }
    std::vector<char>& cd_keep = keep_of<CalendarDate>(sel);
    cd_keep.assign(calendar_dates.size(), 0);
    for (size_t i = 0; i < calendar_dates.size(); ++i) {
        const uint32_t s = services.find(calendar_dates[i].service_id.view());
        bool ok = s != kNoId && service_keep[s];
        if (ok && sel.clip) {
            const Day d = day_of(calendar_dates[i].date);
            ok = d >= sel.clip->first && d <= sel.clip->second;
        }
        cd_keep[i] = ok;
    }
    // Shapes, read only when a trip kept has one.
    std::span<const Shape> shapes;
    if (shape_wanted.size()) {
        VELORA_GET(all_shapes, Shape);
        shapes = all_shapes;
    }
    std::vector<char>& shape_keep = keep_of<Shape>(sel);
    shape_keep.assign(shapes.size(), 0);
    for (size_t i = 0; i < shapes.size(); ++i)
        shape_keep[i] = shape_wanted.contains(shapes[i].id.view());
    IdIndex shape_ids = index_of(shapes, [](const Shape& s) { return s.id.view(); });
#undef VELORA_GET

    // Zones of the stops kept.
    IdIndex zones_kept;
    for (size_t i = 0; i < stops.size(); ++i)
        if (stop_keep[i] && stops[i].zone_id)
            zones_kept.add(stops[i].zone_id.view_or_empty(), uint32_t(zones_kept.size()));

    // The other files, row by row.
    auto others = lists.other_files();
    if (!others) return std::unexpected(std::move(others.error()));
    auto kept = [&](IdKind kind, std::string_view id) -> bool {
        uint32_t k = kNoId;
        switch (kind) {
            case IdKind::Trip:
                return (k = trip_ids.find(id)) != kNoId && trip_keep[k];
            case IdKind::Route:
                return (k = route_ids.find(id)) != kNoId && route_keep[k];
            case IdKind::Stop:
                return (k = stop_ids.find(id)) != kNoId && stop_keep[k];
            case IdKind::Service:
                return (k = services.find(id)) != kNoId && service_keep[k];
            case IdKind::Agency:
                return (k = agency_ids.find(id)) != kNoId && agency_keep[k];
            case IdKind::Shape:
                return (k = shape_ids.find(id)) != kNoId && shape_keep[k];
            case IdKind::Zone:
                return zones_kept.contains(id);
        }
        return false;
    };
    for (OtherFile& f : *others) {
        auto first = std::find_if(std::begin(kReferences), std::end(kReferences),
                                  [&](const Reference& r) { return r.file == f.name; });
        if (first != std::end(kReferences)) {
            auto last = std::find_if(first, std::end(kReferences),
                                     [&](const Reference& r) { return r.file != f.name; });
            std::string cut = keep_rows(*f.bytes, std::span<const Reference>(first, last), kept);
            if (cut.size() != f.bytes->size())
                f.bytes = std::make_shared<const std::string>(std::move(cut));
        }
        sel.other_files.push_back(std::move(f));
    }
    return sel;
}

namespace {

template <class M>
void copy_kept(std::span<const M> from, const std::vector<char>& keep, std::vector<M>& to) {
    size_t n = 0;
    for (size_t i = 0; i < keep.size(); ++i) n += keep[i] != 0;
    to.reserve(n);
    if constexpr (std::is_same_v<M, StopTime>) {
        // The longest list counts the references of its repeating texts in runs; the room is made
        // first, so no copy is released before the runs are flushed (see RetainRun).
        RetainRun trip, headsign;
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i]) to.push_back(copy_in_runs(from[i], trip, headsign));
    } else {
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i]) to.push_back(from[i]);
    }
}

}  // namespace

ParseResult<VeloraFeed> apply(const FeedLists& lists, Selection s) {
    VeloraFeed out;
    ParseResult<void> failed;
    velora_gtfs::each_slot([&]<size_t I>(std::integral_constant<size_t, I>) {
        using Model = typename velora_gtfs::FileAt<I>::Model;
        const std::vector<char>& keep = s.keep[I];
        if (!failed || std::find(keep.begin(), keep.end(), 1) == keep.end()) return;
        auto from = lists.get<Model>();
        if (!from) {
            failed = std::unexpected(std::move(from.error()));
            return;
        }
        copy_kept(*from, keep, out.*kFile<I>.list);
    });
    if (!failed) return std::unexpected(std::move(failed.error()));
    if (s.clip) {
        for (Calendar& c : out.calendars) {
            c.start_date = date_of(std::max(day_of(c.start_date), s.clip->first));
            c.end_date = date_of(std::min(day_of(c.end_date), s.clip->second));
        }
    }
    out.other_files = std::move(s.other_files);
    return out;
}

std::string keep_rows(std::string_view csv, std::span<const Reference> refs,
                      const std::function<bool(IdKind, std::string_view)>& kept) {
    velora_io::CsvOptions options;
    options.trim = true;
    options.flexible = true;
    velora_io::CsvReader reader(csv, options);
    const std::vector<std::string>& header = reader.header();
    // The columns of `refs` the header has, with their kinds.
    std::vector<std::pair<size_t, IdKind>> columns;
    for (const Reference& r : refs)
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == r.column) columns.emplace_back(i, r.kind);
    if (columns.empty()) return std::string(csv);
    std::string out;
    // Each record's bytes run from its start to the next record's, its line end and any empty
    // lines after it included; the text before the first record (the header row) is kept.
    size_t row_start = 0;
    bool keep_row = true;
    bool have_row = false;
    auto close_row = [&](size_t end) {
        if (keep_row) out.append(csv.substr(row_start, end - row_start));
    };
    for (;;) {
        const auto status = reader.next();
        if (status == velora_io::CsvReader::Status::End ||
            (status == velora_io::CsvReader::Status::Error && reader.failed()))
            break;
        const size_t start = size_t(reader.position().byte);
        close_row(start);
        have_row = true;
        row_start = start;
        keep_row = true;
        for (auto [i, kind] : columns) {
            if (i >= reader.size()) continue;
            std::string_view v = reader[i];
            if (!v.empty() && !kept(kind, v)) {
                keep_row = false;
                break;
            }
        }
    }
    if (!have_row) return std::string(csv);
    close_row(csv.size());
    return out;
}

}  // namespace velora_feed
