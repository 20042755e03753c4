// Calendars and bank-holiday exceptions from the operating profiles of services.
#include <chrono>

#include "convert/steps.hpp"

namespace velora_convert {

namespace {
using namespace std::chrono;

constexpr Date kDefaultEnd{year(2024), December, day(31)};

Date monday_on_or_before(Date d) {
    weekday w(sys_days{d});
    return Date(sys_days{d} - days(w.iso_encoding() - 1));
}
}  // namespace

std::vector<Date> bank_holidays(int from_year, int to_year) {
    std::vector<Date> out;
    for (int y = from_year; y <= to_year; ++y) {
        year yy(y);
        out.push_back({yy, January, day(1)});
        out.push_back({yy, December, day(25)});
        out.push_back({yy, December, day(26)});
        // First Monday of May: 1 May when it is a Monday, else the next Monday.
        unsigned iso = weekday(sys_days{Date{yy, May, day(1)}}).iso_encoding();
        out.push_back({yy, May, day(1 + (8 - iso) % 7)});
        out.push_back(monday_on_or_before({yy, May, day(31)}));
        out.push_back(monday_on_or_before({yy, August, day(31)}));
    }
    return out;
}

CalendarWindow calendar_window(const ConversionOptions& options,
                               const std::optional<velora_txc::TxcOperatingPeriod>& period) {
    Date start = options.calendar_start ? *options.calendar_start
                 : period               ? period->start_date
                                        : kDefaultStart;
    if (options.calendar_end) return {start, *options.calendar_end};
    if (period && period->end_date) return {start, *period->end_date};
    // Open-ended: the fixed default end, unless that would end the window before it starts (an
    // open period starting after it), which would give a calendar that never runs.
    if (sys_days{kDefaultEnd} < sys_days{start}) return {start, a_year_less_a_day(start)};
    return {start, kDefaultEnd};
}

std::pair<std::vector<velora_core::Calendar>, std::vector<velora_core::CalendarDate>> map_calendars(
    const TxcDocument& doc, const ConversionOptions& options, MappingContext& ctx) {
    std::vector<velora_core::Calendar> calendars;
    std::vector<velora_core::CalendarDate> dates;
    for (const auto& svc : doc.services) {
        if (!svc.operating_profile) continue;
        const auto& profile = *svc.operating_profile;
        CalendarWindow w = calendar_window(options, svc.operating_period);

        Text service_id = numbered_id("SVC", ++ctx.service_counter, 6);
        record(ctx.service_ids, svc.service_code, service_id);

        velora_core::Calendar c;
        c.service_id = service_id;
        // No days of the week named: every day.
        const bool named = profile.regular_day_type && profile.regular_day_type->days_of_week;
        set_week(c, named ? week_bits(*profile.regular_day_type->days_of_week) : 0x7f);
        c.start_date = w.start;
        c.end_date = w.end;
        calendars.push_back(std::move(c));

        if (!profile.bank_holiday_operation) continue;
        const auto& bho = *profile.bank_holiday_operation;
        // Only whether each list is empty matters: every holiday of the fixed list is used.
        auto holidays = bank_holidays(int(w.start.year()), int(w.end.year()));
        auto emit = [&](velora_core::ExceptionType type) {
            for (const Date& h : holidays)
                if (sys_days{w.start} <= sys_days{h} && sys_days{h} <= sys_days{w.end})
                    dates.push_back({service_id, h, type});
        };
        if (!bho.days_of_operation.empty()) emit(velora_core::ExceptionType::Added);
        if (!bho.days_of_non_operation.empty()) emit(velora_core::ExceptionType::Removed);
    }
    return {std::move(calendars), std::move(dates)};
}

}  // namespace velora_convert
