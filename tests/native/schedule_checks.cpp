// Table checks of the schedule model that Python cannot reach directly: the time parser, block and
// duty derivation, gaps, discontinuities and pieces of work. Built and run by
// tests/test_schedule.py; prints one line per failure and exits non-zero on any.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "schedule/exporter.hpp"
#include "schedule/model.hpp"
#include "schedule/reader.hpp"

using namespace velora_schedule;

namespace {

// Builds a row with only its block, start, end and type set; every other field keeps its default,
// the end is absent and the type is Revenue unless given.
ScheduleRow row(std::optional<std::string> block, std::optional<std::string> start,
                std::optional<std::string> end = std::nullopt, RowType type = RowType::Revenue) {
    ScheduleRow r;
    r.block = block;
    r.start_time = start;
    r.end_time = end;
    r.row_type = type;
    return r;
}

// Joins each row's start text followed by one space, with "-" for an absent start, so a whole sort
// order compares as one string: rows starting 06:00, none and 07:00 give "06:00 - 07:00 ".
std::string starts(const std::vector<ScheduleRow>& rows) {
    std::string out;
    for (const ScheduleRow& r : rows) {
        out += r.start_time ? std::string(r.start_time->view()) : std::string("-");
        out += ' ';
    }
    return out;
}

// Whether two rows hold the same values (a NaN coordinate equals a NaN of the same bits).
bool same_row(const ScheduleRow& a, const ScheduleRow& b) {
    // Each field index is either a text field or a coordinate field; the row type is compared
    // last. Coordinates are compared by their bits, so -0 differs from 0 as well as NaN matching
    // NaN.
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        auto f = RowField(i);
        if (const OptText* t = a.text_field(f)) {
            // The same field is a text field in both rows, so b's pointer is taken as non-null
            // here.
            if (!(*t == *b.text_field(f))) return false;
        } else if (const OptDouble* x = a.coordinate_field(f)) {
            const OptDouble* y = b.coordinate_field(f);
            if (x->has_value() != y->has_value()) return false;
            // Both values are absent or both present after the check above; an absent value is
            // read as 0 only so that two absent values compare equal.
            double u = x->has_value() ? double(**x) : 0, v = y->has_value() ? double(**y) : 0;
            if (std::memcmp(&u, &v, sizeof(double)) != 0) return false;
        }
    }
    return a.row_type == b.row_type;
}

// A long read shares texts and converted values from row to row and from a table of recent
// texts; every row must equal the row `parse_row` makes from its record alone, and the texts
// must stay counted right when the schedule is copied and dropped (run under the sanitizers).
void long_read_matches_rows_read_alone() {
    // Canonical header names, so the resolved mapping puts each column on the field of the same
    // name.
    const std::vector<std::string> headers = {"block", "run_number", "start_place", "end_place",
                                              "start_time", "end_time", "trip_id", "start_lat",
                                              "start_lon", "end_lat", "end_lon", "row_type"};
    // Value pools of near-duplicates (case, trailing space, empty, a place longer than 32 bytes),
    // time forms the parser accepts and rejects, coordinates that do not parse, and row types in
    // other cases or with non-ASCII bytes.
    const char* places[] = {"S1", "S2", "s1", "S1 ", "", "A-PLACE-WITH-A-NAME-OVER-32-BYTES"};
    const char* times[] = {"06:00:00", "06:00", "21600", "47:59:59", "06:60:00", ""};
    const char* coords[] = {"51.5", "51.50", "51.6", "-0.1", "nan", "INF", "x", "", "-0"};
    const char* types[] = {"revenue", "Layover", "po", "pi", "", "brea\xE2\x84\xAA", "dwell"};
    // A fixed-seed xorshift generator, so the same text is built on every run.
    uint64_t seed = 88172645463325252ULL;
    auto next = [&](size_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return size_t(seed % n);
    };
    std::vector<std::vector<std::string>> records;
    std::string text;
    for (size_t i = 0; i < headers.size(); ++i) text += (i ? "," : "") + headers[i];
    text += "\n";
    // 40000 records; the block id changes every 20 records (k / 20), so records 0 to 19 are in B0.
    for (size_t k = 0; k < 40000; ++k) {
        std::vector<std::string> r = {
            "B" + std::to_string(k / 20), "R" + std::to_string(next(3000)), places[next(6)],
            places[next(6)], times[next(6)], std::to_string(next(90000)),
            next(2) ? "T" + std::to_string(k) : "", coords[next(9)], coords[next(9)],
            coords[next(9)], coords[next(9)], types[next(7)]};
        // Half of the records start where the one before ended: start place, start time and start
        // coordinates are copied from the previous end place, end time and end coordinates, so the
        // reader meets the same texts again.
        if (!records.empty() && next(2)) {
            const auto& p = records.back();
            r[2] = p[3], r[4] = p[5], r[7] = p[9], r[8] = p[10];
        }
        // One record in four ends where it starts, in place and time.
        if (next(4) == 0) r[3] = r[2], r[5] = r[4];
        // Fields are joined without quoting; no pool value holds a comma, a quote or a line break.
        for (size_t i = 0; i < r.size(); ++i) text += (i ? "," : "") + r[i];
        text += "\n";
        records.push_back(std::move(r));
    }
    auto read = ScheduleReader().read_str(text, ReadOptions{});
    // Each record must give exactly one row; with a different count the rows cannot be matched
    // index by index, so the check stops.
    expect(read && read->rows.size() == records.size(), "long read");
    if (!read || read->rows.size() != records.size()) return;
    // The mapping is resolved once and reused for every record parsed alone.
    FieldColumns cols = FieldColumns::resolve(*read->metadata.column_mapping, headers);
    // The copy shares texts with the read; the read is then replaced by an empty schedule, so the
    // copy must still hold valid texts after the original drops its own.
    Schedule copy = *read;
    read = velora_core::ParseResult<Schedule>(Schedule{});
    size_t mismatches = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        // The views point into records[k], which outlives the parse_row call that uses them.
        std::vector<std::string_view> fields(records[k].begin(), records[k].end());
        if (!same_row(copy.rows[k], ScheduleReader::parse_row(fields, cols))) ++mismatches;
    }
    expect_eq(mismatches, size_t(0), "long read rows equal rows read alone");
}

}  // namespace

int main() {
    long_read_matches_rows_read_alone();
    // An absent value means the parser must reject the text.
    struct TimeCase {
        const char* text;
        std::optional<uint32_t> seconds;
    };
    // Parts are not capped at 59 and hours pass 24 ("10:75" = 36000 + 4500 = 40500); each part may
    // carry one plus sign; a bare number counts as seconds. The limit is 32 bits: "1193046:28:15"
    // = 4294965600 + 1680 + 15 = 4294967295, one hour more no longer fits.
    const TimeCase times[] = {
        {"06:30", 23400},
        {"06:30:15", 23415},
        {"86399", 86399},
        {"+5", 5},
        {"6:5", 21900},
        {"24:00:00", 86400},
        {"25:30:00", 91800},
        {"10:75", 40500},
        {"+6:+5:+1", 21901},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"1193047:0:0", std::nullopt},  // beyond 32 bits: no value, rather than wrapped
        {"1193046:28:15", 4294967295u},
        {"4294967295:0", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"6.30", std::nullopt},
        {"06:30:00:00", std::nullopt},
        {"06:", std::nullopt},
        {":30", std::nullopt},
        {"ab:cd", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {" 5", std::nullopt},
        {"06:3a", std::nullopt},
        {"06:30:1x", std::nullopt},
        {"0a:30", std::nullopt},
    };
    for (const auto& c : times)
        expect_eq(parse_time_to_seconds(c.text), c.seconds, std::string("time ") + c.text);

    // Duration: an end before the start gives none, a service-day end past midnight counts.
    expect_eq(row("B", "23:50:00", "00:10:00").duration_seconds(), std::nullopt,
              "duration across midnight");
    // 24:10:00 is 87000 seconds and 23:50:00 is 85800, so the duration is 1200.
    expect_eq(row("B", "23:50:00", "24:10:00").duration_seconds(), std::optional<uint32_t>(1200),
              "duration past 24h");
    expect_eq(row("B", "06:00", std::nullopt).duration_seconds(), std::nullopt, "duration no end");

    // Blocks: sorted by start (missing first, as 0), case-sensitive ids, attributes first met.
    Schedule s;
    // B1 has four rows starting 08:00, 06:00, none and 07:00; b1 and the row without a block must
    // stay out of B1.
    s.rows = {row("B1", "08:00"), row("B1", "06:00"), row("B1", std::nullopt),
              row("B1", "07:00"), row("b1", "05:00"), row(std::nullopt, "01:00")};
    // D1 sits on the 06:00 row and D2 on the row with no start, which sorts first; expecting D1
    // shows that attributes are taken in schedule order, not in sorted order.
    s.rows[1].depot = "D1";
    s.rows[2].depot = "D2";
    s.rows[3].vehicle_type = "DD";
    // Blocks are not derived before this call, yet s.blocks is read below, so get_block is
    // expected to derive them.
    const Block* b = s.get_block("B1");
    expect(b != nullptr, "block B1 found");
    if (b) {
        expect_eq(starts(b->rows), std::string("- 06:00 07:00 08:00 "), "block sorted");
        expect_eq(b->depot, OptText("D1"), "block depot first met in schedule order");
        expect_eq(b->vehicle_type, OptText("DD"), "block vehicle type");
        expect(!b->vehicle_class, "block vehicle class absent");
        // The row with no start sorts first as 0, but the block start is the earliest parsed
        // start, 21600; no row has an end, so the block has no end.
        expect_eq(b->start_time_seconds(), std::optional<uint32_t>(6 * 3600), "block start");
        expect_eq(b->end_time_seconds(), std::nullopt, "block end without end times");
    }
    expect(s.blocks && s.blocks->size() == 2, "B1 and b1 are two blocks");
    expect(s.get_block("X") == nullptr, "unknown block");

    // Equal keys keep schedule order.
    Schedule eq;
    // "x" does not parse and sorts first like a missing start; the two 07:00 rows must keep their
    // schedule order.
    eq.rows = {row("B", "07:00"), row("B", "06:00"), row("B", "07:00"), row("B", "x")};
    eq.rows[0].trip_id = "first";
    eq.rows[2].trip_id = "second";
    eq.derive_blocks();
    const Block& be = eq.blocks->at("B");
    expect_eq(starts(be.rows), std::string("x 06:00 07:00 07:00 "), "stable sort");
    expect(be.rows[2].trip_id == OptText("first") && be.rows[3].trip_id == OptText("second"),
           "stable sort keeps order");

    // Gaps and discontinuities.
    Block g(Text("G"));
    // a ends 06:30 and c starts 06:40, a gap of 600 s reported at index 0; c to d touch and d to e
    // overlap, and neither counts as a gap.
    ScheduleRow a = row("G", "06:00", "06:30"), c = row("G", "06:40", "07:00"),
                d = row("G", "07:00", "07:30"), e = row("G", "07:20", "08:00");
    // P to P is continuous; Q to "q" differs only in case and is flagged at index 1; d has no end
    // place, so d to R is not flagged.
    a.end_place = "P";
    c.start_place = "P";
    c.end_place = "Q";
    d.start_place = "q";
    e.start_place = "R";
    for (auto* r : {&a, &c, &d, &e}) g.add_row(*r);
    auto gaps = g.find_gaps();
    expect(gaps.size() == 1 && gaps[0] == std::pair<size_t, uint32_t>(0, 600), "gaps");
    auto disc = g.find_location_discontinuities();
    expect(disc == std::vector<size_t>{1}, "discontinuities (case-sensitive, both present)");

    // Duties: key is duty_id, else run_number; pieces of work split at breaks and reliefs.
    Schedule ds;
    // Duty rows have no block and share run number R1, so all of them fall into one duty keyed by
    // run number.
    auto duty_row = [](const char* start, const char* end, RowType t) {
        ScheduleRow r = row(std::nullopt, start, end, t);
        r.run_number = "R1";
        r.trip_id = "T";
        return r;
    };
    // The layover stays in the first piece (06:00 to 07:00); the break and both reliefs belong to
    // no piece and two reliefs in a row give no empty piece, so the deadhead and the last revenue
    // row are pieces of one row each. The last end does not parse, so piece 3 has no end.
    ds.rows = {
        duty_row("06:00", "06:30", RowType::Revenue), duty_row("06:30", "07:00", RowType::Layover),
        duty_row("07:00", "07:30", RowType::Break),   duty_row("07:30", "08:00", RowType::Deadhead),
        duty_row("08:00", "08:10", RowType::Relief),  duty_row("08:10", "08:20", RowType::Relief),
        duty_row("08:20", "bad", RowType::Revenue)};
    // This row has both a duty id and run number R1; it is keyed by D9 and so is not among R1's
    // seven rows.
    ScheduleRow other = duty_row("05:00", "05:30", RowType::Revenue);
    other.duty_id = "D9";
    ds.rows.push_back(other);
    // Neither duty id nor run number: the row belongs to no duty, leaving two duties.
    ScheduleRow none = row(std::nullopt, "05:00");
    ds.rows.push_back(none);
    // As with blocks, get_duty is expected to derive ds.duties, which is read below.
    const Duty* du = ds.get_duty("R1");
    expect(du && du->rows.size() == 7, "duty R1 rows");
    expect(ds.get_duty("D9") != nullptr, "duty id wins over run number");
    expect(ds.duties->size() == 2, "row without duty key is in no duty");
    if (du) {
        auto pieces = du->pieces_of_work();
        expect(pieces.size() == 3, "three pieces");
        if (pieces.size() == 3) {
            expect(pieces[0].rows.size() == 2, "piece 1 rows");
            expect_eq(pieces[0].start_seconds, std::optional<uint32_t>(6 * 3600), "piece 1 start");
            expect_eq(pieces[0].end_seconds, std::optional<uint32_t>(7 * 3600), "piece 1 end");
            expect(pieces[1].rows.size() == 1, "piece 2 rows");
            expect(pieces[2].rows.size() == 1, "piece 3 rows");
            expect_eq(pieces[2].end_seconds, std::nullopt, "piece 3 end unparseable");
        }
        expect_eq(du->run_number, OptText("R1"), "duty run number");
    }

    // Distinct lists and summary.
    Schedule sum;
    // Trip ids are listed from revenue rows only, so T3 on a deadhead is left out. r4 is revenue
    // but has no trip id and is not counted as a revenue trip, giving 2; the break counts among
    // breaks and reliefs but the layover does not.
    ScheduleRow r1 = row("B2", "06:00"), r2 = row("B1", "07:00"), r3 = row("B2", "08:00");
    r1.trip_id = "T2";
    r2.trip_id = "T1";
    r3.trip_id = "T3";
    r3.row_type = RowType::Deadhead;
    ScheduleRow r4 = row("B1", "09:00", std::nullopt, RowType::Revenue);  // no trip id
    ScheduleRow r5 = row("B1", "10:00", std::nullopt, RowType::Break);
    ScheduleRow r6 = row("B1", "11:00", std::nullopt, RowType::Layover);
    r1.depot = "Z";
    r2.depot = "A";
    r5.run_number = "R";
    sum.rows = {r1, r2, r3, r4, r5, r6};
    expect(sum.block_ids() == std::vector<std::string>{"B1", "B2"}, "block_ids");
    expect(sum.trip_ids() == std::vector<std::string>{"T1", "T2"}, "trip_ids revenue only");
    expect(sum.depots() == std::vector<std::string>{"A", "Z"}, "depots");
    ScheduleSummary ss = sum.summary();
    expect(ss.total_rows == 6 && ss.revenue_trips == 2 && ss.deadheads == 1 &&
               ss.breaks_and_reliefs == 1 && ss.unique_blocks == 2 && ss.unique_runs == 1 &&
               ss.unique_depots == 2,
           "summary");

    // An empty schedule gives zero counts, no ids and no lookups.
    Schedule empty;
    ScheduleSummary es = empty.summary();
    expect(es.total_rows == 0 && es.unique_blocks == 0 && empty.block_ids().empty(), "empty");
    expect(empty.get_block("B") == nullptr && empty.get_duty("D") == nullptr, "empty lookups");

    // Field names round trip.
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        // field_name and field_from_name are inverse for every field; the names are
        // case-sensitive.
        auto f = static_cast<RowField>(i);
        expect(field_from_name(field_name(f)) == f, "field name " + std::string(field_name(f)));
    }
    expect(!field_from_name("Block"), "field names are exact");

    // Time rendering; the Seconds format is reachable only through configurations built in code.
    struct FormatCase {
        TimeFormat format;
        const char* text;
        const char* out;
    };
    // Text already in colon form is kept as written, and text that does not parse passes through.
    // Hours are not wrapped at 24. The Seconds format reads a part that is not a number as 0
    // ("xx:30" gives 1800) and is not held to 32 bits: 4294967295 × 3600 = 15461882262000.
    const FormatCase formats[] = {
        {TimeFormat::HoursMinutesSeconds, "21600", "06:00:00"},
        {TimeFormat::HoursMinutesSeconds, "360000", "100:00:00"},
        {TimeFormat::HoursMinutesSeconds, "06:00", "06:00"},
        {TimeFormat::HoursMinutesSeconds, "x", "x"},
        {TimeFormat::HoursMinutes, "90000", "25:00"},
        {TimeFormat::HoursMinutes, "6:05:30", "6:05"},
        {TimeFormat::HoursMinutes, "06:", "06:"},
        {TimeFormat::Seconds, "06:30", "23400"},
        {TimeFormat::Seconds, "xx:30", "1800"},
        {TimeFormat::Seconds, "1:2:3", "3723"},
        {TimeFormat::Seconds, "1:2:3:4", "1:2:3:4"},
        {TimeFormat::Seconds, "3600", "3600"},
        {TimeFormat::Seconds, "4294967295:00", "15461882262000"},
    };
    for (const auto& c : formats)
        expect_eq(format_time(c.format, c.text), std::string(c.out),
                  std::string("format_time ") + c.text);

    // "nope" names no field, so its cell is the null value, like the absent end time.
    CsvExporter seconds([] {
        ExportConfig c = ExportConfig::with_columns({"start_time", "end_time", "nope"});
        c.time_format = TimeFormat::Seconds;
        c.null_value = "NULL";
        c.include_header = false;
        return c;
    }());
    ScheduleRow tr = row("B", "06:30", std::nullopt);
    expect(seconds.row_to_record(tr) == std::vector<std::string>{"23400", "NULL", "NULL"},
           "row_to_record with null value");
    Schedule one;
    one.rows = {tr};
    // With the header off, the export is the single record followed by LF.
    expect_eq(*seconds.export_to_string(one), std::string("23400,NULL,NULL\n"), "no header");

    // Presets by name.
    expect(preset_from_name("HASTUS_LIKE") == ExportPreset::Hastus, "HASTUS_LIKE");
    // Preset names must match exactly, case and separators included.
    expect(!preset_from_name("hastus-like"), "hastus-like");
    // With no configuration given, an unknown preset name gives an error carrying the name.
    expect(!select_export_config(std::nullopt, std::string("x")).has_value(), "unknown preset");
    expect_eq(select_export_config(std::nullopt, std::string("x")).error(),
              std::string("Unknown preset: x"), "unknown preset message");

    // Detection: the canonical headers map onto themselves, whatever their order.
    std::vector<std::string> headers;
    // Headers in reverse field order, so detection cannot depend on position.
    for (size_t i = kRowFieldCount; i-- > 0;) headers.emplace_back(field_name(RowField(i)));
    ColumnMapping detected = ColumnMapping::auto_detect(headers);
    expect(detected.size() == kRowFieldCount, "all canonical headers detected");
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        const std::string* h = detected.get(field_name(RowField(i)));
        expect(h && *h == field_name(RowField(i)),
               "detected " + std::string(field_name(RowField(i))));
    }
    // Headers matching no field give an empty mapping.
    ColumnMapping none_found = ColumnMapping::auto_detect({"x", "y"});
    expect(none_found.size() == 0, "nothing detected");

    // Without a header row the default mapping finds no header: every field absent.
    ReadOptions no_headers;
    // The first line is read as data, giving two rows, and the default mapping finds no header, so
    // even the "block" column stays absent.
    no_headers.has_headers = false;
    auto nh = ScheduleReader().read_str("run_number,block\nR,B\n", no_headers);
    expect(nh && nh->rows.size() == 2 && !nh->rows[0].block, "no header row");
    ReadOptions semi;
    // With ';' as delimiter the comma-free line splits into block and trip id.
    semi.delimiter = ';';
    auto sm = ScheduleReader().read_str("block;trip_id\nB1;T1\n", semi);
    expect(sm && sm->rows.size() == 1 && sm->rows[0].trip_id == OptText("T1"), "delimiter");
    return check_exit("schedule_checks");
}
