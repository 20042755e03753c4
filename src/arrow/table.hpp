#pragma once
// A table in Arrow's columnar layout, built natively from records in memory, and its export
// through the Arrow C data and C stream interfaces.
//
// A `Table` is immutable once built and is shared (std::shared_ptr) by everything exported from
// it: each exported array, schema or stream keeps the table alive through its own private data
// and lets go of it in its release callback, so data handed to another library stays valid for
// as long as that library holds it, whatever happens to the feed or document it came from, and
// is freed when the last holder releases it.
//
// Buffers start zero-filled and large ones come straight from the operating system as fresh
// pages: a page the builder never writes (an all-null column, a code column that is 0
// throughout) costs address space only, never memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/abi.hpp"

namespace velora_arrow {

// One zero-filled block of memory, 64-byte aligned, at least 64 bytes long (so that even an
// empty buffer has an address, as consumers expect).
class Memory {
  public:
    static std::shared_ptr<Memory> zeroed(size_t bytes);
    // `m` made at least `bytes` long, its contents kept and the new part zero-filled. A mapped
    // block grows by remapping its pages, never by copying them. Only for a block nothing else
    // points into yet.
    static void grow(std::shared_ptr<Memory>& m, size_t bytes);
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    void* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(data_);
    }

  private:
    Memory(void* data, size_t size, bool mapped) noexcept
        : data_(data), size_(size), mapped_(mapped) {}
    void* data_;
    size_t size_;
    bool mapped_;
};

using Buffer = std::shared_ptr<const Memory>;

// One column in Arrow's layout: the format string of the C data interface ("i" int32, "u" utf8,
// "tdD" date32, ...), its buffers in the order the format prescribes (a null validity buffer when
// no value is null), and for a dictionary-encoded column the dictionary (the column's buffers then
// hold the indices).
struct Column {
    std::string name;
    std::string format;
    bool nullable = false;
    int64_t length = 0;
    int64_t null_count = 0;
    std::vector<Buffer> buffers;
    std::shared_ptr<const Column> dictionary;
};

// A table is one batch of rows, or several in order, all of one schema: a file read on two threads
// straight into columns is two batches, each with dictionaries of its own.
struct Table {
    int64_t num_rows = 0;  // the rows of `columns`, this batch's
    std::vector<Column> columns;
    // The batches after this one, each a Table of the same schema with no `later` of its own.
    std::vector<Table> later;

    // Rows in all batches.
    int64_t total_rows() const noexcept;
    std::vector<std::string> column_names() const;
    // Bytes held by the buffers of the columns and their dictionaries, in all batches.
    size_t buffer_bytes() const;
};

// Appends `batch` to `table`'s batches (an empty one is dropped). Where the two formats of a string
// column or of a dictionary's values differ only in the width of their offsets (text past 2 GiB in
// one of them), the narrow one is widened, so that every batch keeps one schema.
void add_batch(Table& table, Table batch);

// The schema of `table` (a struct of its columns) into `out`, which the caller releases.
void export_schema(const Table& table, ArrowSchema* out);
// The table's first batch as one struct array into `out`, sharing `table`'s buffers.
void export_array(std::shared_ptr<const Table> table, ArrowArray* out);
// A stream of the table's batches, in order, into `out`.
void export_stream(std::shared_ptr<const Table> table, ArrowArrayStream* out);

// The table in the shape `requested` (a struct schema) asks for, sharing buffers where it can:
// a subset of the columns in any order, picked by name, each in its own format or, for a
// dictionary-encoded string column, as plain strings ("u" or "U"); a plain string column may also
// be asked for as "U". Anything else is refused with a message naming the column.
std::expected<Table, std::string> conform(const Table& table, const ArrowSchema& requested);

}  // namespace velora_arrow
