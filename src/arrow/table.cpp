/*
 * Owns the memory behind Arrow tables and hands tables to consumers through the Arrow C data
 * interface. Memory provides zeroed, 64-byte-aligned buffers, mapped from the operating system
 * from 64 KiB up, and grows them in place where the platform allows. A Table holds its columns
 * plus later batches, and add_batch keeps one schema across batches by widening string offsets.
 * Export fills ArrowSchema, ArrowArray and ArrowArrayStream nodes whose private data keeps texts,
 * child arrays and a shared_ptr to the table alive until each release. conform reshapes every
 * batch to a consumer's requested schema.
 */
#include "arrow/table.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
// Only where sys/mman.h exists are buffers mapped; elsewhere aligned_alloc serves every size.
#define VELORA_ARROW_MMAP 1
#endif

namespace velora_arrow {

// ---- Memory ------------------------------------------------------------------------------------

namespace {
// From this size on a buffer is mapped from the operating system: fresh pages read as zeros and
// cost nothing until written. (The C allocator may hand back reused memory it must clear, which
// touches every page.)
constexpr size_t kMapFrom = size_t(64) << 10;
// Arrow recommends 64-byte alignment; sizes are also rounded up to a multiple of it.
constexpr size_t kAlign = 64;
}  // namespace

std::shared_ptr<Memory> Memory::zeroed(size_t bytes) {
    // Rounding: 0 or 1 gives 64, 100 gives 128 and 128 stays 128, so no allocation is ever
    // zero-sized and aligned_alloc always gets a multiple of its alignment.
    size_t size = bytes < kAlign ? kAlign : (bytes + kAlign - 1) / kAlign * kAlign;
#ifdef VELORA_ARROW_MMAP
    if (size >= kMapFrom) {
        // A private anonymous mapping arrives zero-filled, so it needs no memset.
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping throws like a failed allocation.
        if (p == MAP_FAILED) throw std::bad_alloc();
        return std::shared_ptr<Memory>(new Memory(p, size, true));
    }
#endif
    void* p = std::aligned_alloc(kAlign, size);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, size);
    return std::shared_ptr<Memory>(new Memory(p, size, false));
}

void Memory::grow(std::shared_ptr<Memory>& m, size_t bytes) {
    if (!m) {
        m = zeroed(bytes);
        return;
    }
    // A buffer is never shrunk: a request not above the current size changes nothing.
    if (bytes <= m->size_) return;
    const size_t size = (bytes + kAlign - 1) / kAlign * kAlign;
#if defined(__linux__)
    if (m->mapped_) {
        // Linux only: the mapping may move, so any pointer taken into the old data_ is no longer
        // valid afterwards.
        void* p = mremap(m->data_, m->size_, size, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // An anonymous mapping grows by fresh pages, which read as zeros.
        m->data_ = p;
        m->size_ = size;
        return;
    }
#endif
    // Otherwise a new zeroed buffer receives the old bytes and keeps its tail zero. Only m is
    // repointed; any other shared_ptr to the old Memory keeps the old buffer.
    auto bigger = zeroed(size);
    std::memcpy(bigger->data_, m->data_, m->size_);
    m = std::move(bigger);
}

Memory::~Memory() {
#ifdef VELORA_ARROW_MMAP
    // mapped_ records which way the buffer was obtained, so it is given back to munmap with its
    // mapped size or to free.
    if (mapped_) {
        munmap(data_, size_);
        return;
    }
#endif
    std::free(data_);
}

// ---- Table -------------------------------------------------------------------------------------

std::vector<std::string> Table::column_names() const {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (const Column& c : columns) out.push_back(c.name);
    return out;
}

namespace {
size_t column_bytes(const Column& c) {
    size_t n = 0;
    for (const Buffer& b : c.buffers)
        if (b) n += b->size();
    // A dictionary's buffers are counted with its column, recursively.
    return n + (c.dictionary ? column_bytes(*c.dictionary) : 0);
}
}  // namespace

size_t Table::buffer_bytes() const {
    size_t n = 0;
    for (const Column& c : columns) n += column_bytes(c);
    for (const Table& b : later) n += b.buffer_bytes();
    return n;
}

int64_t Table::total_rows() const noexcept {
    // The table's own rows plus those of each later batch.
    int64_t n = num_rows;
    for (const Table& b : later) n += b.num_rows;
    return n;
}

namespace {
// A plain string column with int32 offsets given int64 ones.
Column widen_offsets(const Column& c) {
    // One offset per row plus the closing one, each copied from int32 to int64. The validity and
    // data buffers are shared with c, and the format becomes "U".
    auto offsets = Memory::zeroed(size_t(c.length + 1) * 8);
    const int32_t* in = c.buffers[1]->as<int32_t>();
    for (int64_t i = 0; i <= c.length; ++i) offsets->as<int64_t>()[i] = in[i];
    Column r{c.name, "U", c.nullable, c.length, c.null_count, c.buffers, c.dictionary};
    r.buffers[1] = std::move(offsets);
    return r;
}

}  // namespace

void add_batch(Table& table, Table batch) {
    // An empty batch is dropped, and an empty table is replaced by the first batch with rows,
    // whose schema then becomes the table's.
    if (!batch.num_rows) return;
    if (!table.total_rows()) {
        table = std::move(batch);
        return;
    }
    table.later.push_back(std::move(batch));
    // One schema in every batch: a string column, or a dictionary's values, with int64 offsets in
    // one batch gets them in all.
    std::vector<Table*> all{&table};
    for (Table& t : table.later) all.push_back(&t);
    // Each batch has the same columns in the same order. For example, if only batch 2 holds column
    // i as "U", batches 1 and 3 have theirs widened to match.
    for (size_t i = 0; i < table.columns.size(); ++i) {
        bool wide = false, wide_values = false;
        for (const Table* t : all) {
            const Column& c = t->columns[i];
            wide |= c.format == "U";
            wide_values |= c.dictionary && c.dictionary->format == "U";
        }
        for (Table* t : all) {
            Column& c = t->columns[i];
            if (wide && c.format == "u") c = widen_offsets(c);
            // The dictionary is replaced by a new widened copy, while other holders of the old one
            // keep it unchanged.
            if (wide_values && c.dictionary->format == "u")
                c.dictionary = std::make_shared<const Column>(widen_offsets(*c.dictionary));
        }
    }
}

// ---- Export ------------------------------------------------------------------------------------

namespace {

// The private data of an exported schema node: the texts its pointers refer to and its children,
// which live here (at fixed addresses: the vectors are sized once) until released.
struct SchemaNode {
    // The format and name strings own the texts whose c_str pointers the exported schema carries.
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_ptrs;
    ArrowSchema dictionary{};
};

// Nothing happens on an already-released node. Otherwise the children still live, then the
// dictionary, are released before the node is freed and the schema is marked released.
void release_schema(ArrowSchema* s) {
    if (!s || !s->release) return;
    auto* node = static_cast<SchemaNode*>(s->private_data);
    // A consumer may have moved a child out (and marked ours released); release the rest.
    for (ArrowSchema* c : node->child_ptrs)
        if (c->release) c->release(c);
    if (s->dictionary && s->dictionary->release) s->dictionary->release(s->dictionary);
    delete node;
    s->release = nullptr;
}

void fill_schema(ArrowSchema* out, std::string format, std::string name, int64_t flags,
                 size_t children) {
    // The children are sized once before their pointers are taken, so the addresses handed out
    // stay fixed.
    auto* node = new SchemaNode{std::move(format), std::move(name), {}, {}, {}};
    node->children.resize(children);
    for (ArrowSchema& c : node->children) node->child_ptrs.push_back(&c);
    *out = ArrowSchema{
        .format = node->format.c_str(),
        .name = node->name.c_str(),
        .metadata = nullptr,
        .flags = flags,
        .n_children = int64_t(children),
        .children = children ? node->child_ptrs.data() : nullptr,
        .dictionary = nullptr,
        .release = &release_schema,
        .private_data = node,
    };
}

void export_column_schema(const Column& c, ArrowSchema* out) {
    // Nullability is the only flag set on a column.
    int64_t flags = c.nullable ? ARROW_FLAG_NULLABLE : 0;
    fill_schema(out, c.format, c.name, flags, 0);
    if (c.dictionary) {
        auto* node = static_cast<SchemaNode*>(out->private_data);
        // The dictionary's schema lives inside the parent's node and is released by the parent's
        // release.
        fill_schema(&node->dictionary, c.dictionary->format, "", 0, 0);
        out->dictionary = &node->dictionary;
    }
}

// The private data of an exported array node: the table that owns the buffers, the buffer
// pointers, and the children and dictionary (at fixed addresses) until released.
struct ArrayNode {
    // Each exported node holds the table, so the buffers stay valid after the caller drops its own
    // pointer.
    std::shared_ptr<const Table> keep;
    std::vector<const void*> buffers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_ptrs;
    ArrowArray dictionary{};
};

void release_array(ArrowArray* a) {
    if (!a || !a->release) return;
    auto* node = static_cast<ArrayNode*>(a->private_data);
    for (ArrowArray* c : node->child_ptrs)
        if (c->release) c->release(c);
    if (a->dictionary && a->dictionary->release) a->dictionary->release(a->dictionary);
    delete node;  // lets go of the table: the last holder frees its buffers
    a->release = nullptr;
}

void export_column(const std::shared_ptr<const Table>& keep, const Column& c, ArrowArray* out) {
    auto* node = new ArrayNode{keep, {}, {}, {}, {}};
    // Absent buffers are exported as null pointers.
    for (const Buffer& b : c.buffers) node->buffers.push_back(b ? b->data() : nullptr);
    *out = ArrowArray{
        .length = c.length,
        .null_count = c.null_count,
        .offset = 0,
        .n_buffers = int64_t(node->buffers.size()),
        .n_children = 0,
        .buffers = node->buffers.data(),
        .children = nullptr,
        .dictionary = nullptr,
        .release = &release_array,
        .private_data = node,
    };
    // The dictionary array shares the same keep and lives in this node, to be released with it.
    if (c.dictionary) {
        export_column(keep, *c.dictionary, &node->dictionary);
        out->dictionary = &node->dictionary;
    }
}

struct StreamState {
    std::shared_ptr<const Table> table;
    size_t next = 0;  // the batch to export next: 0 the table's own, k its later[k - 1]
    std::string error;
};

// One batch of `keep`'s as a struct array into `out`.
void export_batch(const std::shared_ptr<const Table>& keep, const Table& t, ArrowArray* out) {
    // A struct array has one buffer, its validity bitmap, exported as null with a null count of 0.
    auto* node = new ArrayNode{keep, {nullptr}, {}, {}, {}};
    node->children.resize(t.columns.size());
    for (ArrowArray& c : node->children) node->child_ptrs.push_back(&c);
    *out = ArrowArray{
        .length = t.num_rows,
        .null_count = 0,
        .offset = 0,
        .n_buffers = 1,
        .n_children = int64_t(t.columns.size()),
        .buffers = node->buffers.data(),
        .children = node->child_ptrs.empty() ? nullptr : node->child_ptrs.data(),
        .dictionary = nullptr,
        .release = &release_array,
        .private_data = node,
    };
    // If a column export throws partway, release_array releases the children already filled; the
    // rest are still zeroed and have no release.
    try {
        for (size_t i = 0; i < t.columns.size(); ++i)
            export_column(keep, t.columns[i], &node->children[i]);
    } catch (...) {
        release_array(out);
        throw;
    }
}

// Out of memory becomes ENOMEM, with its text kept for get_last_error.
int stream_schema(ArrowArrayStream* s, ArrowSchema* out) {
    auto* st = static_cast<StreamState*>(s->private_data);
    try {
        export_schema(*st->table, out);
        return 0;
    } catch (const std::bad_alloc&) {
        st->error = "out of memory";
        return ENOMEM;
    }
}

int stream_next(ArrowArrayStream* s, ArrowArray* out) {
    auto* st = static_cast<StreamState*>(s->private_data);
    const Table& t = *st->table;
    // next runs from 0 to later.size(); after that every call reports the end by leaving release
    // null and returning 0.
    if (st->next > t.later.size()) {
        out->release = nullptr;  // the end of the stream
        return 0;
    }
    try {
        export_batch(st->table, st->next ? t.later[st->next - 1] : t, out);
    } catch (const std::bad_alloc&) {
        st->error = "out of memory";
        return ENOMEM;
    }
    // Advancing only after success means a call that failed can be retried for the same batch.
    ++st->next;
    return 0;
}

const char* stream_error(ArrowArrayStream* s) {
    auto* st = static_cast<StreamState*>(s->private_data);
    // The text lives in the state until the stream is released; null means no error was recorded.
    return st->error.empty() ? nullptr : st->error.c_str();
}

void release_stream(ArrowArrayStream* s) {
    if (!s || !s->release) return;
    // Deleting the state drops the stream's hold on the table, while arrays already exported keep
    // their own.
    delete static_cast<StreamState*>(s->private_data);
    s->release = nullptr;
}

}  // namespace

void export_schema(const Table& table, ArrowSchema* out) {
    // The top-level node is a struct with an empty name and one child per column.
    fill_schema(out, "+s", "", 0, table.columns.size());
    auto* node = static_cast<SchemaNode*>(out->private_data);
    try {
        for (size_t i = 0; i < table.columns.size(); ++i)
            export_column_schema(table.columns[i], &node->children[i]);
    } catch (...) {
        release_schema(out);  // children not yet filled are zero: no release callback
        throw;
    }
}

void export_array(std::shared_ptr<const Table> table, ArrowArray* out) {
    // Only the table's own rows are exported here; the later batches are reachable only through
    // export_stream.
    export_batch(table, *table, out);
}

void export_stream(std::shared_ptr<const Table> table, ArrowArrayStream* out) {
    // The state takes over the table pointer, and batches are exported one at a time as get_next
    // is called.
    auto* st = new StreamState{std::move(table), 0, {}};
    *out = ArrowArrayStream{
        .get_schema = &stream_schema,
        .get_next = &stream_next,
        .get_last_error = &stream_error,
        .release = &release_stream,
        .private_data = st,
    };
}

// ---- Requested schemas -------------------------------------------------------------------------

namespace {

// Only plain utf8 and large utf8 count here; views are not included.
bool is_string_format(std::string_view f) {
    return f == "u" || f == "U";
}

// Plain strings of a dictionary-encoded string column (int32 indices), with offsets of the width
// `format` names ("u": int32, "U": int64); none when "u" cannot hold the text.
std::optional<Column> decode_dictionary(const Column& c, std::string_view format) {
    // A first pass sums the bytes of the valid rows to size the data buffer, and a second copies
    // them. For example, indices [1, 0, 1] over dictionary ["ab", "xyz"] give data "xyzabxyz" and
    // offsets 0, 3, 5, 8; a null row adds no bytes, so its offset repeats.
    const Column& dict = *c.dictionary;
    const int32_t* idx = c.buffers[1]->as<int32_t>();
    const uint8_t* valid = c.buffers[0] ? c.buffers[0]->as<uint8_t>() : nullptr;
    auto dict_offset = [&](int64_t k) -> int64_t {
        return dict.format == "u" ? int64_t(dict.buffers[1]->as<int32_t>()[k])
                                  : dict.buffers[1]->as<int64_t>()[k];
    };
    const char* dict_data = dict.buffers[2]->as<char>();
    auto is_valid = [&](int64_t i) { return !valid || (valid[i >> 3] >> (i & 7)) & 1; };
    uint64_t total = 0;
    for (int64_t i = 0; i < c.length; ++i)
        if (is_valid(i)) total += uint64_t(dict_offset(idx[i] + 1) - dict_offset(idx[i]));
    bool wide = format == "U";
    // int32 offsets cannot reach a total above INT32_MAX, so the decode is refused.
    if (!wide && total > uint64_t(INT32_MAX)) return std::nullopt;
    // The buffer starts zeroed, so the first offset is already 0 and only offsets from i + 1 on
    // are written.
    auto offsets = Memory::zeroed(size_t(c.length + 1) * (wide ? 8 : 4));
    auto data = Memory::zeroed(total);
    char* out = data->as<char>();
    uint64_t at = 0;
    for (int64_t i = 0; i < c.length; ++i) {
        if (is_valid(i)) {
            int64_t b = dict_offset(idx[i]), e = dict_offset(idx[i] + 1);
            std::memcpy(out + at, dict_data + b, size_t(e - b));
            at += uint64_t(e - b);
        }
        if (wide)
            offsets->as<int64_t>()[i + 1] = int64_t(at);
        else
            offsets->as<int32_t>()[i + 1] = int32_t(at);
    }
    Column r{c.name, std::string(format), c.nullable, c.length, c.null_count, {}, nullptr};
    // The validity buffer is shared with the source column.
    r.buffers = {c.buffers[0], std::move(offsets), std::move(data)};
    return r;
}

}  // namespace

namespace {

// One batch in the requested shape (see conform).
std::expected<Table, std::string> conform_batch(const Table& table, const ArrowSchema& requested) {
    // The output has only the requested columns, in the requested order, each found by name as the
    // first column with that name.
    Table out;
    out.num_rows = table.num_rows;
    for (int64_t k = 0; k < requested.n_children; ++k) {
        const ArrowSchema& want = *requested.children[k];
        std::string_view name = want.name ? want.name : "";
        std::string_view format = want.format ? want.format : "";
        const Column* have = nullptr;
        for (const Column& c : table.columns)
            if (c.name == name) {
                have = &c;
                break;
            }
        if (!have)
            return std::unexpected("requested column '" + std::string(name) +
                                   "' is not in the table");
        auto refuse = [&](std::string why) {
            return std::unexpected("cannot provide column '" + std::string(name) + "' " + why);
        };
        // A non-nullable request is refused only for a column that holds nulls; a nullable request
        // is met either way.
        if (!(want.flags & ARROW_FLAG_NULLABLE) && have->null_count > 0)
            return refuse("as non-nullable: it holds nulls");
        std::string_view have_dict =
            have->dictionary ? std::string_view(have->dictionary->format) : std::string_view();
        // For a requested dictionary, both the index format and the value format must match
        // exactly; no conversion is done.
        if (want.dictionary) {
            std::string_view want_dict = want.dictionary->format ? want.dictionary->format : "";
            if (!have->dictionary || format != have->format || want_dict != have_dict)
                return refuse("as dictionary '" + std::string(format) + "' of '" +
                              std::string(want_dict) + "': it is " +
                              (have->dictionary ? "dictionary '" + have->format + "' of '" +
                                                      std::string(have_dict) + "'"
                                                : "'" + have->format + "'"));
            out.columns.push_back(*have);
        } else if (have->dictionary) {
            // Only string dictionaries can be decoded into plain strings.
            if (!is_string_format(format) || !is_string_format(have_dict))
                return refuse("as '" + std::string(format) + "': it is dictionary '" +
                              have->format + "' of '" + std::string(have_dict) + "'");
            auto plain = decode_dictionary(*have, format);
            if (!plain) return refuse("as 'u': its text exceeds 2 GiB, ask for 'U'");
            out.columns.push_back(std::move(*plain));
        } else if (format == have->format) {
            out.columns.push_back(*have);
        } else if (format == "U" && have->format == "u") {
            out.columns.push_back(widen_offsets(*have));
        } else {
            return refuse("as '" + std::string(format) + "': it is '" + have->format + "'");
        }
        // The name and the nullable flag are taken from the request.
        out.columns.back().name = std::string(name);
        out.columns.back().nullable = (want.flags & ARROW_FLAG_NULLABLE) != 0;
    }
    return out;
}

}  // namespace

std::expected<Table, std::string> conform(const Table& table, const ArrowSchema& requested) {
    // The top level must be a struct, so that its children name the columns.
    if (!requested.format || std::string_view(requested.format) != "+s")
        return std::unexpected("the requested schema must be a struct of columns, not format '" +
                               std::string(requested.format ? requested.format : "") + "'");
    auto out = conform_batch(table, requested);
    if (!out) return out;
    // Each later batch is conformed on its own, and the first one that fails ends the call with
    // its message.
    for (const Table& batch : table.later) {
        auto b = conform_batch(batch, requested);
        if (!b) return std::unexpected(std::move(b.error()));
        out->later.push_back(std::move(*b));
    }
    return out;
}

}  // namespace velora_arrow
