/*
 * Checks schedule rows against the working limits in the validation config: row times, trip and
 * break durations, layovers between consecutive revenue rows, revenue trips lacking coordinates or
 * a block, and per-duty length and continuous driving. Each public check parses times itself or
 * takes a shared RowTimes, then hands them to private findings helpers that append to one
 * BusinessRuleResult, so single-row and whole-schedule checks apply identical rules. The checker
 * keeps a reference to the config, which must outlive it. Whole-schedule and all-duty passes stop
 * once the config's error limit is reached.
 */
#include "schedule/validation/rules/business_rules.hpp"

#include "schedule/validation/message.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

namespace {

// The context names the index exactly as the caller passed it; check_schedule passes the row's
// position in the schedule vector.
Text row_context(size_t index) {
    return Text(message("row ", index));
}

}  // namespace

// The warning codes and messages are made once here and reused by every warning pushed later.
BusinessRuleChecker::BusinessRuleChecker(const ValidationConfig& config)
    : config_(config),
      w201_("W201"),
      w202_("W202"),
      w203_("W203"),
      missing_start_("Revenue trip missing start coordinates"),
      missing_end_("Revenue trip missing end coordinates"),
      unassigned_("Revenue trip not assigned to any block") {}

// Parses this row's times itself; check_schedule instead passes times parsed once for all rows.
BusinessRuleResult BusinessRuleChecker::check_row(const ScheduleRow& row, size_t index) const {
    BusinessRuleResult out;
    row_findings(row, index, row.start_seconds(), row.end_seconds(), out);
    return out;
}

void BusinessRuleChecker::row_findings(const ScheduleRow& row, size_t index, Seconds start,
                                       Seconds end, BusinessRuleResult& out) const {
    // A row that ends before it starts is an error at every level but the laxest. A time past
    // midnight is written past 24:00 (00:10 of the next day is 24:10), so no end may be taken
    // for the next day's.
    if (start && end && *end < *start && config_.gtfs_compliance != GtfsComplianceLevel::Lenient)
        out.errors.push_back(
            {row_context(index),
             message("Row ends at ", row.end_time->view(), " before it starts at ",
                     row.start_time->view(), " (a time after midnight is written past 24:00)")});
    // The row's duration_seconds, from times parsed once.
    const Seconds d = start && end && *end >= *start ? Seconds(*end - *start) : std::nullopt;
    // d is empty when either time is missing or the end precedes the start, so neither duration
    // check below fires for such rows. Example: start 28800 and end 34200 give d = 5400 s, shown
    // as 1.5 hours.
    const bool revenue = row.is_revenue();
    if (revenue) {
        if (d && *d > config_.max_trip_duration_seconds)
            out.errors.push_back(
                {row_context(index), message("Trip duration ", *d, " seconds (", per(*d, 3600.0),
                                             " hours) exceeds maximum ",
                                             config_.max_trip_duration_seconds, " seconds")});
    } else if (row.is_break_or_relief()) {
        // per(*d, 60.0) turns the duration into minutes for the message.
        if (d && *d < config_.min_break_duration_seconds)
            out.errors.push_back(
                {row_context(index), message("Break duration ", *d, " seconds (", per(*d, 60.0),
                                             " min) is less than minimum ",
                                             config_.min_break_duration_seconds, " seconds")});
        // Break and relief rows are not revenue rows, so the coordinate check below would skip
        // them anyway.
        return;
    }
    if (revenue && config_.warn_missing_coordinates) {
        // A point counts as missing when either its latitude or its longitude is absent.
        const bool no_start = !row.start_lat || !row.start_lon;
        const bool no_end = !row.end_lat || !row.end_lon;
        if (no_start || no_end) {
            // Both warnings share one context text.
            Text context = row_context(index);
            if (no_start) out.warnings.push_back({w201_, missing_start_, context});
            if (no_end) out.warnings.push_back({w202_, missing_end_, context});
        }
    }
}

BusinessRuleResult BusinessRuleChecker::check_layover(const ScheduleRow& previous,
                                                      const ScheduleRow& row, size_t index) const {
    BusinessRuleResult out;
    // Parses the end of `previous` and the start of `row` on the spot.
    layover_findings(previous, previous.end_seconds(), row, row.start_seconds(), index, out);
    return out;
}

void BusinessRuleChecker::layover_findings(const ScheduleRow& previous, Seconds previous_end,
                                           const ScheduleRow& row, Seconds start, size_t index,
                                           BusinessRuleResult& out) const {
    // Layovers are judged only between two revenue rows.
    if (!previous.is_revenue() || !row.is_revenue()) return;
    // A start equal to or before the previous end gives no layover and no finding, which also
    // keeps the subtraction below from wrapping. Example: end 36000 and start 36300 give 300 s (5
    // min), an error when the minimum is 600.
    if (!previous_end || !start || *start <= *previous_end) return;
    uint32_t layover = *start - *previous_end;
    if (layover < config_.min_layover_seconds)
        out.errors.push_back(
            {Text(message("rows ", index - 1, "-", index)),
             message("Layover ", layover, " seconds (", per(layover, 60.0),
                     " min) is less than minimum ", config_.min_layover_seconds, " seconds")});
}

BusinessRuleResult BusinessRuleChecker::check_schedule(const Schedule& schedule) const {
    return check_schedule(schedule, RowTimes::of(schedule.rows));
}

BusinessRuleResult BusinessRuleChecker::check_schedule(const Schedule& schedule,
                                                       const RowTimes& times) const {
    BusinessRuleResult out;
    const auto& rows = schedule.rows;
    // Each row is compared with its predecessor in file order, whatever block either belongs to.
    for (size_t i = 0; i < rows.size(); ++i) {
        row_findings(rows[i], i, times.start[i], times.end[i], out);
        if (i > 0) layover_findings(rows[i - 1], times.end[i - 1], rows[i], times.start[i], i, out);
        // The limit is tested only after a row's findings are all in, so the result may hold a few
        // errors past it; returning here also skips the unassigned-trip warnings.
        if (config_.limit_reached(out.errors.size())) return out;
    }
    if (config_.warn_unassigned_trips)
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].is_revenue() && !rows[i].block)
                out.warnings.push_back({w203_, unassigned_, row_context(i)});
    return out;
}

// Times come from the duty's own rows, and the lambdas index duty.rows directly.
BusinessRuleResult BusinessRuleChecker::check_duty(const Duty& duty) const {
    BusinessRuleResult out;
    RowTimes times = RowTimes::of(duty.rows);
    duty_findings(
        duty.duty_id, duty.rows.size(),
        [&](size_t i) -> const ScheduleRow& { return duty.rows[i]; },
        [&](size_t i) { return times.start[i]; }, [&](size_t i) { return times.end[i]; }, out);
    return out;
}

// The duty's start_time_seconds, end_time_seconds and pieces_of_work, written out over the
// parsed times: the pieces are walked without copying their rows.
template <class Row, class Start, class End>
void BusinessRuleChecker::duty_findings(const Text& id, size_t n, Row row, Start start, End end,
                                        BusinessRuleResult& out) const {
    // Earliest parsed start and latest parsed end over all rows, not those of the first and last
    // rows. Example: starts 21600 and 25200 with ends 23400 and 61200 give a length of 39600 s, 11
    // hours.
    Seconds first_start, last_end;
    for (size_t i = 0; i < n; ++i) {
        if (auto s = start(i); s && (!first_start || *s < *first_start)) first_start = s;
        if (auto e = end(i); e && (!last_end || *e > *last_end)) last_end = e;
    }
    if (first_start && last_end && *last_end >= *first_start &&
        *last_end - *first_start > config_.max_duty_length_seconds) {
        uint32_t length = *last_end - *first_start;
        out.errors.push_back(
            {Text(message("duty ", id.view())),
             message("Duty length ", length, " seconds (", per(length, 3600.0),
                     " hours) exceeds maximum ", config_.max_duty_length_seconds, " seconds")});
    }

    // Pieces of work: a Break or Relief row closes the open piece and belongs to none; the first
    // row of a piece gives its start and end, every later row with a parseable end moves the end.
    size_t k = 0;
    bool open = false;
    Seconds piece_start, piece_end;
    // A piece whose start or end never parsed, or that ends before it starts, is counted but not
    // measured.
    auto close = [&] {
        if (piece_start && piece_end && *piece_end >= *piece_start) {
            uint32_t span = *piece_end - *piece_start;
            if (span > config_.max_continuous_driving_seconds)
                out.errors.push_back({Text(message("duty ", id.view(), " piece ", k)),
                                      message("Continuous driving ", span, " seconds (",
                                              per(span, 3600.0), " hours) exceeds maximum ",
                                              config_.max_continuous_driving_seconds, " seconds")});
        }
        ++k;
        open = false;
    };
    for (size_t i = 0; i < n; ++i) {
        // A break or relief with no piece open does nothing, so consecutive breaks produce no
        // empty pieces.
        if (row(i).is_break_or_relief()) {
            if (open) close();
        } else if (!open) {
            open = true;
            piece_start = start(i);
            // The end may be empty here; a later row with a parseable end fills it in, and rows
            // without one leave the end unchanged.
            piece_end = end(i);
        } else if (auto e = end(i)) {
            piece_end = e;
        }
    }
    if (open) close();
}

BusinessRuleResult BusinessRuleChecker::check_duties(const Schedule& schedule) const {
    // Returns an empty result before any time is parsed when duty checks are off.
    if (!config_.validate_duty_constraints) return {};
    RowTimes times = RowTimes::of(schedule.rows);
    return check_duties(schedule.rows, times, group_duties(schedule.rows, times));
}

BusinessRuleResult BusinessRuleChecker::check_duties(const std::vector<ScheduleRow>& rows,
                                                     const RowTimes& times,
                                                     const RowGroups& duties) const {
    BusinessRuleResult out;
    if (!config_.validate_duty_constraints) return out;
    for (const RowGroup& g : duties.groups) {
        // members gives indices into `rows`, and the times are looked up through those same
        // indices.
        auto members = duties.members(g);
        duty_findings(
            *g.id, members.size(), [&](size_t i) -> const ScheduleRow& { return rows[members[i]]; },
            [&](size_t i) { return times.start[members[i]]; },
            [&](size_t i) { return times.end[members[i]]; }, out);
        // Stops after the first duty whose findings reach the error limit.
        if (config_.limit_reached(out.errors.size())) break;
    }
    return out;
}

}  // namespace velora_schedule
