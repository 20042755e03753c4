// Stop times: each vehicle journey expanded from its departure time along the timing links of its
// journey pattern, adding run times and wait times.
//
// Many journeys share a pattern, so each journey pattern section is resolved once, on first use,
// into a plan: the stop id of every call, and every run and wait time already parsed. A journey
// then costs one lookup of its pattern and a walk over plans.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "convert/steps.hpp"
#include "core/time.hpp"
#include "io/str_cat.hpp"

namespace velora_convert {

namespace {
using velora_core::PickupDropOffType;
using velora_core::StopTime;
using velora_core::Warning;
using velora_core::WarningSink;
using velora_io::str_cat;
using velora_txc::TxcActivity;
using velora_txc::TxcJourneyPattern;
using velora_txc::TxcJourneyPatternSection;
using velora_txc::TxcJourneyPatternStopUsage;
using velora_txc::TxcJourneyPatternTimingLink;
using velora_txc::TxcTimingStatus;

// A run or wait time as the walk uses it.
struct Duration {
    enum Kind : uint8_t { Absent, Seconds, TooLarge } kind;
    uint64_t seconds;
};
// A malformed duration counts as zero: for a wait, as no wait; for a run time, as no time at all.
Duration duration(const OptText& text) {
    if (!text) return {Duration::Absent, 0};
    DurationScan d = scan_duration(text->view());
    if (d.status == DurationScan::Status::TooLarge) return {Duration::TooLarge, 0};
    return {Duration::Seconds, d.status == DurationScan::Status::Ok ? d.seconds : 0};
}

// One call of a plan: where, and what to write in the stop time besides times.
struct Call {
    Text stop_id;
    const Text* ref;  // the usage's stop point reference, in the document
    PickupDropOffType pickup = PickupDropOffType::Regular;
    PickupDropOffType drop_off = PickupDropOffType::Regular;
    bool timepoint = false;
    Duration wait;
};

struct LinkPlan {
    Call to;
    Duration run;
    const Text* id;
};

// A journey pattern section resolved: its first call, then one link plan per timing link.
struct SectionPlan {
    Call first;
    std::vector<LinkPlan> links;
};

Call make_call(const TxcJourneyPatternStopUsage& u, const MappingContext& ctx) {
    Call c;
    const Text* stop = lookup(ctx.stop_ids, u.stop_point_ref);
    c.stop_id = stop ? *stop : u.stop_point_ref;
    c.ref = &u.stop_point_ref;
    auto no = PickupDropOffType::NotAvailable;
    if (u.activity == TxcActivity::PickUp) c.drop_off = no;
    if (u.activity == TxcActivity::SetDown) c.pickup = no;
    if (u.activity == TxcActivity::Pass) c.pickup = c.drop_off = no;
    c.timepoint = u.timing_status == TxcTimingStatus::PrincipalTimingPoint ||
                  u.timing_status == TxcTimingStatus::TimeInfoPoint;
    c.wait = duration(u.wait_time);
    return c;
}

SectionPlan make_plan(const TxcJourneyPatternSection& s, const MappingContext& ctx) {
    SectionPlan p;
    p.links.reserve(s.timing_links.size());
    for (const TxcJourneyPatternTimingLink& link : s.timing_links)
        p.links.push_back({make_call(link.to, ctx), duration(link.run_time), &link.id});
    // Only the first link's from-usage is a call; later from-usages (wait times included) are
    // not looked at.
    if (!s.timing_links.empty()) p.first = make_call(s.timing_links.front().from, ctx);
    return p;
}

void warn(WarningSink& warnings, const char* code, std::string message) {
    warnings.add(code, std::move(message));
}

class Plans {
  public:
    Plans(const TxcDocument& doc, const MappingContext& ctx) : doc_(doc), ctx_(ctx) {
        const auto& sections = doc.journey_pattern_sections;
        section_by_id_.reserve(sections.size());
        for (size_t i = 0; i < sections.size(); ++i)
            section_by_id_.insert_or_assign(sections[i].id.view(), i);  // the last one wins
        pattern_by_id_.reserve(doc.journey_patterns.size());
        for (const auto& p : doc.journey_patterns) pattern_by_id_.insert_or_assign(p.id.view(), &p);
        plans_.resize(sections.size());
    }

    const TxcJourneyPattern* pattern(std::string_view id) const {
        auto it = pattern_by_id_.find(id);
        return it == pattern_by_id_.end() ? nullptr : it->second;
    }
    // The plan of the section a pattern names, or nullptr when there is no such section.
    const SectionPlan* section(std::string_view id) {
        auto it = section_by_id_.find(id);
        if (it == section_by_id_.end()) return nullptr;
        auto& plan = plans_[it->second];
        if (!plan) plan = make_plan(doc_.journey_pattern_sections[it->second], ctx_);
        return &*plan;
    }

  private:
    const TxcDocument& doc_;
    const MappingContext& ctx_;
    // Keys are views of ids held by the document, which outlives the step.
    std::unordered_map<std::string_view, size_t> section_by_id_;
    std::unordered_map<std::string_view, const TxcJourneyPattern*> pattern_by_id_;
    std::vector<std::optional<SectionPlan>> plans_;
};

// Appends the calls of one journey. Times are kept in 64 bits and checked after every addition,
// so they never wrap; false when a time would pass the largest storable value (the calls made
// so far stay).
bool walk(const TxcJourneyPattern& pattern, uint64_t t, const Text& trip_id, Plans& plans,
          std::vector<StopTime>& out, WarningSink& warnings) {
    uint32_t seq = 0;
    const Text* last_ref = nullptr;  // stop point reference of the call emitted last
    auto emit = [&](const Call& c, uint64_t arrival, uint64_t departure) {
        StopTime st;
        st.trip_id = trip_id;
        st.stop_id = c.stop_id;
        st.arrival_time = static_cast<uint32_t>(arrival);
        st.departure_time = static_cast<uint32_t>(departure);
        st.stop_sequence = seq++;
        st.pickup_type = c.pickup;
        st.drop_off_type = c.drop_off;
        st.timepoint = c.timepoint;
        out.push_back(std::move(st));
        last_ref = c.ref;
    };
    // Adds a wait to `time`; false when the sum is too large.
    auto add = [](uint64_t& time, const Duration& d) {
        if (d.kind == Duration::TooLarge) return false;
        time += d.seconds;
        return time <= kMaxSeconds;
    };

    for (const Text& ref : pattern.section_refs) {
        const SectionPlan* plan = plans.section(ref.view());
        if (!plan) {
            warn(warnings, codes::kMissingSection,
                 str_cat("Journey pattern section not found: ", ref.view()));
            continue;
        }
        if (plan->links.empty()) continue;
        if (last_ref && *last_ref == *plan->first.ref) {
            // The section starts where the previous one ended: that call stands for both, its
            // arrival from the earlier link, its departure extended by this section's first wait.
            if (!add(t, plan->first.wait)) return false;
            out.back().departure_time = static_cast<uint32_t>(t);
        } else {
            emit(plan->first, t, t);
            if (!add(t, plan->first.wait)) return false;
        }
        for (const LinkPlan& link : plan->links) {
            uint64_t run = 120;
            if (link.run.kind == Duration::Absent) {
                warn(
                    warnings, codes::kDefaultRunTime,
                    str_cat("No run time for link ", link.id->view(), ", using default 2 minutes"));
            } else if (link.run.kind == Duration::TooLarge) {
                return false;
            } else {
                run = link.run.seconds;
            }
            uint64_t arrival = t + run;
            uint64_t departure = arrival;
            if (arrival > kMaxSeconds || !add(departure, link.to.wait)) return false;
            emit(link.to, arrival, departure);
            t = departure;
        }
    }
    return true;
}
}  // namespace

void append_stop_times(const TxcDocument& doc, MappingContext& ctx, WarningSink& warnings,
                       std::vector<velora_core::StopTime>& out) {
    Plans plans(doc, ctx);
    // The trips step of this document left one trip per journey, by position.
    const bool by_position = ctx.journey_trip_ids.size() == doc.vehicle_journeys.size();

    // Each journey's pattern, looked up once; their calls counted, so that the output grows once
    // instead of doubling its way up (a national document makes tens of millions of stop times).
    std::vector<const TxcJourneyPattern*> patterns(doc.vehicle_journeys.size());
    size_t calls = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const auto& ref = doc.vehicle_journeys[i].journey_pattern_ref;
        if (!ref || !(patterns[i] = plans.pattern(ref->view()))) continue;
        for (const Text& s : patterns[i]->section_refs)
            if (const SectionPlan* plan = plans.section(s.view())) calls += plan->links.size() + 1;
    }
    // In a batch `out` already holds earlier documents' calls: grow it geometrically, never to the
    // exact size, or each document would copy all of them again.
    if (size_t need = out.size() + calls; need > out.capacity())
        out.reserve(std::max(need, out.empty() ? 0 : 2 * out.capacity()));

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
        // A departure time is H:M[:S]; pieces after the third are not looked at.
        auto start = velora_core::clock_seconds(vj.departure_time.view(),
                                                velora_core::ClockForm::RestIgnored);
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
        if (!patterns[i]) {
            warn(warnings, codes::kMissingJp,
                 str_cat("Journey pattern not found: ", vj.journey_pattern_ref->view()));
            continue;
        }
        if (!walk(*patterns[i], *start, *trip, plans, out, warnings)) invalid_time();
    }
}

std::vector<velora_core::StopTime> map_stop_times(const TxcDocument& doc, MappingContext& ctx,
                                                  WarningSink& warnings) {
    std::vector<velora_core::StopTime> out;
    append_stop_times(doc, ctx, warnings, out);
    return out;
}

}  // namespace velora_convert
