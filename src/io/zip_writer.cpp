#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <unordered_set>

#include "io/zip.hpp"
#include "io/zip_format.hpp"

namespace velora_io {

using namespace zip;

struct ZipWriter::Impl {
    struct Record {
        std::string name;
        uint32_t crc;
        uint64_t compressed_size, uncompressed_size, offset;
        uint16_t version, flags, time, date;
    };
    libdeflate_compressor* compressor = nullptr;
    std::string out;
    std::vector<Record> records;
    // Names of the entries added; looked up by view, without building a string.
    struct NameHash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    std::unordered_set<std::string, NameHash, std::equal_to<>> names;
    bool finished = false;

    Impl() {
        compressor = libdeflate_alloc_compressor(6);
        if (!compressor) throw std::bad_alloc();
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { libdeflate_free_compressor(compressor); }
};

namespace {
// The current UTC time as MS-DOS time and date fields (2-second resolution, years 1980-2107).
std::pair<uint16_t, uint16_t> dos_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) return {0, 1 << 5 | 1};
    if (year > 2107) return {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31};
    return {static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2),
            static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}
}  // namespace

ZipWriter::ZipWriter() : impl_(std::make_unique<Impl>()) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string_view content) {
    Impl& w = *impl_;
    if (w.finished) return invalid("entry added after the archive was finished");
    if (name.empty()) return invalid("empty entry name");
    if (name.size() > 0xFFFF) return unsupported("entry name longer than 65535 bytes");
    if (w.names.contains(name)) return invalid("duplicate entry name " + std::string(name));

    Impl::Record rec;
    rec.name = std::string(name);
    rec.uncompressed_size = content.size();
    rec.offset = w.out.size();
    std::tie(rec.time, rec.date) = dos_now();
    rec.flags = is_ascii(name) ? 0 : kFlagUtf8;

    const size_t bound = libdeflate_deflate_compress_bound(w.compressor, content.size());
    // Sizes that may not fit 32 bits go into a zip64 extra field; the only extra field written.
    const bool zip64 = content.size() >= 0xFFFFFFFF || bound >= 0xFFFFFFFF;
    rec.version = zip64 ? 45 : 20;
    const size_t header_size = kLocalHeaderSize + name.size() + (zip64 ? 20 : 0);

    // Compress straight into the archive buffer behind the room left for the local header.
    const size_t start = w.out.size();
    size_t compressed = 0;
    w.out.resize_and_overwrite(start + header_size + bound, [&](char* p, size_t) {
        compressed = libdeflate_deflate_compress(w.compressor, content.data(), content.size(),
                                                 p + start + header_size, bound);
        return start + header_size + compressed;
    });
    if (compressed == 0) {
        w.out.resize(start);
        return invalid("Deflate compression failed for entry " + rec.name);
    }
    rec.compressed_size = compressed;
    rec.crc = libdeflate_crc32(0, content.data(), content.size());

    std::string h;
    h.reserve(header_size);
    put32(h, kLocalSig);
    put16(h, rec.version);
    put16(h, rec.flags);
    put16(h, kMethodDeflate);
    put16(h, rec.time);
    put16(h, rec.date);
    put32(h, rec.crc);
    put32(h, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(rec.compressed_size));
    put32(h, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(rec.uncompressed_size));
    put16(h, static_cast<uint16_t>(name.size()));
    put16(h, zip64 ? 20 : 0);
    h.append(name);
    if (zip64) {
        put16(h, kZip64ExtraId);
        put16(h, 16);
        put64(h, rec.uncompressed_size);
        put64(h, rec.compressed_size);
    }
    std::memcpy(w.out.data() + start, h.data(), h.size());
    // The name is taken only once the entry is in the archive, so an add that fails leaves it
    // free; should either insertion throw, the archive is put back as it was.
    try {
        w.records.push_back(rec);
        try {
            w.names.insert(rec.name);
        } catch (...) {
            w.records.pop_back();
            throw;
        }
    } catch (...) {
        w.out.resize(start);
        throw;
    }
    return {};
}

std::expected<std::string, ZipError> ZipWriter::finish() {
    Impl& w = *impl_;
    if (w.finished) return invalid("archive already finished");
    w.finished = true;
    std::string& out = w.out;
    const uint64_t dir_offset = out.size();
    for (const Impl::Record& rec : w.records) {
        const bool big_usize = rec.uncompressed_size >= 0xFFFFFFFF;
        const bool big_csize = rec.compressed_size >= 0xFFFFFFFF;
        const bool big_offset = rec.offset >= 0xFFFFFFFF;
        const uint16_t extra = 8 * (big_usize + big_csize + big_offset);
        const uint16_t version = extra ? 45 : rec.version;
        put32(out, kCentralSig);
        put16(out, version);  // made by: MS-DOS attributes (none recorded)
        put16(out, version);
        put16(out, rec.flags);
        put16(out, kMethodDeflate);
        put16(out, rec.time);
        put16(out, rec.date);
        put32(out, rec.crc);
        put32(out, big_csize ? 0xFFFFFFFF : static_cast<uint32_t>(rec.compressed_size));
        put32(out, big_usize ? 0xFFFFFFFF : static_cast<uint32_t>(rec.uncompressed_size));
        put16(out, static_cast<uint16_t>(rec.name.size()));
        put16(out, extra ? extra + 4 : 0);
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, big_offset ? 0xFFFFFFFF : static_cast<uint32_t>(rec.offset));
        out.append(rec.name);
        if (extra) {
            put16(out, kZip64ExtraId);
            put16(out, extra);
            if (big_usize) put64(out, rec.uncompressed_size);
            if (big_csize) put64(out, rec.compressed_size);
            if (big_offset) put64(out, rec.offset);
        }
    }
    const uint64_t dir_size = out.size() - dir_offset;
    const uint64_t count = w.records.size();
    const bool zip64 = count >= 0xFFFF || dir_size >= 0xFFFFFFFF || dir_offset >= 0xFFFFFFFF;
    if (zip64) {
        const uint64_t record_offset = out.size();
        put32(out, kZip64EndSig);
        put64(out, kZip64EndSize - 12);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, dir_size);
        put64(out, dir_offset);
        put32(out, kZip64LocatorSig);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    put16(out, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    put32(out, static_cast<uint32_t>(std::min<uint64_t>(dir_size, 0xFFFFFFFF)));
    put32(out, static_cast<uint32_t>(std::min<uint64_t>(dir_offset, 0xFFFFFFFF)));
    put16(out, 0);
    return std::move(out);
}

}  // namespace velora_io
