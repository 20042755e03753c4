// The schedule reader on arbitrary text: read into columns on one thread and on two (split at a
// byte the input chooses), in one part and in many, it gives the same rows, the same fault; the
// summary and distinct values the columns give are those of their rows. The first two bytes
// choose the options and the split.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "schedule/columns.hpp"
#include "schedule/reader.hpp"

using namespace velora_schedule;

namespace {

std::string describe(const ScheduleRow& r) {
    std::string out;
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        auto f = RowField(i);
        if (const OptText* t = r.text_field(f)) {
            out += *t ? "'" + std::string((*t)->view()) + "'" : "-";
        } else if (const OptDouble* d = r.coordinate_field(f)) {
            if (d->has_value()) {
                double v = **d;
                out.append(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                out += "-";
            }
        } else {
            out += row_type_name(r.row_type);
        }
        out += '\x1f';
    }
    return out;
}

std::vector<std::string> described(const velora_core::ParseResult<ScheduleColumns>& r) {
    std::vector<std::string> out;
    if (!r) {
        out.push_back("!" + r.error().display());
        return out;
    }
    const Schedule s = r->to_schedule();
    for (const ScheduleRow& row : s.rows) out.push_back(describe(row));
    const ScheduleSummary a = r->summary(), b = s.summary();
    if (a.total_rows != b.total_rows || a.revenue_trips != b.revenue_trips ||
        a.deadheads != b.deadheads || a.breaks_and_reliefs != b.breaks_and_reliefs ||
        a.unique_blocks != b.unique_blocks || a.unique_runs != b.unique_runs ||
        a.unique_depots != b.unique_depots || r->distinct(RowField::TripId) != s.trip_ids() ||
        r->distinct(RowField::Block) != s.block_ids())
        std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ReadOptions options;
    options.delimiter = (data[0] & 3) == 0 ? ';' : ',';
    options.has_headers = !(data[0] & 4);
    options.skip_empty_rows = !(data[0] & 8);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const ScheduleReader reader;
    const auto one = described(reader.read_columns_str(text, options));
    ReadOptions split = options;
    split.split_at = 1 + data[1] * (text.size() + 1) / 256;
    if (data[0] & 16) split.part_bytes = 16 + data[1] % 64;
    if (described(reader.read_columns_str(text, split)) != one) std::abort();
    return 0;
}
