// Stop times: each vehicle journey expanded from its departure time along the timing links of its
// journey pattern, adding run times and wait times.
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/steps.hpp"
#include "io/str_cat.hpp"

namespace velora_convert {

namespace {
using velora_core::PickupDropOffType;
using velora_core::StopTime;
using velora_core::Warning;
using velora_io::str_cat;
using velora_txc::TxcActivity;
using velora_txc::TxcJourneyPattern;
using velora_txc::TxcJourneyPatternSection;
using velora_txc::TxcJourneyPatternStopUsage;
using velora_txc::TxcTimingStatus;

// Keys are views of ids held by the document, which outlives the step.
template <class T>
using ById = std::unordered_map<std::string_view, const T*>;

template <class T>
ById<T> index_by_id(const std::vector<T>& items) {
    ById<T> map;
    map.reserve(items.size());
    for (const auto& item : items) map.insert_or_assign(item.id.view(), &item);  // last one wins
    return map;
}

// The largest value a stop time can hold: 4294967295 is its "no time" marker.
constexpr uint64_t kMaxSeconds = UINT32_MAX - 1;

void warn(std::vector<Warning>& warnings, const char* code, std::string message) {
    warnings.push_back({code, std::move(message), std::nullopt});
}

class JourneyWalk {
  public:
    JourneyWalk(const MappingContext& ctx, const Text& trip_id, std::vector<StopTime>& out)
        : ctx_(ctx), trip_id_(trip_id), out_(out), first_(out.size()) {}

    // Each returns false when the time would pass the largest storable value.
    bool emit(const TxcJourneyPatternStopUsage& usage, uint64_t arrival, uint64_t departure) {
        if (departure > kMaxSeconds) return false;
        StopTime st;
        st.trip_id = trip_id_;
        const Text* stop = lookup(ctx_.stop_ids, usage.stop_point_ref);
        st.stop_id = stop ? *stop : usage.stop_point_ref;
        st.arrival_time = static_cast<uint32_t>(arrival);
        st.departure_time = static_cast<uint32_t>(departure);
        st.stop_sequence = seq_++;
        set_activity(st, usage.activity);
        st.timepoint = usage.timing_status == TxcTimingStatus::PrincipalTimingPoint ||
                       usage.timing_status == TxcTimingStatus::TimeInfoPoint;
        out_.push_back(std::move(st));
        last_ref_ = &usage.stop_point_ref;
        return true;
    }
    // The call emitted last, when it is at `ref`: a section starting where the previous one ended.
    StopTime* last_at(const Text& ref) {
        return last_ref_ && out_.size() > first_ && *last_ref_ == ref ? &out_.back() : nullptr;
    }

  private:
    static void set_activity(StopTime& st, std::optional<TxcActivity> a) {
        auto no = PickupDropOffType::NotAvailable;
        if (a == TxcActivity::PickUp) st.drop_off_type = no;
        if (a == TxcActivity::SetDown) st.pickup_type = no;
        if (a == TxcActivity::Pass) st.pickup_type = st.drop_off_type = no;
    }

    const MappingContext& ctx_;
    const Text& trip_id_;
    std::vector<StopTime>& out_;
    size_t first_;
    uint32_t seq_ = 0;
    const Text* last_ref_ = nullptr;
};

// Adds a wait time (absent or malformed: nothing) to `t`; false when the sum is too large.
bool add_wait(uint64_t& t, const OptText& wait) {
    if (!wait) return true;
    DurationScan d = scan_duration(wait->view());
    if (d.status == DurationScan::Status::Malformed) return true;
    if (d.status == DurationScan::Status::TooLarge) return false;
    t += d.seconds;
    return t <= kMaxSeconds;
}
}  // namespace

void append_stop_times(const TxcDocument& doc, MappingContext& ctx,
                       std::vector<velora_core::Warning>& warnings,
                       std::vector<velora_core::StopTime>& out) {
    const auto sections = index_by_id(doc.journey_pattern_sections);
    const auto patterns = index_by_id(doc.journey_patterns);
    // The trips step of this document left one trip per journey, by position.
    const bool by_position = ctx.journey_trip_ids.size() == doc.vehicle_journeys.size();

    for (size_t i = 0; i < doc.vehicle_journeys.size(); ++i) {
        const auto& vj = doc.vehicle_journeys[i];
        const Text* trip =
            by_position ? &ctx.journey_trip_ids[i] : lookup(ctx.trip_ids, vj.vehicle_journey_code);
        if (!trip) {
            warn(warnings, codes::kMissingTrip,
                 str_cat("No trip found for vehicle journey: ", vj.vehicle_journey_code.view()));
            continue;
        }
        auto invalid_time = [&] {
            warn(warnings, codes::kInvalidTime,
                 str_cat("Invalid departure time '", vj.departure_time.view(), "' for journey ",
                         vj.vehicle_journey_code.view()));
        };
        auto start = parse_time_to_seconds(vj.departure_time);
        if (!start || *start > kMaxSeconds) {
            invalid_time();
            continue;
        }
        if (!vj.journey_pattern_ref) {
            warn(warnings, codes::kMissingJpRef,
                 str_cat("No journey pattern reference for vehicle journey: ",
                         vj.vehicle_journey_code.view()));
            continue;
        }
        auto p = patterns.find(vj.journey_pattern_ref->view());
        if (p == patterns.end()) {
            warn(warnings, codes::kMissingJp,
                 str_cat("Journey pattern not found: ", vj.journey_pattern_ref->view()));
            continue;
        }

        // Times are kept in 64 bits and checked after each addition, so they never wrap; a time
        // that would not fit ends the journey with INVALID_TIME, keeping the calls made so far.
        uint64_t t = *start;
        JourneyWalk walk(ctx, *trip, out);
        bool ok = true;
        for (const Text& ref : p->second->section_refs) {
            auto s = sections.find(ref.view());
            if (s == sections.end()) {
                warn(warnings, codes::kMissingSection,
                     str_cat("Journey pattern section not found: ", ref.view()));
                continue;
            }
            const auto& links = s->second->timing_links;
            for (size_t k = 0; ok && k < links.size(); ++k) {
                const auto& link = links[k];
                if (k == 0) {
                    // The section's first stop. When the previous section ended at the same stop,
                    // that call stands for both: its arrival from the earlier link, its departure
                    // extended by this wait. Later from-usages are not looked at.
                    if (StopTime* joint = walk.last_at(link.from.stop_point_ref)) {
                        ok = add_wait(t, link.from.wait_time);
                        if (ok) joint->departure_time = static_cast<uint32_t>(t);
                    } else {
                        ok = walk.emit(link.from, t, t) && add_wait(t, link.from.wait_time);
                    }
                    if (!ok) break;
                }
                uint64_t run = 120;
                if (!link.run_time) {
                    warn(warnings, codes::kDefaultRunTime,
                         str_cat("No run time for link ", link.id.view(),
                                 ", using default 2 minutes"));
                } else {
                    DurationScan d = scan_duration(link.run_time->view());
                    run = d.status == DurationScan::Status::Ok ? d.seconds : 0;
                    if (d.status == DurationScan::Status::TooLarge) ok = false;
                }
                uint64_t arrival = t + run;
                uint64_t departure = arrival;
                ok = ok && arrival <= kMaxSeconds && add_wait(departure, link.to.wait_time) &&
                     walk.emit(link.to, arrival, departure);
                t = departure;
            }
            if (!ok) break;
        }
        if (!ok) invalid_time();
    }
}

std::vector<velora_core::StopTime> map_stop_times(const TxcDocument& doc, MappingContext& ctx,
                                                  std::vector<velora_core::Warning>& warnings) {
    std::vector<velora_core::StopTime> out;
    append_stop_times(doc, ctx, warnings, out);
    return out;
}

}  // namespace velora_convert
