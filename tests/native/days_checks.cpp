// The days of a full conversion seen natively, for tests/test_convert_full.py.
//
//   days_checks year REGION YEAR [LAST_YEAR]
//       every holiday of the region's year (or years), one "YYYY-MM-DD KIND" line each (KIND its
//       name)
//   days_checks dates REGION FROM TO NAME...
//       the dates in [FROM, TO] the TXC holiday names select together, one per line; "unknown NAME"
//       and exit status 2 for a name that selects nothing
//   days_checks days [--region R] [--start DATE] [--end DATE] FILE
//       the days step over the TXC file, as JSON: {"calendars": [[id, "1111100", start, end]...],
//       "dates": [[id, date, type]...], "journeys": [service id or null per journey], "warnings":
//       [[code, message]...]}
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/days.hpp"
#include "convert/holidays.hpp"
#include "core/date.hpp"
#include "txc/reader.hpp"

using namespace velora_convert;
using namespace velora_core;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: days_checks year REGION YEAR [LAST_YEAR] | dates REGION FROM TO NAME... "
                 "| days [--region R] [--start DATE] [--end DATE] FILE\n");
    return 2;
}

int year_main(const char* region, int first, int last) {
    for (int y = first; y <= last; ++y)
        for (const DatedHoliday& h : holidays_of_year(region_from_text(region), y)) {
            std::string_view name = holiday_name(h.holiday);
            std::printf("%s %.*s\n", format_date_iso(h.date).c_str(), int(name.size()), name.data());
        }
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

std::string json(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(char(c));
        }
    }
    return out + "\"";
}

int days_main(int argc, char** argv) {
    ConversionOptions options;
    int i = 0;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--region") {
            options.region = region_from_text(argv[i + 1]);
        } else {
            auto d = parse_date_iso(argv[i + 1]);
            if (!d) return usage();
            (flag == "--start" ? options.calendar_start : options.calendar_end) = *d;
        }
    }
    if (i + 1 != argc) return usage();
    auto doc = velora_txc::TxcReader::read_path(argv[i]);
    if (!doc) {
        std::printf("read error\n");
        return 1;
    }
    MappingContext ctx;
    std::vector<Warning> warnings;
    WarningSink sink(warnings);
    JourneyDays r = map_journey_days(*doc, options, options.region, ctx, sink);
    std::string out = "{\"calendars\":[";
    for (const Calendar& c : r.calendars) {
        if (out.back() != '[') out += ",";
        char week[8] = {char('0' + c.monday),   char('0' + c.tuesday), char('0' + c.wednesday),
                        char('0' + c.thursday), char('0' + c.friday),  char('0' + c.saturday),
                        char('0' + c.sunday),   0};
        out += "[" + json(c.service_id.view()) + ",\"" + week + "\"," +
               json(format_date_iso(c.start_date)) + "," + json(format_date_iso(c.end_date)) + "]";
    }
    out += "],\"dates\":[";
    for (const CalendarDate& d : r.calendar_dates) {
        if (out.back() != '[') out += ",";
        out += "[" + json(d.service_id.view()) + "," + json(format_date_iso(d.date)) + "," +
               std::to_string(int(d.exception_type)) + "]";
    }
    out += "],\"journeys\":[";
    for (const OptText& id : r.journey_service_ids) {
        if (out.back() != '[') out += ",";
        out += id ? json(id->view()) : "null";
    }
    out += "],\"warnings\":[";
    for (const Warning& w : warnings) {
        if (out.back() != '[') out += ",";
        out += "[" + json(w.code) + "," + json(w.message) + "]";
    }
    std::printf("%s]}\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "year") == 0)
        return year_main(argv[2], std::atoi(argv[3]), std::atoi(argv[argc - 1]));
    if (argc >= 5 && std::strcmp(argv[1], "dates") == 0) return dates_main(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "days") == 0) return days_main(argc - 2, argv + 2);
    return usage();
}
