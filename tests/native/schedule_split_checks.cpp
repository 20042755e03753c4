// A schedule read on two threads gives exactly what one thread reading it gives: the same rows,
// field for field, the same column mapping, the same fault; the summary and distinct values taken
// from the columns of the read are those of its rows. Random schedule exports (quoted fields
// with line breaks, CR, LF and CRLF endings, blank lines and blank rows, padded cells, faulty
// records) are read whole and then split at every byte, with and without a header row, with blank
// rows kept or skipped, with another delimiter, from text in memory and from a file read in
// pieces, in columns of one part and of many. Built and run by tests/test_schedule.py; prints one
// line per failure and exits non-zero on any.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "schedule/columns.hpp"
#include "schedule/model.hpp"
#include "schedule/reader.hpp"

using namespace velora_schedule;

namespace {

// A row as text: every field in order, absent ("-") kept apart from present, coordinates by their
// bits (a NaN, an infinity and -0 included).
std::string describe(const ScheduleRow& r) {
    std::string out;
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        auto f = RowField(i);
        if (const OptText* t = r.text_field(f)) {
            out += *t ? "'" + std::string((*t)->view()) + "'" : "-";
        } else if (const OptDouble* d = r.coordinate_field(f)) {
            if (d->has_value()) {
                double v = **d;
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                char buf[24];
                std::snprintf(buf, sizeof buf, "%016" PRIx64, bits);
                out += buf;
            } else {
                out += "-";
            }
        } else {
            out += row_type_name(r.row_type);
        }
        out += '|';
    }
    return out;
}

// A summary as text.
std::string describe(const ScheduleSummary& s) {
    return "#" + std::to_string(s.total_rows) + "/" + std::to_string(s.revenue_trips) + "/" +
           std::to_string(s.deadheads) + "/" + std::to_string(s.breaks_and_reliefs) + "/" +
           std::to_string(s.unique_blocks) + "/" + std::to_string(s.unique_runs) + "/" +
           std::to_string(s.unique_depots);
}

// What a read gives, as text: the column mapping, the rows built from the columns, and the
// summary and distinct values the columns give (which must be the rows' own), or the fault.
std::vector<std::string> described(const velora_core::ParseResult<ScheduleColumns>& r) {
    std::vector<std::string> out;
    if (!r) {
        out.push_back("!" + r.error().display());
        return out;
    }
    const Schedule schedule = r->to_schedule();
    if (schedule.metadata.column_mapping)
        for (const auto& [field, header] : schedule.metadata.column_mapping->entries())
            out.push_back("=" + field + ":" + header);
    for (const ScheduleRow& row : schedule.rows) out.push_back(describe(row));
    out.push_back(describe(r->summary()));
    expect(describe(r->summary()) == describe(schedule.summary()), "columns' summary");
    expect(r->revenue_trip_count() == schedule.summary().revenue_trips, "columns' revenue trips");
    expect(r->distinct(RowField::Block) == schedule.block_ids() &&
               r->distinct(RowField::RunNumber) == schedule.run_numbers() &&
               r->distinct(RowField::Depot) == schedule.depots() &&
               r->distinct(RowField::TripId) == schedule.trip_ids(),
           "columns' distinct values");
    // The texts must be counted right whoever made them: a copy dropped before the schedule and
    // the schedule itself free every one of them exactly once (under the sanitizers).
    Schedule copy(schedule.rows);
    return out;
}

// A random schedule export with the quirks a split must survive.
struct Gen {
    std::mt19937 rng;
    bool faults;
    char delimiter;
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    std::string eol() {
        static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n", "\n"};
        return kEnds[pick(6)];
    }
    std::string cell(const std::string& plain) {
        switch (pick(14)) {
            case 0:
                return "\"" + plain + "\nx\"";  // a line break inside quotes
            case 1:
                return "\"" + plain + std::string(1, delimiter) + "\r\n\"\"y\"";
            case 2:
                return " " + plain + "\t";  // trimmed
            case 3:
                return "";
            case 4:  // a text whose length takes two bytes in the columns
                return plain + std::string(130 + pick(200), 'z');
            default:
                return plain;
        }
    }
    std::string coordinate() {
        static const char* const kValues[] = {"51.5",  "-0.1278", "nan",   "-inf",
                                              "north", " 52 ",    "1e400", "-0"};
        return kValues[pick(8)];
    }
    std::string row_type() {
        static const char* const kTypes[] = {"revenue", "PullOut", "pi", "layover",
                                             " Break ", "relief",  "dh", "other"};
        return kTypes[pick(8)];
    }
    std::string fault() {
        const std::string d(1, delimiter);
        switch (pick(3)) {
            case 0:
                return "B1" + d + "R1";  // short record
            case 1:
                return "B1" + d + "R\xFF" + d + d + d + d + d + d + d + d + d + d;  // not UTF-8
            default:
                return "B1" + d + "R1" + d + d + d + d + d + d + d + d + d + d + d + d;  // long
        }
    }
    std::string text(size_t records, bool header) {
        const std::string d(1, delimiter);
        std::string s = pick(4) == 0 ? "\xEF\xBB\xBF" : "";
        if (header)
            s += "block" + d + "run_number" + d + "start_place" + d + "end_place" + d +
                 "start_time" + d + "end_time" + d + "trip_id" + d + "start_lat" + d + "start_lon" +
                 d + "end_lat" + d + "row_type" + d + "Headsign" + eol();
        for (size_t i = 0; i < records; ++i) {
            if (faults && pick(40) == 0) {
                s += fault() + eol();
                continue;
            }
            if (pick(25) == 0) {  // a blank row: skipped or kept
                s += " " + d + d + d + d + d + d + d + d + d + d + "\"\"" + d + eol();
                continue;
            }
            std::string block = "B" + std::to_string(pick(4));
            std::string place = "S" + std::to_string(pick(6));
            s += cell(block) + d + cell("R" + std::to_string(pick(3))) + d + cell(place) + d +
                 cell("S" + std::to_string(pick(6))) + d +
                 cell("0" + std::to_string(pick(10)) + ":1" + std::to_string(pick(6)) + ":00") + d +
                 cell("10:00") + d + (pick(3) ? cell("T" + std::to_string(i)) : "") + d +
                 coordinate() + d + coordinate() + d + coordinate() + d + row_type() + d +
                 cell("to " + place) + eol();
        }
        return s;
    }
};

void check_text(const std::string& name, const std::string& text, char delimiter, size_t step,
                bool faults) {
    const ScheduleReader reader;
    for (int variant = 0; variant < 3; ++variant) {
        ReadOptions options;
        options.delimiter = delimiter;
        options.skip_empty_rows = variant != 1;
        options.has_headers = variant != 2;
        const std::string what = name + (variant == 0   ? " skipping blank rows"
                                         : variant == 1 ? " keeping blank rows"
                                                        : " without header row");
        const auto one = described(reader.read_columns_str(text, options));
        uint64_t used = 0;  // splits whose second part was used: a check of the check
        for (uint64_t at = 1; at < text.size(); at += step) {
            ReadOptions o = options;
            o.split_at = at;
            o.splits_used = &used;
            // Now and then with parts of a few dozen bytes of texts: a new part wherever the
            // next record's texts might not fit.
            if (at % 3 == 0) o.part_bytes = 24 + at % 97;
            expect(described(reader.read_columns_str(text, o)) == one,
                   what + " split at " + std::to_string(at));
        }
        // From a file: the second thread reads its part with its own reads.
        const std::string path = temp_file_with(text);
        const auto one_file = described(reader.read_columns_path(path, options));
        if (!faults) expect(one_file == one, what + ": the file read differs");
        for (uint64_t at = 1; at < text.size(); at += step * 7 + 1) {
            ReadOptions o = options;
            o.split_at = at;
            o.splits_used = &used;
            expect(described(reader.read_columns_path(path, o)) == one_file,
                   what + " file split at " + std::to_string(at));
        }
        unlink(path.c_str());
        // A faulty record in the second part sends the reading back to one thread.
        if (!faults) expect(used > 0, what + ": no split was used");
    }
}

}  // namespace

int main() {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Gen gen{std::mt19937(seed), seed % 3 != 0, seed % 4 == 0 ? ';' : ','};
        check_text("seed " + std::to_string(seed), gen.text(25, true), gen.delimiter, 1,
                   gen.faults);
    }
    // Larger than a file piece (512 KiB), so that both threads read on in pieces.
    for (bool faults : {false, true}) {
        Gen gen{std::mt19937(99), faults, ','};
        check_text(std::string("large") + (faults ? " with faults" : ""), gen.text(12000, true),
                   ',', 9973, faults);
    }
    return check_exit("schedule_split_checks");
}
