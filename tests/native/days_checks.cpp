// The days of a full conversion seen natively, for tests/test_convert_full.py.
//
//   days_checks year REGION YEAR
//       every holiday of the region's year, one "YYYY-MM-DD KIND" line each (KIND its name)
//   days_checks dates REGION FROM TO NAME...
//       the dates in [FROM, TO] the TXC holiday names select together, one per line; "unknown NAME"
//       and exit status 2 for a name that selects nothing
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/holidays.hpp"
#include "core/date.hpp"

using namespace velora_convert;
using namespace velora_core;

namespace {

int usage() {
    std::fprintf(stderr, "usage: days_checks year REGION YEAR | dates REGION FROM TO NAME...\n");
    return 2;
}

int year_main(const char* region, const char* year) {
    for (const DatedHoliday& h : holidays_of_year(region_from_text(region), std::atoi(year)))
        std::printf("%s %.*s\n", format_date_iso(h.date).c_str(), int(holiday_name(h.holiday).size()),
                    holiday_name(h.holiday).data());
    return 0;
}

int dates_main(int argc, char** argv) {
    auto from = parse_date_iso(argv[1]);
    auto to = parse_date_iso(argv[2]);
    if (!from || !to) return usage();
    HolidaySet set = 0;
    for (int i = 3; i < argc; ++i) {
        auto s = holiday_set_of(argv[i]);
        if (!s) {
            std::printf("unknown %s\n", argv[i]);
            return 2;
        }
        set |= *s;
    }
    for (Date d : holiday_dates(set, region_from_text(argv[0]), *from, *to))
        std::printf("%s\n", format_date_iso(d).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "year") == 0) return year_main(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "dates") == 0) return dates_main(argc - 2, argv + 2);
    return usage();
}
