#include "schedule/validation/rules/business_rules.hpp"

#include "schedule/block_order.hpp"
#include "schedule/validation/message.hpp"

namespace velora_schedule {

using velora_core::OptText;
using velora_core::Text;

namespace {

std::optional<uint32_t> seconds_of(const OptText& t) {
    return t ? parse_time_to_seconds(t->view()) : std::nullopt;
}

Text row_context(size_t index) {
    return Text(message("row ", index));
}

}  // namespace

BusinessRuleChecker::BusinessRuleChecker(const ValidationConfig& config)
    : config_(config),
      w201_("W201"),
      w202_("W202"),
      w203_("W203"),
      missing_start_("Revenue trip missing start coordinates"),
      missing_end_("Revenue trip missing end coordinates"),
      unassigned_("Revenue trip not assigned to any block") {}

BusinessRuleResult BusinessRuleChecker::check_row(const ScheduleRow& row, size_t index) const {
    BusinessRuleResult out;
    check_row_into(row, index, out);
    return out;
}

void BusinessRuleChecker::check_row_into(const ScheduleRow& row, size_t index,
                                         BusinessRuleResult& out) const {
    const bool revenue = row.is_revenue();
    if (revenue) {
        auto d = row.duration_seconds();
        if (d && *d > config_.max_trip_duration_seconds)
            out.errors.push_back(
                {row_context(index), message("Trip duration ", *d, " seconds (", per(*d, 3600.0),
                                             " hours) exceeds maximum ",
                                             config_.max_trip_duration_seconds, " seconds")});
    } else if (row.row_type == RowType::Break || row.row_type == RowType::Relief) {
        auto d = row.duration_seconds();
        if (d && *d < config_.min_break_duration_seconds)
            out.errors.push_back(
                {row_context(index), message("Break duration ", *d, " seconds (", per(*d, 60.0),
                                             " min) is less than minimum ",
                                             config_.min_break_duration_seconds, " seconds")});
        return;
    }
    if (revenue && config_.warn_missing_coordinates) {
        const bool no_start = !row.start_lat || !row.start_lon;
        const bool no_end = !row.end_lat || !row.end_lon;
        if (no_start || no_end) {
            Text context = row_context(index);
            if (no_start) out.warnings.push_back({w201_, missing_start_, context});
            if (no_end) out.warnings.push_back({w202_, missing_end_, context});
        }
    }
}

BusinessRuleResult BusinessRuleChecker::check_layover(const ScheduleRow& previous,
                                                      const ScheduleRow& row, size_t index) const {
    BusinessRuleResult out;
    check_layover_into(previous, row, index, out);
    return out;
}

void BusinessRuleChecker::check_layover_into(const ScheduleRow& previous, const ScheduleRow& row,
                                             size_t index, BusinessRuleResult& out) const {
    if (!previous.is_revenue() || !row.is_revenue()) return;
    auto end = seconds_of(previous.end_time);
    auto start = seconds_of(row.start_time);
    if (!end || !start || *start <= *end) return;
    uint32_t layover = *start - *end;
    if (layover < config_.min_layover_seconds)
        out.errors.push_back(
            {Text(message("rows ", index - 1, "-", index)),
             message("Layover ", layover, " seconds (", per(layover, 60.0),
                     " min) is less than minimum ", config_.min_layover_seconds, " seconds")});
}

BusinessRuleResult BusinessRuleChecker::check_schedule(const Schedule& schedule) const {
    BusinessRuleResult out;
    const auto& rows = schedule.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        check_row_into(rows[i], i, out);
        if (i > 0) check_layover_into(rows[i - 1], rows[i], i, out);
        if (config_.limit_reached(out.errors.size())) return out;
    }
    if (config_.warn_unassigned_trips)
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].is_revenue() && !rows[i].block)
                out.warnings.push_back({w203_, unassigned_, row_context(i)});
    return out;
}

BusinessRuleResult BusinessRuleChecker::check_duty(const Duty& duty) const {
    BusinessRuleResult out;
    check_duty_into(duty, out);
    return out;
}

void BusinessRuleChecker::check_duty_into(const Duty& duty, BusinessRuleResult& out) const {
    auto start = duty.start_time_seconds();
    auto end = duty.end_time_seconds();
    if (start && end && *end >= *start && *end - *start > config_.max_duty_length_seconds) {
        uint32_t length = *end - *start;
        out.errors.push_back(
            {Text(message("duty ", duty.duty_id.view())),
             message("Duty length ", length, " seconds (", per(length, 3600.0),
                     " hours) exceeds maximum ", config_.max_duty_length_seconds, " seconds")});
    }
    // The pieces of work as `Duty::pieces_of_work` cuts them, walked here without copying their
    // rows: a Break or Relief row closes the open piece; the first row of a piece gives its start
    // and end, every later row with a parseable end moves the end.
    size_t k = 0;
    bool open = false;
    std::optional<uint32_t> start_s, end_s;
    auto close = [&] {
        if (start_s && end_s && *end_s >= *start_s) {
            uint32_t span = *end_s - *start_s;
            if (span > config_.max_continuous_driving_seconds)
                out.errors.push_back({Text(message("duty ", duty.duty_id.view(), " piece ", k)),
                                      message("Continuous driving ", span, " seconds (",
                                              per(span, 3600.0), " hours) exceeds maximum ",
                                              config_.max_continuous_driving_seconds, " seconds")});
        }
        ++k;
        open = false;
    };
    for (const auto& row : duty.rows) {
        if (row.is_break_or_relief()) {
            if (open) close();
        } else if (!open) {
            open = true;
            start_s = seconds_of(row.start_time);
            end_s = seconds_of(row.end_time);
        } else if (auto e = seconds_of(row.end_time)) {
            end_s = e;
        }
    }
    if (open) close();
}

BusinessRuleResult BusinessRuleChecker::check_duties(Schedule& schedule) const {
    BusinessRuleResult out;
    if (!config_.validate_duty_constraints) return out;
    // The duty map has no order of its own; visiting by identifier makes every run report alike.
    const auto duties = duties_in_id_order(schedule);
    for (const Duty* duty : duties) {
        check_duty_into(*duty, out);
        if (config_.limit_reached(out.errors.size())) break;
    }
    return out;
}

}  // namespace velora_schedule
