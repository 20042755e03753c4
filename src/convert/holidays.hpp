#pragma once
// United Kingdom bank holidays by region and year, by date arithmetic alone, and the TransXChange
// names that select them.
//
// The rules (those in force since 1978, applied to every year):
//   New Year's Day 1 January; 2 January in Scotland; Good Friday; Easter Monday outside Scotland;
//   the early May holiday on the first Monday of May; the spring holiday on the last Monday of
//   May; the summer holiday on the first Monday of August in Scotland and the last Monday of August
//   elsewhere; St Andrew's Day 30 November in Scotland; St Patrick's Day 17 March and the Battle
//   of the Boyne 12 July in Northern Ireland; Christmas Day and Boxing Day. St Andrew's Day only
//   from 2006, when it became a bank holiday.
//   A fixed-date holiday falling on a weekend gets a substitute: the first weekday after it that is
//   not already a holiday of its group (Christmas Day and Boxing Day form one group, 1 and 2
//   January another), so Christmas on a Saturday gives the 27th and 28th, on a Sunday the 27th.
//   Christmas Eve and New Year's Eve are early-run-off days, not bank holidays.
//   Days moved or added by proclamation are listed in the source (the VE Day, jubilee, state
//   funeral and coronation holidays among them, and Scotland's World Cup holiday of 2026).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "convert/options.hpp"

namespace velora_convert {

// One value per kind of day; a `HolidaySet` holds one bit per kind.
enum class Holiday : uint8_t {
    NewYearsDay,
    Jan2ndScotland,
    GoodFriday,
    EasterMonday,
    MayDay,
    SpringBank,
    LateSummerBankHolidayNotScotland,
    AugustBankHolidayScotland,
    StAndrewsDay,
    StPatricksDay,     // Northern Ireland; TXC has no name of its own for it
    BattleOfTheBoyne,  // Northern Ireland; likewise
    ChristmasDay,
    BoxingDay,
    NewYearsDayHoliday,
    Jan2ndScotlandHoliday,
    StAndrewsDayHoliday,
    StPatricksDayHoliday,
    BattleOfTheBoyneHoliday,
    ChristmasDayHoliday,
    BoxingDayHoliday,
    ChristmasEve,
    NewYearsEve,
    ExtraBankHoliday,  // a one-off holiday by proclamation (jubilee, state funeral, coronation)
};

using HolidaySet = uint32_t;
constexpr HolidaySet holiday_bit(Holiday h) noexcept {
    return HolidaySet(1) << unsigned(h);
}

// The name of the kind: its TXC element name ("GoodFriday", "ChristmasDayHoliday"), else
// "StPatricksDay", "BattleOfTheBoyne", their "...Holiday" substitutes or "ExtraBankHoliday".
std::string_view holiday_name(Holiday h) noexcept;

// The set a TXC bank-holiday element name selects: one holiday, or a group (`AllBankHolidays`,
// `HolidayMondays`, `Christmas`, `DisplacementHolidays`, `EarlyRunOffDays`,
// `AllHolidaysExceptChristmas`). Nothing for any other name, `OtherPublicHoliday` included (its
// date is written in the document).
std::optional<HolidaySet> holiday_set_of(std::string_view txc_name) noexcept;

struct DatedHoliday {
    Date date;
    Holiday holiday;
    bool operator==(const DatedHoliday&) const = default;
};

// Every holiday of `region` in `year` (early-run-off days included), sorted by date and, on one
// date, by kind. A year outside 1..9999 has none.
std::vector<DatedHoliday> holidays_of_year(UkRegion region, int year);

// The dates in [from, to] of the holidays of `set` in `region`, ascending, each once.
std::vector<Date> holiday_dates(HolidaySet set, UkRegion region, Date from, Date to);

// Easter Sunday of a Gregorian year (the anonymous Gregorian computus).
Date easter_sunday(int year) noexcept;

}  // namespace velora_convert
