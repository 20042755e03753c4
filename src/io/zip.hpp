#pragma once
// ZIP archives: reading from a file or from memory, and writing Deflate archives in memory.
//
// Every entry read is checked against its CRC-32 and its recorded sizes: corrupt data is an error,
// never wrong content. Entries are decompressed in pieces (`ZipEntryReader`), so the memory used
// is that of one piece whatever an entry holds or claims: a header that lies about sizes or a zip
// bomb cannot exhaust memory, and fails as soon as its consumer finds it faulty.
//
// The code is split by job: zip_archive.cpp reads the directory and runs entry reads,
// zip_decode.cpp holds the decoders of each compression method, zip_writer.cpp writes archives,
// and zip_format.hpp the byte layout they share.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file.hpp"

namespace velora_io {

struct ZipError {
    // NotZip: bytes that are no ZIP archive at all (no end record, nor a ZIP signature at the
    // start), an XML file say, as opposed to a damaged archive.
    enum class Kind : uint8_t { Invalid, Unsupported, Io, NotZip };
    Kind kind;
    std::string message;
    // "invalid Zip archive: {}", "unsupported Zip archive: {}", "i/o error: {}" or "not a ZIP
    // archive".
    std::string display() const;
};

// The decompressed content of one entry. For a Stored entry of an archive held in memory the view
// points into that memory and nothing is copied; otherwise it points into `owned`.
struct ZipEntryData {
    std::string owned;
    std::string_view view;

    ZipEntryData() = default;
    // Copies and moves keep `view` pointing into their own `owned` when it pointed into the
    // source's (a short `owned` lives inside the string object itself and moves with it).
    ZipEntryData(const ZipEntryData& other);
    ZipEntryData(ZipEntryData&& other) noexcept;
    ZipEntryData& operator=(const ZipEntryData& other);
    ZipEntryData& operator=(ZipEntryData&& other) noexcept;
};

// The content of one entry, decompressed piece by piece.
class ZipEntryReader {
  public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Fills `out` with up to `n` bytes of content and returns how many; 0 only at the end, once
    // the entry's size and CRC-32 have been checked. After an error the reader is spent.
    std::expected<size_t, ZipError> read(char* out, size_t n);
    // The entry's recorded size, believed only as far as its compressed bytes could plausibly
    // expand: meant for reserving memory, never for trusting.
    uint64_t size_hint() const noexcept;

    struct State;
    explicit ZipEntryReader(std::unique_ptr<State> state) noexcept;

  private:
    std::unique_ptr<State> s_;
};

// A ZIP entry as the byte source of a text read in pieces; its faults are Zip parse errors.
class ZipEntrySource final : public ByteSource {
  public:
    explicit ZipEntrySource(ZipEntryReader reader) noexcept : reader_(std::move(reader)) {}
    velora_core::ParseResult<size_t> read(char* out, size_t n) override;
    uint64_t size_hint() const noexcept override { return reader_.size_hint(); }

  private:
    ZipEntryReader reader_;
};

class ZipArchive {
  public:
    struct Entry {
        std::string name;
        uint16_t method = 0;
        uint16_t flags = 0;
        uint32_t crc32 = 0;
        uint64_t compressed_size = 0;
        uint64_t uncompressed_size = 0;
        uint64_t local_header_offset = 0;
        bool encrypted() const noexcept { return flags & 1; }
    };

    // Reads the central directory of an archive held in memory. The memory must outlive the
    // archive.
    static std::expected<ZipArchive, ZipError> open_memory(std::span<const uint8_t> data);
    // Opens an archive file; its entries are read from the file on demand, not loaded whole.
    // Anything but a regular file is refused (an Io error).
    static std::expected<ZipArchive, ZipError> open_file(const std::string& path);
    // The same for a file the caller has opened already; the archive takes it over.
    static std::expected<ZipArchive, ZipError> open_file(OpenFile file);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    const std::vector<Entry>& entries() const noexcept;
    // The entry with exactly this name (case-sensitive, folders included in the name), or null.
    const Entry* find(std::string_view name) const noexcept;
    // Decompresses one whole entry and checks its CRC-32 and sizes. Encrypted entries and unknown
    // methods give an Unsupported error. Reads Stored, Deflate, BZIP2, LZMA, Zstandard and XZ
    // entries; several reads may run at once on one archive.
    std::expected<ZipEntryData, ZipError> read(const Entry& entry) const;
    // Opens one entry to be decompressed in pieces, with the same checks as `read` (the CRC-32
    // and the sizes are checked when the last piece has been read). The archive must outlive
    // the reader.
    std::expected<ZipEntryReader, ZipError> open_entry(const Entry& entry) const;
    // True when `read` of this entry gives a view into the archive's memory (a Stored entry of
    // an archive held in memory): nothing is decompressed or copied.
    bool in_place(const Entry& entry) const noexcept;

    struct Impl;

  private:
    explicit ZipArchive(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

// How hard the writer compresses. Small: libdeflate level 6, the default. Fast: ISA-L level 3,
// about three times faster, with archives of GTFS text some 10-30 % larger.
enum class ZipLevel : uint8_t { Small, Fast };

// Builds an archive in memory: Deflate entries, the current UTC time, no extra fields. An archive
// past 4 GiB or 65535 entries gets the zip64 end records, and an entry whose sizes or offset do
// not fit 32 bits a zip64 extra field, the only extra field ever written.
//
// An entry is compressed in independent pieces of a few megabytes, on as many threads as there
// are cores: each piece but the last ends in a full flush (byte-aligned, no back-references into
// it), so their concatenation is one ordinary Deflate stream, and the entry's CRC-32 is combined
// from those of the pieces. Pieces are appended to the archive in order as they are done, so
// besides the archive only the pieces in flight are held.
class ZipWriter {
  public:
    explicit ZipWriter(ZipLevel level = ZipLevel::Small);
    ZipWriter(ZipWriter&&) noexcept;
    ~ZipWriter();
    std::expected<void, ZipError> add(std::string_view name, std::string_view content);
    // Adds an entry whose content is made in `count` consecutive parts: `part(i, scratch)` returns
    // the bytes of part i, a view either of memory that outlives the call or of `scratch`, which
    // it may fill (and should clear first). The parts are made on several threads at once, each
    // call with its own scratch, so `part` must be safe to run concurrently for different i; it
    // must not touch the Python interpreter. An exception it throws is rethrown here once every
    // thread has stopped, and leaves the archive as it was.
    using PartFn = std::function<std::string_view(size_t, std::string&)>;
    std::expected<void, ZipError> add_parts(std::string_view name, size_t count,
                                            const PartFn& part);
    // Appends the central directory and returns the archive bytes; the writer is spent afterwards.
    std::expected<std::string, ZipError> finish();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velora_io
