#include "schedule/columns.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_set>

#include "core/number_parse.hpp"

namespace velora_schedule {

namespace {

// Hands out the texts of the rows built from one part so that equal texts mostly share one
// block: a fixed-size table indexed by hash keeps the last text of each slot (a lossy cache, never
// a growing set). A field whose first lookups almost never hit (trip ids, unique per row) stops
// using the table, so that it does not evict the texts that do repeat.
//
// Every text of the table was made by this build and is reachable only from its rows and the
// table, so it is counted with `UnpublishedTexts` (no atomic instruction per cell).
class TextCache {
  public:
    explicit TextCache(size_t rows)
        : slots_(std::bit_ceil(std::clamp(rows * 4, kMinSlots, kMaxSlots))),
          mask_(slots_.size() - 1) {}
    ~TextCache() {
        for (Slot& s : slots_) velora_core::UnpublishedTexts::reset(s.text);
    }
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    Text get(std::string_view s, size_t field) {
        FieldState& f = fields_[field];
        if (f.bypass) return Text(s);
        uint64_t h = cell_hash(s);
        Slot& slot = slots_[h & mask_];
        if (f.lookups < kProbe && ++f.lookups == kProbe) f.bypass = f.hits < kProbe / 8;
        if (slot.hash == h && slot.text.size() == s.size() &&
            same_bytes(slot.text.data(), s.data(), s.size())) {
            ++f.hits;
            return velora_core::UnpublishedTexts::copy(slot.text);
        }
        slot.hash = h;
        velora_core::UnpublishedTexts::reset(slot.text);
        slot.text = Text(s);
        return velora_core::UnpublishedTexts::copy(slot.text);
    }

  private:
    static constexpr size_t kMinSlots = 64;
    static constexpr size_t kMaxSlots = size_t(1) << 16;
    static constexpr uint32_t kProbe = 4096;

    struct Slot {
        uint64_t hash = 0;
        Text text;
    };
    struct FieldState {
        uint32_t lookups = 0;
        uint32_t hits = 0;
        bool bypass = false;
    };
    std::vector<Slot> slots_;
    size_t mask_;
    FieldState fields_[kRowFieldCount];
};

// The field a text field's cell most often repeats besides its own in the previous row: in the
// previous row (a row starts where and when the previous one ended) or in this row (a layover
// starts and ends at one place). The reader stores such a repeat as the same offset.
RowField prev_other(RowField f) noexcept {
    return f == RowField::StartTime    ? RowField::EndTime
           : f == RowField::StartPlace ? RowField::EndPlace
                                       : f;
}
RowField this_other(RowField f) noexcept {
    return f == RowField::EndTime    ? RowField::StartTime
           : f == RowField::EndPlace ? RowField::StartPlace
                                     : f;
}

void build_rows(const ColumnLayout& layout, const ColumnPart& part, std::vector<ScheduleRow>& out) {
    struct TextField {
        int slot, prev_slot, this_slot;
        RowField field;
    };
    TextField texts[kRowFieldCount];
    size_t ntexts = 0;
    int coords[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        const auto f = RowField(i);
        const int s = layout.slot[i];
        if (s < 0) continue;
        if (ScheduleRow().text_field(f)) {
            const RowField p = prev_other(f), t = this_other(f);
            texts[ntexts++] = {s, p != f ? layout.slot[size_t(p)] : -1,
                               t != f ? layout.slot[size_t(t)] : -1, f};
        }
    }
    coords[0] = layout.slot[size_t(RowField::StartLat)];
    coords[1] = layout.slot[size_t(RowField::StartLon)];
    coords[2] = layout.slot[size_t(RowField::EndLat)];
    coords[3] = layout.slot[size_t(RowField::EndLon)];
    const int type_slot = layout.slot[size_t(RowField::RowType)];
    const size_t w = layout.width;

    TextCache cache(part.rows);
    const uint32_t* prev = nullptr;
    for (size_t r = 0; r < part.rows; ++r) {
        const uint32_t* row = part.slots.data() + r * w;
        ScheduleRow& sr = out.emplace_back();
        const ScheduleRow* pr = prev ? &out[out.size() - 2] : nullptr;
        for (size_t k = 0; k < ntexts; ++k) {
            const TextField& t = texts[k];
            const uint32_t c = row[t.slot];
            if (!c) continue;
            OptText& dst = *sr.text_field(t.field);
            // The same offset is the same text: a copy of the row's text that has it.
            if (pr && prev[t.slot] == c) {
                dst = OptText(velora_core::UnpublishedTexts::copy(**pr->text_field(t.field)));
            } else if (pr && t.prev_slot >= 0 && prev[t.prev_slot] == c) {
                dst = OptText(
                    velora_core::UnpublishedTexts::copy(**pr->text_field(prev_other(t.field))));
            } else if (t.this_slot >= 0 && row[t.this_slot] == c) {
                dst = OptText(
                    velora_core::UnpublishedTexts::copy(**sr.text_field(this_other(t.field))));
            } else {
                dst = OptText(cache.get(part.bytes.at(c), size_t(t.field)));
            }
        }
        sr.start_lat = ScheduleColumns::coordinate(row, coords[0]);
        sr.start_lon = ScheduleColumns::coordinate(row, coords[1]);
        sr.end_lat = ScheduleColumns::coordinate(row, coords[2]);
        sr.end_lon = ScheduleColumns::coordinate(row, coords[3]);
        sr.row_type = ScheduleColumns::row_type(row, type_slot);
        prev = row;
    }
}

}  // namespace

ColumnLayout ColumnLayout::of(const bool (&read)[kRowFieldCount]) {
    ColumnLayout l;
    for (size_t i = 0; i < kRowFieldCount; ++i) {
        l.slot[i] = kNotRead;
        if (!read[i]) continue;
        l.slot[i] = int(l.width);
        const auto f = RowField(i);
        l.width += ScheduleRow().coordinate_field(f) ? 2 : 1;
    }
    return l;
}

std::vector<ScheduleRow> ScheduleColumns::rows() const {
    std::vector<ScheduleRow> out;
    out.reserve(size());
    // Built on this thread and handed out only on return (see UnpublishedTexts).
    for (const ColumnPart& p : parts) build_rows(layout, p, out);
    return out;
}

Schedule ScheduleColumns::to_schedule() const {
    Schedule s(rows());
    s.metadata.column_mapping = mapping;
    return s;
}

size_t ScheduleColumns::revenue_trip_count() const {
    const int type = layout.slot[size_t(RowField::RowType)];
    const int trip = layout.slot[size_t(RowField::TripId)];
    if (trip < 0) return 0;
    size_t n = 0;
    for (const ColumnPart& p : parts)
        for (size_t r = 0; r < p.rows; ++r) {
            const uint32_t* row = p.slots.data() + r * layout.width;
            n += row_type(row, type) == RowType::Revenue && row[trip] != 0;
        }
    return n;
}

ScheduleSummary ScheduleColumns::summary() const {
    ScheduleSummary s;
    s.total_rows = size();
    s.revenue_trips = revenue_trip_count();
    const int type = layout.slot[size_t(RowField::RowType)];
    if (type >= 0) {
        for (const ColumnPart& p : parts)
            for (size_t r = 0; r < p.rows; ++r) {
                const RowType t = row_type(p.slots.data() + r * layout.width, type);
                s.deadheads +=
                    t == RowType::PullOut || t == RowType::PullIn || t == RowType::Deadhead;
                s.breaks_and_reliefs += t == RowType::Break || t == RowType::Relief;
            }
    }
    s.unique_blocks = distinct(RowField::Block).size();
    s.unique_runs = distinct(RowField::RunNumber).size();
    s.unique_depots = distinct(RowField::Depot).size();
    return s;
}

std::vector<std::string> ScheduleColumns::distinct(RowField f) const {
    const int slot = layout.slot[size_t(f)];
    const int type = layout.slot[size_t(RowField::RowType)];
    std::unordered_set<std::string_view> seen;
    if (slot >= 0) {
        for (const ColumnPart& p : parts) {
            uint32_t last = 0;  // the offset of the value last added, a repeat skips the set
            for (size_t r = 0; r < p.rows; ++r) {
                const uint32_t* row = p.slots.data() + r * layout.width;
                const uint32_t c = row[slot];
                if (!c || c == last) continue;
                if (f == RowField::TripId && row_type(row, type) != RowType::Revenue) continue;
                last = c;
                seen.insert(p.bytes.at(c));
            }
        }
    }
    std::vector<std::string> out(seen.begin(), seen.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velora_schedule
