/*
 * Computes each region's bank-holiday dates for a year and maps TransXChange bank-holiday names to
 * bit sets of holiday kinds. `holidays_of_year` builds a year from fixed dates, Easter and Monday
 * rules, adds weekend substitutes group by group through `add_with_substitutes`, then applies the
 * proclamation table and sorts. `holiday_dates` calls it for each year a range touches and keeps
 * the dates whose kind lies in the requested set. Names and sets share the `kNames` table, which
 * `holiday_set_of` searches by name and `holiday_name` by single bit.
 */
#include "convert/holidays.hpp"

#include <algorithm>
#include <chrono>

namespace velora_convert {

namespace {
using namespace std::chrono;
using H = Holiday;

// Folds kinds into one set at compile time, so the group constants below cost nothing at run time;
// for example {GoodFriday, EasterMonday} sets bits 2 and 3, giving 12.
constexpr HolidaySet bits(std::initializer_list<Holiday> hs) noexcept {
    HolidaySet s = 0;
    for (Holiday h : hs) s |= holiday_bit(h);
    return s;
}

constexpr HolidaySet kHolidayMondays =
    bits({H::EasterMonday, H::MayDay, H::SpringBank, H::LateSummerBankHolidayNotScotland,
          H::AugustBankHolidayScotland});
constexpr HolidaySet kChristmas = bits({H::ChristmasDay, H::BoxingDay});
constexpr HolidaySet kDisplacement =
    bits({H::NewYearsDayHoliday, H::Jan2ndScotlandHoliday, H::StAndrewsDayHoliday,
          H::StPatricksDayHoliday, H::BattleOfTheBoyneHoliday, H::ChristmasDayHoliday,
          H::BoxingDayHoliday});
// Christmas Eve and New Year's Eve belong to no other group, so only this set or their own names
// select them.
constexpr HolidaySet kEarlyRunOff = bits({H::ChristmasEve, H::NewYearsEve});
// Every bank holiday but Christmas Day, Boxing Day and the substitutes.
constexpr HolidaySet kExceptChristmas =
    kHolidayMondays | bits({H::NewYearsDay, H::Jan2ndScotland, H::GoodFriday, H::StAndrewsDay,
                            H::StPatricksDay, H::BattleOfTheBoyne, H::ExtraBankHoliday});
// Every kind but the two early-run-off days, the Northern Ireland substitutes included through
// `kDisplacement`.
constexpr HolidaySet kAllBankHolidays = kExceptChristmas | kChristmas | kDisplacement;

struct Name {
    std::string_view text;
    HolidaySet set;
};
// Each group here has at least two bits, so a one-bit match in `holiday_name` can only hit a
// single-kind entry; `holiday_set_of` matches names exactly, case included.
constexpr Name kNames[] = {
    {"ChristmasDay", bits({H::ChristmasDay})},
    {"BoxingDay", bits({H::BoxingDay})},
    {"NewYearsDay", bits({H::NewYearsDay})},
    {"Jan2ndScotland", bits({H::Jan2ndScotland})},
    {"GoodFriday", bits({H::GoodFriday})},
    {"EasterMonday", bits({H::EasterMonday})},
    {"MayDay", bits({H::MayDay})},
    {"SpringBank", bits({H::SpringBank})},
    {"LateSummerBankHolidayNotScotland", bits({H::LateSummerBankHolidayNotScotland})},
    {"AugustBankHolidayScotland", bits({H::AugustBankHolidayScotland})},
    {"StAndrewsDay", bits({H::StAndrewsDay})},
    {"ChristmasEve", bits({H::ChristmasEve})},
    {"NewYearsEve", bits({H::NewYearsEve})},
    {"ChristmasDayHoliday", bits({H::ChristmasDayHoliday})},
    {"BoxingDayHoliday", bits({H::BoxingDayHoliday})},
    {"NewYearsDayHoliday", bits({H::NewYearsDayHoliday})},
    {"Jan2ndScotlandHoliday", bits({H::Jan2ndScotlandHoliday})},
    {"StAndrewsDayHoliday", bits({H::StAndrewsDayHoliday})},
    {"AllBankHolidays", kAllBankHolidays},
    {"HolidayMondays", kHolidayMondays},
    {"Christmas", kChristmas},
    {"DisplacementHolidays", kDisplacement},
    {"EarlyRunOffDays", kEarlyRunOff},
    {"AllHolidaysExceptChristmas", kExceptChristmas},
};

// Holidays moved or added by proclamation.
struct Proclaimed {
    Date date;
    Holiday holiday;  // a moved holiday replaces its computed date; ExtraBankHoliday is added
    bool scotland_only = false;
};
// Each entry applies only in its own year, and the Scotland-only entry is skipped for every other
// region.
constexpr Proclaimed kProclaimed[] = {
    {{year(1981), July, day(29)}, H::ExtraBankHoliday},      // royal wedding
    {{year(1995), May, day(8)}, H::MayDay},                  // VE Day anniversary
    {{year(1999), December, day(31)}, H::ExtraBankHoliday},  // millennium
    {{year(2002), June, day(3)}, H::ExtraBankHoliday},       // golden jubilee
    {{year(2002), June, day(4)}, H::SpringBank},
    {{year(2011), April, day(29)}, H::ExtraBankHoliday},  // royal wedding
    {{year(2012), June, day(4)}, H::SpringBank},
    {{year(2012), June, day(5)}, H::ExtraBankHoliday},  // diamond jubilee
    {{year(2020), May, day(8)}, H::MayDay},             // VE Day anniversary
    {{year(2022), June, day(2)}, H::SpringBank},
    {{year(2022), June, day(3)}, H::ExtraBankHoliday},         // platinum jubilee
    {{year(2022), September, day(19)}, H::ExtraBankHoliday},   // state funeral
    {{year(2023), May, day(8)}, H::ExtraBankHoliday},          // coronation
    {{year(2026), June, day(15)}, H::ExtraBankHoliday, true},  // the World Cup, Scotland only
};

// St Andrew's Day has been a Scottish bank holiday since 2006.
constexpr int kFirstStAndrewsHoliday = 2006;

// Steps forward from the 1st to a Monday: a Monday 1st adds 0 and a Sunday adds 1. May 2024 starts
// on a Wednesday (ISO 3), so (8 - 3) % 7 = 5 gives 6 May.
sys_days first_monday(year y, month m) {
    sys_days d{year_month_day{y, m, day(1)}};
    return d + days((8 - weekday(d).iso_encoding()) % 7);
}
// Steps back from the month's last day to a Monday: 31 May 2024 is a Friday (ISO 5), so going back
// 4 days gives 27 May.
sys_days last_monday(year y, month m) {
    sys_days d{year_month_day_last{y, month_day_last{m}}};
    return d - days(weekday(d).iso_encoding() - 1);
}
bool weekend(sys_days d) {
    return weekday(d).iso_encoding() >= 6;
}

struct Day {
    sys_days date;
    Holiday holiday;
};

// Adds the fixed days of one group and, for each falling on a weekend, its substitute: the first
// weekday after it not taken by a weekday holiday of the group or an earlier substitute.
void add_with_substitutes(std::vector<Day>& out, std::initializer_list<Day> group,
                          std::initializer_list<Holiday> substitutes) {
    // Groups hold at most two days, so at most four entries are ever stored: weekday days plus
    // substitutes.
    sys_days taken[4];
    size_t ntaken = 0;
    for (const Day& d : group) {
        out.push_back(d);
        if (!weekend(d.date)) taken[ntaken++] = d.date;
    }
    // Substitutes pair with group days by position. The iterator advances before the weekday
    // check, so the pairing holds even past days that need no substitute.
    auto sub = substitutes.begin();
    for (const Day& d : group) {
        Holiday s = *sub++;
        if (!weekend(d.date)) continue;
        // Scans past weekends and taken days. For Christmas on a Saturday the 25th gets Monday
        // 27th, then the 26th gets the 28th because the 27th is taken.
        sys_days c = d.date + days(1);
        while (weekend(c) || std::find(taken, taken + ntaken, c) != taken + ntaken) c += days(1);
        // Recorded so that a later day of the same group skips it.
        taken[ntaken++] = c;
        out.push_back({c, s});
    }
}
}  // namespace

// These five kinds have no entry in `kNames`, so their names are given here.
std::string_view holiday_name(Holiday h) noexcept {
    switch (h) {
        case H::StPatricksDay:
            return "StPatricksDay";
        case H::BattleOfTheBoyne:
            return "BattleOfTheBoyne";
        case H::StPatricksDayHoliday:
            return "StPatricksDayHoliday";
        case H::BattleOfTheBoyneHoliday:
            return "BattleOfTheBoyneHoliday";
        case H::ExtraBankHoliday:
            return "ExtraBankHoliday";
        default:
            break;
    }
    // Every other kind has a name of one bit in the table.
    for (const Name& n : kNames)
        if (n.set == holiday_bit(h)) return n.text;
    return {};
}

std::optional<HolidaySet> holiday_set_of(std::string_view txc_name) noexcept {
    for (const Name& n : kNames)
        if (n.text == txc_name) return n.set;
    return std::nullopt;
}

// For example, 2024 gives a = 10, h = 4, l = 5, m = 0 and n = 123, so month 123 / 31 = 3 and day
// 123 % 31 + 1 = 31, which is 31 March.
Date easter_sunday(int y) noexcept {
    int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
    int f = (b + 8) / 25, g = (b - f + 1) / 3;
    int h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4, k = c % 4;
    int l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    int n = h + l - 7 * m + 114;
    return Date{year(y), month(unsigned(n / 31)), day(unsigned(n % 31 + 1))};
}

std::vector<DatedHoliday> holidays_of_year(UkRegion region, int y) {
    std::vector<DatedHoliday> result;
    if (y < 1 || y > 9999) return result;
    const year yy(y);
    const bool scotland = region == UkRegion::Scotland;
    const bool ni = region == UkRegion::NorthernIreland;
    auto fixed = [&](month m, unsigned d) { return sys_days{year_month_day{yy, m, day(d)}}; };

    std::vector<Day> all;
    // In Scotland 1 and 2 January form one group. A Saturday New Year puts both days on the
    // weekend, and their substitutes are Monday 3 and Tuesday 4.
    if (scotland)
        add_with_substitutes(
            all, {{fixed(January, 1), H::NewYearsDay}, {fixed(January, 2), H::Jan2ndScotland}},
            {H::NewYearsDayHoliday, H::Jan2ndScotlandHoliday});
    else
        add_with_substitutes(all, {{fixed(January, 1), H::NewYearsDay}}, {H::NewYearsDayHoliday});
    if (ni) {
        add_with_substitutes(all, {{fixed(March, 17), H::StPatricksDay}},
                             {H::StPatricksDayHoliday});
        add_with_substitutes(all, {{fixed(July, 12), H::BattleOfTheBoyne}},
                             {H::BattleOfTheBoyneHoliday});
    }
    sys_days easter{easter_sunday(y)};
    all.push_back({easter - days(2), H::GoodFriday});
    // Outside Scotland Easter Monday is added and the summer holiday is the last Monday of August;
    // Scotland takes the first Monday of August instead.
    if (!scotland) all.push_back({easter + days(1), H::EasterMonday});
    all.push_back({first_monday(yy, May), H::MayDay});
    all.push_back({last_monday(yy, May), H::SpringBank});
    if (scotland)
        all.push_back({first_monday(yy, August), H::AugustBankHolidayScotland});
    else
        all.push_back({last_monday(yy, August), H::LateSummerBankHolidayNotScotland});
    // Before this year Scotland has no St Andrew's Day entry and no substitute for it.
    if (scotland && y >= kFirstStAndrewsHoliday)
        add_with_substitutes(all, {{fixed(November, 30), H::StAndrewsDay}},
                             {H::StAndrewsDayHoliday});
    add_with_substitutes(
        all, {{fixed(December, 25), H::ChristmasDay}, {fixed(December, 26), H::BoxingDay}},
        {H::ChristmasDayHoliday, H::BoxingDayHoliday});
    // The eves are appended as they fall, weekend or not, with no substitute.
    all.push_back({fixed(December, 24), H::ChristmasEve});
    all.push_back({fixed(December, 31), H::NewYearsEve});

    // Proclamations apply after substitutes are computed. A moved or added date is never checked
    // against weekends, and a substitute already made for a weekend day stays.
    for (const Proclaimed& p : kProclaimed) {
        if (p.date.year() != yy || (p.scotland_only && !scotland)) continue;
        // An extra holiday is appended; any other kind is moved, with every entry of that kind in
        // the year taking the proclaimed date.
        if (p.holiday == H::ExtraBankHoliday) {
            all.push_back({sys_days{p.date}, p.holiday});
            continue;
        }
        for (Day& d : all)
            if (d.holiday == p.holiday) d.date = sys_days{p.date};
    }

    // Moves can leave entries out of order, so the list is sorted here; entries on the same date
    // follow the enum's declared order.
    std::sort(all.begin(), all.end(), [](const Day& a, const Day& b) {
        return a.date != b.date ? a.date < b.date : a.holiday < b.holiday;
    });
    result.reserve(all.size());
    for (const Day& d : all) result.push_back({Date{d.date}, d.holiday});
    return result;
}

std::vector<Date> holiday_dates(HolidaySet set, UkRegion region, Date from, Date to) {
    std::vector<Date> out;
    if (set == 0 || sys_days{to} < sys_days{from}) return out;
    // Each year from `from` to `to` is computed whole and then filtered to the range, so a range
    // spanning New Year reads both years.
    for (int y = int(from.year()); y <= int(to.year()); ++y)
        for (const DatedHoliday& h : holidays_of_year(region, y)) {
            // A holiday counts when its kind's bit is in `set`; two selected kinds on one date
            // still yield that date once.
            if (!(set & holiday_bit(h.holiday))) continue;
            if (sys_days{h.date} < sys_days{from} || sys_days{to} < sys_days{h.date}) continue;
            // Sorted by date within a year and years ascend, so a repeat is the last one kept.
            if (out.empty() || out.back() != h.date) out.push_back(h.date);
        }
    return out;
}

}  // namespace velora_convert
