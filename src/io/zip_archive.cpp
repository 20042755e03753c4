#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "io/file.hpp"
#include "io/zip.hpp"
#include "io/zip_decode.hpp"
#include "io/zip_format.hpp"

namespace velora_io {

namespace zip {
std::unexpected<ZipError> io_error(int errnum) {
    std::error_code ec(errnum, std::generic_category());
    return std::unexpected(
        ZipError{ZipError::Kind::Io, ec.message() + " (os error " + std::to_string(errnum) + ")"});
}
}  // namespace zip

using namespace zip;

namespace {

// Grows `s` to `n` bytes without zero-filling the new part; the caller overwrites it. For large
// sizes the allocator maps fresh pages, so bytes never written cost no memory.
// (The size handed to the operation is not used: libstdc++ 12 passes the capacity there.)
void grow_uninitialized(std::string& s, size_t n) {
    s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

// --- Entry names ---------------------------------------------------------------------------

constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool is_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            uint8_t d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Names flagged as UTF-8 are kept as they are. Unflagged names are CP437 by the format's rules,
// but many tools store UTF-8 without setting the flag; a name that is valid UTF-8 is taken as such
// (an accented name in CP437 is almost never valid UTF-8), anything else is decoded from CP437.
std::string decode_name(std::string_view raw, uint16_t flags) {
    if ((flags & kFlagUtf8) || is_ascii(raw) || is_utf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (char ch : raw) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out.push_back(ch);
            continue;
        }
        uint16_t cp = kCp437High[c - 0x80];
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
        } else {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

// --- Archive bytes ---------------------------------------------------------------------------

// The archive's bytes: a caller's memory, or a file read on demand.
struct Source {
    std::span<const uint8_t> memory;
    int fd = -1;
    uint64_t size = 0;

    // Bytes [offset, offset + n), which the caller has checked lie inside the archive. From
    // memory this is a view; from a file the bytes are read into `buffer`.
    std::expected<std::span<const uint8_t>, ZipError> bytes(uint64_t offset, uint64_t n,
                                                            std::string& buffer) const {
        // Every caller has already bounded the range by the archive's recorded structure; this
        // check only keeps a fault there from ever reading outside the source.
        if (offset > size || n > size - offset) return invalid("read past the end of the archive");
        if (fd < 0) return memory.subspan(offset, n);
        if (n > buffer.max_size()) return invalid("entry too large");
        grow_uninitialized(buffer, n);
        uint64_t done = 0;
        while (done < n) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30));
            ssize_t got =
                ::pread(fd, buffer.data() + done, want, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return io_error(errno);
            }
            if (got == 0) return invalid("archive file shrank while being read");
            done += static_cast<uint64_t>(got);
        }
        return std::span(reinterpret_cast<const uint8_t*>(buffer.data()), n);
    }
};

// Input of an entry read in pieces from a file: large enough that the system calls cost little,
// small enough to stay in the cache.
constexpr size_t kInputPiece = size_t(256) << 10;

}  // namespace

// --- ZipError, ZipEntryData ------------------------------------------------------------------

std::string ZipError::display() const {
    switch (kind) {
        case Kind::Invalid:
            return "invalid Zip archive: " + message;
        case Kind::Unsupported:
            return "unsupported Zip archive: " + message;
        case Kind::Io:
            return "i/o error: " + message;
        case Kind::NotZip:
            return "not a ZIP archive";
    }
    return message;
}

namespace {
bool points_into(std::string_view view, const std::string& s) {
    return !view.empty() && std::less_equal<>{}(s.data(), view.data()) &&
           std::less_equal<>{}(view.data() + view.size(), s.data() + s.size());
}
}  // namespace

ZipEntryData::ZipEntryData(const ZipEntryData& other) : owned(other.owned), view(other.view) {
    if (points_into(other.view, other.owned))
        view = std::string_view(owned).substr(other.view.data() - other.owned.data(),
                                              other.view.size());
}

ZipEntryData::ZipEntryData(ZipEntryData&& other) noexcept {
    bool inside = points_into(other.view, other.owned);
    size_t offset = inside ? other.view.data() - other.owned.data() : 0;
    owned = std::move(other.owned);
    view = inside ? std::string_view(owned).substr(offset, other.view.size()) : other.view;
    other.view = {};
}

ZipEntryData& ZipEntryData::operator=(const ZipEntryData& other) {
    if (this != &other) *this = ZipEntryData(other);
    return *this;
}

ZipEntryData& ZipEntryData::operator=(ZipEntryData&& other) noexcept {
    if (this != &other) {
        bool inside = points_into(other.view, other.owned);
        size_t offset = inside ? other.view.data() - other.owned.data() : 0;
        owned = std::move(other.owned);
        view = inside ? std::string_view(owned).substr(offset, other.view.size()) : other.view;
        other.view = {};
    }
    return *this;
}

// --- ZipArchive ------------------------------------------------------------------------------

struct ZipArchive::Impl {
    Source source;
    std::vector<Entry> entries;
    // Names point into `entries`, which is never changed after the index is built.
    std::unordered_map<std::string_view, size_t> by_name;
    // For each entry, the recorded offset where the next entry's local header (or the central
    // directory) begins: the entry's header and data must end there, so entries cannot overlap.
    std::vector<uint64_t> space_end;
    // Bytes in front of the archive (a self-extracting stub, say): recorded offsets are relative
    // to the archive's start, this turns them into positions in the source.
    uint64_t shift = 0;
    // Recorded offset of the central directory.
    uint64_t directory_offset = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (source.fd >= 0) ::close(source.fd);
    }

    std::expected<void, ZipError> load();
    std::expected<void, ZipError> parse_directory(std::span<const uint8_t> dir);
    // Checks that the entry can be read (not encrypted, a known method) and that its local
    // header and data lie in its own space; returns the recorded offset of its data.
    std::expected<uint64_t, ZipError> locate(const Entry& entry) const;
};

std::expected<void, ZipError> ZipArchive::Impl::load() {
    const uint64_t size = source.size;
    // Whether the bytes start as an archive does (a local header, or the end record of an empty
    // archive, or a split archive's marker): without an end record either, they are no archive
    // at all rather than a damaged one.
    auto zip_start = [&]() -> std::expected<bool, ZipError> {
        if (size < 4) return false;
        std::string buf;
        auto head = source.bytes(0, 4, buf);
        if (!head) return std::unexpected(head.error());
        const uint32_t sig = get32(head->data());
        return sig == 0x04034b50 || sig == 0x06054b50 || sig == 0x08074b50;
    };
    auto not_zip = [] { return std::unexpected(ZipError{ZipError::Kind::NotZip, {}}); };
    if (size > 0 && size < kEndSize) {
        auto starts = zip_start();
        if (!starts) return std::unexpected(starts.error());
        if (!*starts) return not_zip();
    }
    if (size < kEndSize)
        return invalid(size == 0
                           ? "empty archive (zero bytes)"
                           : "too short to be a Zip archive (" + std::to_string(size) + " bytes)");

    // The end record sits at the end, followed only by its comment of up to 64 KiB. Scanning
    // backwards, a record whose comment reaches exactly to the end wins (a signature inside the
    // comment would not line up); failing that, the last one that fits (trailing garbage).
    std::string tail_buf;
    const uint64_t tail_len = std::min<uint64_t>(size, kEndSize + kMaxCommentSize);
    const uint64_t tail_off = size - tail_len;
    auto tail = source.bytes(tail_off, tail_len, tail_buf);
    if (!tail) return std::unexpected(tail.error());
    const uint8_t* t = tail->data();
    std::optional<uint64_t> found, fallback;
    for (uint64_t pos = tail_len - kEndSize + 1; pos-- > 0;) {
        if (get32(t + pos) != kEndSig) continue;
        uint64_t end = pos + kEndSize + get16(t + pos + 20);
        if (end == tail_len) {
            found = pos;
            break;
        }
        if (end < tail_len && !fallback) fallback = pos;
    }
    if (!found) found = fallback;
    if (!found) {
        auto starts = zip_start();
        if (!starts) return std::unexpected(starts.error());
        if (!*starts) return not_zip();
        return invalid("end of central directory record not found");
    }
    const uint8_t* e = t + *found;
    const uint64_t end_pos = tail_off + *found;

    uint64_t disk = get16(e + 4), dir_disk = get16(e + 6);
    uint64_t entries_on_disk = get16(e + 8), total_entries = get16(e + 10);
    uint64_t dir_size = get32(e + 12), dir_offset = get32(e + 16);
    uint64_t dir_end = end_pos;

    std::string buf;
    if (end_pos >= kZip64LocatorSize) {
        const uint64_t loc_pos = end_pos - kZip64LocatorSize;
        auto loc = source.bytes(loc_pos, kZip64LocatorSize, buf);
        if (!loc) return std::unexpected(loc.error());
        if (get32(loc->data()) == kZip64LocatorSig) {
            if (get32(loc->data() + 16) > 1) return unsupported("archive split over several disks");
            const uint64_t declared = get64(loc->data() + 8);
            // The record is where the locator says, or, if data was put in front of the archive,
            // right before the locator.
            std::optional<uint64_t> rec_pos;
            const uint8_t* z = nullptr;
            for (uint64_t candidate :
                 {declared, loc_pos - std::min(loc_pos, uint64_t{kZip64EndSize})}) {
                if (candidate > loc_pos || loc_pos - candidate < kZip64EndSize) continue;
                auto rec = source.bytes(candidate, kZip64EndSize, buf);
                if (!rec) return std::unexpected(rec.error());
                if (get32(rec->data()) == kZip64EndSig) {
                    rec_pos = candidate;
                    z = rec->data();
                    break;
                }
            }
            if (!rec_pos) return invalid("zip64 end of central directory record not found");
            disk = get32(z + 16);
            dir_disk = get32(z + 20);
            entries_on_disk = get64(z + 24);
            total_entries = get64(z + 32);
            dir_size = get64(z + 40);
            dir_offset = get64(z + 48);
            dir_end = *rec_pos;
        }
    }
    if (disk != 0 || dir_disk != 0 || entries_on_disk != total_entries)
        return unsupported("archive split over several disks");
    if (dir_size > dir_end) return invalid("central directory larger than the archive");
    if (dir_offset > dir_end - dir_size) return invalid("central directory offset past its end");
    shift = dir_end - dir_size - dir_offset;
    directory_offset = dir_offset;

    auto dir = source.bytes(dir_end - dir_size, dir_size, buf);
    if (!dir) return std::unexpected(dir.error());
    if (auto ok = parse_directory(*dir); !ok) return ok;
    // Archives written without zip64 by some tools record the count modulo 65536.
    if (entries.size() % 65536 != total_entries % 65536)
        return invalid("central directory holds " + std::to_string(entries.size()) +
                       " entries, the end record says " + std::to_string(total_entries));

    // The last of several entries with the same name wins, as when an archive is appended to.
    by_name.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) by_name[entries[i].name] = i;

    // An entry's space ends at the next local header or at the central directory, whichever
    // comes first. Offsets at or past the directory are no boundary (such an entry is refused when
    // read), so a forged offset cannot widen the space of the entry before it past the directory.
    std::vector<uint64_t> starts;
    starts.reserve(entries.size());
    for (const Entry& entry : entries)
        if (entry.local_header_offset < directory_offset)
            starts.push_back(entry.local_header_offset);
    std::sort(starts.begin(), starts.end());
    space_end.reserve(entries.size());
    for (const Entry& entry : entries) {
        auto next = std::upper_bound(starts.begin(), starts.end(), entry.local_header_offset);
        space_end.push_back(next == starts.end() ? directory_offset : *next);
    }
    return {};
}

std::expected<void, ZipError> ZipArchive::Impl::parse_directory(std::span<const uint8_t> dir) {
    entries.reserve(dir.size() / kCentralHeaderSize);
    size_t pos = 0;
    while (pos < dir.size()) {
        if (dir.size() - pos < kCentralHeaderSize) return invalid("truncated central directory");
        const uint8_t* h = dir.data() + pos;
        if (get32(h) != kCentralSig) return invalid("bad central directory record signature");
        const size_t name_len = get16(h + 28), extra_len = get16(h + 30),
                     comment_len = get16(h + 32);
        if (dir.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len)
            return invalid("truncated central directory");
        Entry entry;
        entry.flags = get16(h + 8);
        entry.method = get16(h + 10);
        entry.crc32 = get32(h + 16);
        entry.compressed_size = get32(h + 20);
        entry.uncompressed_size = get32(h + 24);
        uint32_t start_disk = get16(h + 34);
        entry.local_header_offset = get32(h + 42);
        const uint8_t* name = h + kCentralHeaderSize;
        entry.name = decode_name({reinterpret_cast<const char*>(name), name_len}, entry.flags);

        // Sizes and offsets too large for their fields are 0xFFFFFFFF here and stored, in this
        // order, in the zip64 extra field.
        const bool need_usize = entry.uncompressed_size == 0xFFFFFFFF;
        const bool need_csize = entry.compressed_size == 0xFFFFFFFF;
        const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
        const bool need_disk = start_disk == 0xFFFF;
        if (need_usize || need_csize || need_offset || need_disk) {
            const uint8_t* x = name + name_len;
            const uint8_t* x_end = x + extra_len;
            bool seen = false;
            while (x_end - x >= 4) {
                const uint16_t id = get16(x), len = get16(x + 2);
                if (x_end - x - 4 < len) break;
                if (id == kZip64ExtraId) {
                    const uint8_t* f = x + 4;
                    const uint8_t* f_end = f + len;
                    auto take = [&](bool needed, uint64_t& field) {
                        if (!needed) return true;
                        if (f_end - f < 8) return false;
                        field = get64(f);
                        f += 8;
                        return true;
                    };
                    uint64_t disk64 = start_disk;
                    bool ok = take(need_usize, entry.uncompressed_size) &&
                              take(need_csize, entry.compressed_size) &&
                              take(need_offset, entry.local_header_offset);
                    if (ok && need_disk) {
                        if (f_end - f < 4)
                            ok = false;
                        else
                            disk64 = get32(f);
                    }
                    if (!ok) return invalid("short zip64 extra field in entry " + entry.name);
                    start_disk = static_cast<uint32_t>(disk64);
                    seen = true;
                    break;
                }
                x += 4 + len;
            }
            if (!seen && (need_usize || need_csize || need_offset))
                return invalid("missing zip64 extra field in entry " + entry.name);
        }
        if (start_disk != 0 && start_disk != 0xFFFF)
            return unsupported("archive split over several disks");
        entries.push_back(std::move(entry));
        pos += kCentralHeaderSize + name_len + extra_len + comment_len;
    }
    return {};
}

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipError> ZipArchive::open_memory(std::span<const uint8_t> data) {
    auto impl = std::make_unique<Impl>();
    impl->source.memory = data;
    impl->source.size = data.size();
    if (auto ok = impl->load(); !ok) return std::unexpected(ok.error());
    return ZipArchive(std::move(impl));
}

std::expected<ZipArchive, ZipError> ZipArchive::open_file(const std::string& path) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(ZipError{ZipError::Kind::Io, file.error().payload()});
    return open_file(std::move(*file));
}

std::expected<ZipArchive, ZipError> ZipArchive::open_file(OpenFile file) {
    auto impl = std::make_unique<Impl>();
    impl->source.size = file.size();
    impl->source.fd = file.release();
    if (auto ok = impl->load(); !ok) return std::unexpected(ok.error());
    return ZipArchive(std::move(impl));
}

const std::vector<ZipArchive::Entry>& ZipArchive::entries() const noexcept {
    return impl_->entries;
}

const ZipArchive::Entry* ZipArchive::find(std::string_view name) const noexcept {
    auto it = impl_->by_name.find(name);
    return it == impl_->by_name.end() ? nullptr : &impl_->entries[it->second];
}

std::expected<uint64_t, ZipError> ZipArchive::Impl::locate(const Entry& entry) const {
    const std::string& name = entry.name;
    if (entry.encrypted()) return unsupported("encrypted entry " + name);
    switch (entry.method) {
        case kMethodStored:
        case kMethodDeflate:
        case kMethodBzip2:
        case kMethodLzma:
        case kMethodZstd:
        case kMethodXz:
            break;
        default:
            return unsupported("compression method " + std::to_string(entry.method) +
                               " not supported (entry " + name + ")");
    }

    // The header and data must fit between the entry's offset and the next entry's header (or
    // the central directory). An entry not of this archive gets the whole space before the
    // directory, which still keeps every read inside the archive.
    uint64_t end = directory_offset;
    if (!entries.empty() && &entry >= entries.data() && &entry < entries.data() + entries.size())
        end = space_end[size_t(&entry - entries.data())];
    const uint64_t offset = entry.local_header_offset;
    if (offset >= directory_offset || offset > end || end - offset < kLocalHeaderSize)
        return invalid("bad local header offset of entry " + name);
    std::string buf;
    auto header = source.bytes(shift + offset, kLocalHeaderSize, buf);
    if (!header) return std::unexpected(header.error());
    if (get32(header->data()) != kLocalSig) return invalid("missing local header of entry " + name);
    // The local name and extra field may differ in length from the central directory's.
    const uint64_t data_offset =
        offset + kLocalHeaderSize + get16(header->data() + 26) + get16(header->data() + 28);
    if (data_offset > end || end - data_offset < entry.compressed_size)
        return invalid("entry " + name + " overlaps the next entry or the central directory");
    if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size)
        return invalid("size mismatch in stored entry " + name);
    // A Deflate stream cannot expand beyond a fixed ratio: a larger declared size is a lie that
    // shows before anything is decoded.
    if (entry.method == kMethodDeflate && entry.uncompressed_size > kDeflateSlack &&
        (entry.uncompressed_size - kDeflateSlack) / kMaxDeflateRatio > entry.compressed_size)
        return invalid("entry " + name + " declares " + std::to_string(entry.uncompressed_size) +
                       " bytes, more than its " + std::to_string(entry.compressed_size) +
                       " compressed bytes can hold");
    return data_offset;
}

bool ZipArchive::in_place(const Entry& entry) const noexcept {
    return impl_->source.fd < 0 && entry.method == kMethodStored && !entry.encrypted();
}

// --- Reading entries -------------------------------------------------------------------------

struct ZipEntryReader::State {
    const Source* source = nullptr;
    std::string name;
    uint64_t position = 0;           // position in the source of the compressed bytes not yet read
    uint64_t left = 0;               // compressed bytes not yet read from the source
    std::string buffer;              // input read from a file
    std::span<const uint8_t> input;  // input read and not yet consumed by the decoder
    std::unique_ptr<Decoder> decoder;
    uint64_t declared = 0;
    uint64_t compressed = 0;
    uint64_t produced = 0;
    uint32_t crc = 0;
    uint32_t expected_crc = 0;
    bool ended = false;  // the decoder's stream is complete
    bool done = false;   // sizes and CRC checked
    bool failed = false;

    std::expected<size_t, ZipError> read(char* out, size_t n);
};

std::expected<size_t, ZipError> ZipEntryReader::State::read(char* out, size_t n) {
    if (failed) return invalid("entry " + name + " read after a failure");
    if (done || n == 0) return 0;
    while (!ended) {
        if (input.empty() && left > 0) {
            // From memory the whole rest is one view; from a file, one piece at a time.
            uint64_t take = source->fd < 0 ? left : std::min<uint64_t>(left, kInputPiece);
            auto got = source->bytes(position, take, buffer);
            if (!got) return std::unexpected(got.error());
            input = *got;
            position += take;
            left -= take;
        }
        const bool last = left == 0;
        // Room for one byte more than the entry declares: that byte shows an entry producing
        // more than it declares, so nothing beyond the declared size is ever handed out.
        const uint64_t allowed = declared - produced;  // produced never exceeds declared here
        const size_t room = allowed >= n ? n : size_t(allowed) + 1;
        auto step = decoder->run(input, last, std::span(out, room));
        if (!step) return std::unexpected(std::move(step.error()));
        input = input.subspan(step->consumed);
        produced += step->produced;
        if (produced > declared)
            return invalid("entry " + name + " holds more data than its recorded size");
        crc = uint32_t(libdeflate_crc32(crc, out, step->produced));
        if (step->end) {
            ended = true;
        } else if (step->consumed == 0 && step->produced == 0) {
            // No progress: with all input given the stream is cut short; with input left the
            // decoder cannot use it.
            return last && input.empty() ? decoder->truncated() : decoder->corrupt();
        }
        if (step->produced) return step->produced;
    }
    if (produced < declared)
        return invalid("entry " + name + " holds less data than its recorded size");
    if (crc != expected_crc) return invalid("CRC-32 mismatch in entry " + name);
    done = true;
    return 0;
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) noexcept : s_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<size_t, ZipError> ZipEntryReader::read(char* out, size_t n) {
    auto r = s_->read(out, n);
    if (!r) s_->failed = true;
    return r;
}

uint64_t ZipEntryReader::size_hint() const noexcept {
    // Real text rarely compresses better than Deflate's limit; a larger declared size is not
    // believed for reserving, whatever the method.
    const uint64_t plausible = s_->compressed > (UINT64_MAX - kDeflateSlack) / kMaxDeflateRatio
                                   ? UINT64_MAX
                                   : s_->compressed * kMaxDeflateRatio + kDeflateSlack;
    return std::min(s_->declared, plausible);
}

velora_core::ParseResult<size_t> ZipEntrySource::read(char* out, size_t n) {
    auto r = reader_.read(out, n);
    if (!r) return std::unexpected(velora_core::ParseError::zip(r.error().display()));
    return *r;
}

std::expected<ZipEntryReader, ZipError> ZipArchive::open_entry(const Entry& entry) const {
    const Impl& a = *impl_;
    auto data_offset = a.locate(entry);
    if (!data_offset) return std::unexpected(std::move(data_offset.error()));
    auto decoder = make_decoder(entry.method, entry.flags, entry.name, entry.uncompressed_size);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    auto s = std::make_unique<ZipEntryReader::State>();
    s->source = &a.source;
    s->name = entry.name;
    s->position = a.shift + *data_offset;
    s->left = entry.compressed_size;
    s->decoder = std::move(*decoder);
    s->declared = entry.uncompressed_size;
    s->compressed = entry.compressed_size;
    s->expected_crc = entry.crc32;
    return ZipEntryReader(std::move(s));
}

std::expected<ZipEntryData, ZipError> ZipArchive::read(const Entry& entry) const {
    const Impl& a = *impl_;
    ZipEntryData data;
    if (in_place(entry)) {
        auto data_offset = a.locate(entry);
        if (!data_offset) return std::unexpected(std::move(data_offset.error()));
        std::string unused;
        auto bytes = a.source.bytes(a.shift + *data_offset, entry.compressed_size, unused);
        if (!bytes) return std::unexpected(bytes.error());
        data.view = {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
        if (libdeflate_crc32(0, data.view.data(), data.view.size()) != entry.crc32)
            return invalid("CRC-32 mismatch in entry " + entry.name);
        return data;
    }
    auto reader = open_entry(entry);
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (entry.uncompressed_size > data.owned.max_size())
        return unsupported("entry " + entry.name + " too large");
    // The buffer grows with what the entry really produces, from what its compressed bytes
    // suggest, and never past one byte more than it declares.
    std::string& out = data.owned;
    size_t produced = 0;
    grow_uninitialized(
        out, size_t(std::min<uint64_t>(std::max<uint64_t>(64 << 10, entry.compressed_size * 4),
                                       entry.uncompressed_size + 1)));
    for (;;) {
        if (produced == out.size()) grow_uninitialized(out, std::max<size_t>(out.size() * 2, 1));
        auto got = reader->read(out.data() + produced, out.size() - produced);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        produced += *got;
    }
    out.resize(produced);
    data.view = out;
    return data;
}

}  // namespace velora_io
