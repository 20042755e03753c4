// Checks of the Arrow export's ownership rules and of the dictionary index, which Python reaches
// only through consumers that follow the rules: a child moved out of an exported array outlives
// its parent, the last release frees the table, a stream ends with a released array, and equal
// texts get one dictionary index however they are stored. And a table built from records that
// come a chunk at a time, part of them in a second batch, holds the rows of the table built at
// once. Built and run by tests/test_arrow.py (under ASan and UBSan with VELORA_SANITIZE=1).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/build.hpp"
#include "arrow/table.hpp"
#include "check.hpp"
#include "core/date.hpp"

using namespace velora_arrow;
using namespace velora_arrow::build;
using velora_core::OptText;
using velora_core::Text;

namespace {

struct Row {
    Text id;
    OptText name;
    std::optional<int32_t> when;
};

std::shared_ptr<const Table> sample(std::weak_ptr<const Table>& watch) {
    Text shared("T1");
    std::vector<Row> rows = {
        {shared, OptText("a"), 5},
        {Text("T2"), OptText(), std::nullopt},
        {Text("T1"), OptText(""), 7},  // equal to the first id, in another block
        {shared, OptText("a"), 0},
    };
    auto table = std::make_shared<const Table>(build_table(
        std::span<const Row>(rows), dict("id", [](const Row& r) -> const Text& { return r.id; }),
        dict("name", [](const Row& r) -> const OptText& { return r.name; }),
        num<int32_t>("when", [](const Row& r) { return r.when; })));
    watch = table;
    return table;
}

std::vector<int32_t> ints(const ArrowArray& a) {
    const auto* v = static_cast<const int32_t*>(a.buffers[1]);
    return std::vector<int32_t>(v, v + a.length);
}

std::string text_at(const ArrowArray& dict, int32_t k) {
    const auto* offsets = static_cast<const int32_t*>(dict.buffers[1]);
    const auto* data = static_cast<const char*>(dict.buffers[2]);
    return std::string(data + offsets[k], size_t(offsets[k + 1] - offsets[k]));
}

// ---- Tables built from records a chunk at a time ------------------------------------------------

struct Wide {
    Text id;
    OptText name;
    std::optional<int32_t> when;
    double x;
    std::optional<bool> flag;
    std::string note;
    std::optional<velora_core::Date> day;
};

auto wide_columns() {
    return std::make_tuple(dict("id", [](const Wide& r) -> const Text& { return r.id; }),
                           dict("name", [](const Wide& r) -> const OptText& { return r.name; }),
                           num<int32_t>("when", [](const Wide& r) { return r.when; }),
                           num<double>("x", [](const Wide& r) { return r.x; }),
                           boolean("flag", [](const Wide& r) { return r.flag; }),
                           str("note", [](const Wide& r) -> std::string_view { return r.note; }),
                           date("day", [](const Wide& r) { return r.day; }));
}

bool bit(const Buffer& b, int64_t i) {
    return b->as<uint8_t>()[i >> 3] >> (i & 7) & 1;
}

// A column as its values, one cell per row ("-" for a null), with its shape.
std::vector<std::string> cells(const Column& c) {
    std::vector<std::string> out{c.name + " " + c.format + (c.nullable ? "?" : "") + " " +
                                 std::to_string(c.length) + " " + std::to_string(c.null_count)};
    auto string_at = [](const Column& s, int64_t i) {
        const auto* offsets = s.buffers[1]->as<int32_t>();
        return std::string(s.buffers[2]->as<char>() + offsets[i],
                           size_t(offsets[i + 1] - offsets[i]));
    };
    if (c.dictionary)
        for (int64_t k = 0; k < c.dictionary->length; ++k)
            out.push_back("value " + string_at(*c.dictionary, k));
    for (int64_t i = 0; i < c.length; ++i) {
        if (c.buffers[0] && !bit(c.buffers[0], i)) {
            out.push_back("-");
        } else if (c.format == "g") {
            out.push_back(std::to_string(c.buffers[1]->as<double>()[i]));
        } else if (c.format == "b") {
            out.push_back(bit(c.buffers[1], i) ? "true" : "false");
        } else if (c.format == "u") {
            out.push_back(string_at(c, i));
        } else {
            out.push_back(std::to_string(c.buffers[1]->as<int32_t>()[i]));
        }
    }
    return out;
}

// A column's rows as cells, a dictionary's indices replaced by their texts.
std::vector<std::string> row_cells(const Column& c) {
    const std::vector<std::string> all = cells(c);
    const size_t values = c.dictionary ? size_t(c.dictionary->length) : 0;
    std::vector<std::string> out(all.begin() + 1 + std::ptrdiff_t(values), all.end());
    if (c.dictionary)
        for (std::string& s : out)
            if (s != "-") s = all[1 + std::stoul(s)];
    return out;
}

// Rows pushed in chunks of random sizes, part of them into a second table that becomes a second
// batch (as a file read on two threads does), hold the rows `build_table` makes of them all; with
// one batch, the very same table. Ids are either one block per text, looked up by address alone
// (trust_addresses), or equal texts in several blocks.
void check_streamed(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const bool interned = pick(2);
    std::vector<Text> ids, names;
    for (int k = 0; k < 40; ++k)
        ids.emplace_back("id" + std::to_string(interned ? k : k % 30));  // some equal
    for (int k = 0; k < 20; ++k) names.emplace_back("n" + std::to_string(k));
    names.emplace_back("");
    auto name = [&]() -> Text {
        const size_t k = pick(names.size());
        return interned ? names[k] : Text(names[k].view());  // a block of its own
    };
    const size_t n = pick(5000);
    std::vector<Wide> rows;
    for (size_t i = 0; i < n; ++i) {
        Wide r;
        r.id = ids[pick(ids.size())];
        if (pick(3)) r.name = name();
        if (pick(4)) r.when = int32_t(pick(3) ? pick(100000) : 0);
        r.x = pick(2) ? double(pick(1000)) / 8 : 0.0;
        if (pick(5)) r.flag = pick(2) == 0;
        r.note = pick(3) ? "note " + std::to_string(i) : "";
        if (pick(2))
            r.day = velora_core::Date(std::chrono::sys_days(std::chrono::days(int(pick(30000)))));
        rows.push_back(std::move(r));
    }
    const std::span<const Wide> all(rows);
    const Table whole = build_table(all, wide_columns());

    auto first = streamed<Wide>(wide_columns());
    auto second = streamed<Wide>(wide_columns());
    if (interned) {
        first.trust_addresses();
        second.trust_addresses();
    }
    if (pick(2)) first.expect(pick(2 * n + 1));
    const size_t split = n ? pick(n + 1) : 0;
    auto feed = [&](auto& table, size_t from, size_t to) {
        while (from < to) {
            const size_t k = std::min(to - from, 1 + pick(300));
            table.add(all.subspan(from, k));
            from += k;
        }
    };
    feed(first, 0, split);
    feed(second, split, n);
    Table got = first.finish();
    add_batch(got, second.finish());
    const std::string what = "streamed table, seed " + std::to_string(seed) + ", " +
                             std::to_string(n) + " rows split at " + std::to_string(split);
    expect_eq(got.total_rows(), whole.num_rows, what + ": rows");
    expect_eq(got.later.size(), size_t(split > 0 && split < n), what + ": batches");
    expect_eq(got.columns.size(), whole.columns.size(), what + ": columns");
    for (size_t c = 0; c < got.columns.size() && c < whole.columns.size(); ++c) {
        const std::string col = what + ": " + whole.columns[c].name;
        if (got.later.empty()) {
            expect(cells(got.columns[c]) == cells(whole.columns[c]), col);
            continue;
        }
        const Column& a = got.columns[c];
        const Column& b = got.later[0].columns[c];
        expect(a.format == b.format && a.nullable == b.nullable, col + ": one schema");
        expect_eq(a.null_count + b.null_count, whole.columns[c].null_count, col + ": nulls");
        std::vector<std::string> joined = row_cells(a), later = row_cells(b);
        joined.insert(joined.end(), later.begin(), later.end());
        expect(joined == row_cells(whole.columns[c]), col + ": rows");
        for (const Column* d : {&a, &b}) {
            if (!d->dictionary) continue;
            std::vector<std::string> values = cells(*d->dictionary);
            std::sort(values.begin() + 1, values.end());
            expect(std::adjacent_find(values.begin() + 1, values.end()) == values.end(),
                   col + ": distinct dictionary values");
        }
    }
}

// Batches whose string columns differ in the width of their offsets get the wide one.
void check_batch_widening() {
    struct Named {
        std::string name;
    };
    std::vector<Named> one = {{"a"}, {"bc"}}, two = {{"d"}};
    auto columns = [] {
        return std::make_tuple(
            str("name", [](const Named& r) -> std::string_view { return r.name; }));
    };
    Table narrow = build_table(std::span<const Named>(one), columns());
    Table other = build_table(std::span<const Named>(two), columns());
    ArrowSchema want;
    Table shape;
    shape.columns.push_back(Column{"name", "U", false, 0, 0, {}, nullptr});
    export_schema(shape, &want);
    auto wide = conform(other, want);
    want.release(&want);
    expect(wide.has_value(), "a wide batch");
    if (!wide) return;
    add_batch(narrow, std::move(*wide));
    expect_eq(narrow.later.size(), size_t(1), "two batches");
    expect_eq(narrow.columns[0].format, std::string("U"), "the first batch widened");
    const auto* offsets = narrow.columns[0].buffers[1]->as<int64_t>();
    expect(offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 3, "its offsets, now int64");
    expect_eq(narrow.total_rows(), int64_t(3), "rows in all");
}

}  // namespace

int main() {
    for (unsigned seed = 1; seed <= 60; ++seed) check_streamed(seed);
    check_batch_widening();
    {
        std::weak_ptr<const Table> watch;
        ArrowArray array;
        export_array(sample(watch), &array);
        expect(!watch.expired(), "the exported array holds the table");
        expect_eq(array.length, int64_t(4), "rows");
        expect_eq(array.n_children, int64_t(3), "columns");
        const ArrowArray& id = *array.children[0];
        expect(ints(id) == std::vector<int32_t>{0, 1, 0, 0},
               "equal texts in two blocks: one index");
        expect_eq(id.dictionary->length, int64_t(2), "distinct ids");
        expect_eq(text_at(*id.dictionary, 1), std::string("T2"), "first-seen order");
        const ArrowArray& name = *array.children[1];
        expect_eq(name.null_count, int64_t(1), "one absent name");
        expect_eq(name.dictionary->length, int64_t(2), "the empty text is a value, not a null");
        const auto* valid = static_cast<const uint8_t*>(name.buffers[0]);
        expect(valid && valid[0] == 0b1101, "validity of the names");
        expect(array.children[2]->buffers[0] != nullptr,
               "a nullable column with a null has a bitmap");

        // A consumer moves a child out and releases the parent: the child stays whole.
        ArrowArray moved = *array.children[2];
        array.children[2]->release = nullptr;
        array.release(&array);
        expect(array.release == nullptr, "released");
        expect(!watch.expired(), "the moved child still holds the table");
        expect(ints(moved) == std::vector<int32_t>{5, 0, 7, 0}, "the moved child's values");
        moved.release(&moved);
        expect(watch.expired(), "the last release frees the table");
    }
    {
        std::weak_ptr<const Table> watch;
        ArrowArrayStream stream;
        export_stream(sample(watch), &stream);
        ArrowSchema schema;
        expect_eq(stream.get_schema(&stream, &schema), 0, "schema");
        expect_eq(std::string(schema.format), std::string("+s"), "a struct");
        expect_eq(std::string(schema.children[0]->format), std::string("i"), "indices");
        expect_eq(std::string(schema.children[0]->dictionary->format), std::string("u"), "utf8");
        expect((schema.children[1]->flags & ARROW_FLAG_NULLABLE) != 0, "optional: nullable");
        expect((schema.children[0]->flags & ARROW_FLAG_NULLABLE) == 0, "required: not nullable");
        schema.release(&schema);
        ArrowArray batch, end;
        expect_eq(stream.get_next(&stream, &batch), 0, "one batch");
        expect_eq(stream.get_next(&stream, &end), 0, "then the end");
        expect(end.release == nullptr, "the end is a released array");
        expect(stream.get_last_error(&stream) == nullptr, "no error");
        stream.release(&stream);
        expect(!watch.expired(), "the batch outlives its stream");
        batch.release(&batch);
        expect(watch.expired(), "and frees the table");
    }
    {
        // Views into one buffer: equal addresses with different lengths are different texts, and
        // an empty view shares its address with the next text.
        std::string buf = "abcab";
        DictIndex index;
        std::string_view a(buf.data(), 2), ab(buf.data(), 1), empty(buf.data(), 0),
            again(buf.data() + 3, 2);
        expect_eq(index.of(a), 0, "ab");
        expect_eq(index.of(ab), 1, "a at the same address");
        expect_eq(index.of(empty), 2, "the empty view");
        expect_eq(index.of(again), 0, "ab at another address");
        expect_eq(index.of(std::string_view()), 2, "an empty view without an address");
        std::vector<Text> texts;  // alive while the index is used, as the records are
        for (int i = 0; i < 5000; ++i) texts.emplace_back(std::to_string(i % 1000));
        for (const Text& t : texts) index.of(t);  // growth
        expect_eq(index.values().size(), size_t(1003), "distinct texts after growing");
    }
    {
        // A requested plain-string column from a dictionary column, nulls kept.
        std::weak_ptr<const Table> watch;
        auto table = sample(watch);
        ArrowSchema want;
        Table only;
        only.columns.push_back(Column{"name", "u", true, 0, 0, {}, nullptr});
        export_schema(only, &want);
        auto shaped = conform(*table, want);
        want.release(&want);
        expect(shaped.has_value(), "dictionary to plain strings");
        if (shaped) {
            const Column& c = shaped->columns[0];
            const auto* offsets = c.buffers[1]->as<int32_t>();
            std::string data(c.buffers[2]->as<char>(), size_t(offsets[4]));
            expect_eq(data, std::string("aa"),
                      "the texts, the null and the empty text adding none");
            expect(offsets[1] == 1 && offsets[2] == 1 && offsets[3] == 1, "offsets");
            expect(c.buffers[0] == table->columns[1].buffers[0], "the validity bitmap shared");
        }
    }
    return check_exit("arrow_checks");
}
