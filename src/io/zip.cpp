#include "io/zip.hpp"

#include "io/file.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace velora_io {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxCommentSize = 65535;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;

constexpr uint16_t kFlagUtf8 = 1u << 11;

// Deflate cannot expand better than 1032:1 (a 258-byte match coded in two one-bit codes); the
// constant covers block headers of tiny streams.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

// An XZ entry may ask for a dictionary larger than its content (the encoder does not know the
// size in advance); allow what the standard presets use on top of the declared size.
constexpr uint64_t kXzMemoryAllowance = 128ull << 20;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

std::unexpected<ZipError> invalid(std::string message) {
    return std::unexpected(ZipError{ZipError::Kind::Invalid, std::move(message)});
}
std::unexpected<ZipError> unsupported(std::string message) {
    return std::unexpected(ZipError{ZipError::Kind::Unsupported, std::move(message)});
}
std::unexpected<ZipError> io_error(int errnum) {
    std::error_code ec(errnum, std::generic_category());
    return std::unexpected(
        ZipError{ZipError::Kind::Io, ec.message() + " (os error " + std::to_string(errnum) + ")"});
}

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

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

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

// --- Streaming decompression --------------------------------------------------------------

// Output of a streaming decoder. It grows geometrically as data is produced and never beyond one
// byte more than the entry's declared size: that one byte detects an entry producing more than it
// declares, so memory stays bounded by min(declared size, real output) whatever the header says.
class Output {
  public:
    Output(uint64_t declared, uint64_t compressed) : limit_(declared + 1) {
        grow_uninitialized(buf_, static_cast<size_t>(std::min<uint64_t>(
                                     limit_, std::max<uint64_t>(64 << 10, compressed * 4))));
    }
    // Free space to write into; empty once the entry has produced more than it declares.
    std::span<char> space() {
        if (produced_ == buf_.size() && buf_.size() < limit_) {
            grow_uninitialized(buf_,
                               static_cast<size_t>(std::min<uint64_t>(limit_, buf_.size() * 2)));
        }
        return {buf_.data() + produced_, buf_.size() - produced_};
    }
    void advance(size_t n) { produced_ += n; }
    uint64_t produced() const { return produced_; }
    std::string take() {
        buf_.resize(produced_);
        return std::move(buf_);
    }

  private:
    std::string buf_;
    size_t produced_ = 0;
    uint64_t limit_;
};

struct Reading {
    const std::string& name;
    std::span<const uint8_t> input;
    uint64_t declared;

    std::unexpected<ZipError> too_much() const {
        return invalid("entry " + name + " holds more data than its recorded size");
    }
    std::unexpected<ZipError> truncated(const char* method) const {
        return invalid("truncated " + std::string(method) + " data in entry " + name);
    }
    std::unexpected<ZipError> corrupt(const char* method) const {
        return invalid("corrupt " + std::string(method) + " data in entry " + name);
    }
};

std::expected<std::string, ZipError> inflate(const Reading& r) {
    // libdeflate decodes in one call into a buffer of the final size. The declared size is only
    // believed up to what the compressed bytes could possibly expand to, and the buffer is never
    // zero-filled, so pages past what the stream really writes are never touched.
    if (r.declared > kDeflateSlack &&
        (r.declared - kDeflateSlack) / kMaxDeflateRatio > r.input.size())
        return invalid("entry " + r.name + " declares " + std::to_string(r.declared) +
                       " bytes, more than its " + std::to_string(r.input.size()) +
                       " compressed bytes can hold");
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) throw std::bad_alloc();
    std::string out;
    libdeflate_result result = LIBDEFLATE_SUCCESS;
    const size_t size = static_cast<size_t>(r.declared);
    out.resize_and_overwrite(size, [&](char* p, size_t) {
        size_t actual = 0;
        result = libdeflate_deflate_decompress(d, r.input.data(), r.input.size(), p, size, &actual);
        return result == LIBDEFLATE_SUCCESS ? actual : 0;
    });
    libdeflate_free_decompressor(d);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return r.too_much();
    if (result != LIBDEFLATE_SUCCESS) return r.corrupt("Deflate");
    return out;
}

std::expected<std::string, ZipError> bunzip(const Reading& r) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::bad_alloc();
    struct End {
        bz_stream* s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&s};
    Output out(r.declared, r.input.size());
    const uint8_t* in = r.input.data();
    uint64_t left = r.input.size();
    for (;;) {
        if (s.avail_in == 0 && left > 0) {
            s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
            s.avail_in = static_cast<unsigned>(std::min<uint64_t>(left, UINT_MAX));
            in += s.avail_in;
            left -= s.avail_in;
        }
        std::span<char> space = out.space();
        if (space.empty()) return r.too_much();
        unsigned room = static_cast<unsigned>(std::min<size_t>(space.size(), UINT_MAX));
        s.next_out = space.data();
        s.avail_out = room;
        int rc = BZ2_bzDecompress(&s);
        out.advance(room - s.avail_out);
        if (rc == BZ_STREAM_END) break;
        if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
        if (rc != BZ_OK) return r.corrupt("BZIP2");
        // Room was left but the decoder stopped: it wants input that is not there.
        if (s.avail_out > 0 && s.avail_in == 0 && left == 0) return r.truncated("BZIP2");
    }
    return out.take();
}

std::expected<std::string, ZipError> run_lzma(const Reading& r, lzma_stream& s,
                                              std::span<const uint8_t> prefix, const char* what) {
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&s};
    Output out(r.declared, r.input.size());
    std::span<const uint8_t> inputs[2] = {prefix, r.input};
    size_t k = 0;
    s.next_in = inputs[0].data();
    s.avail_in = inputs[0].size();
    for (;;) {
        if (s.avail_in == 0 && k == 0) {
            k = 1;
            s.next_in = inputs[1].data();
            s.avail_in = inputs[1].size();
        }
        std::span<char> space = out.space();
        if (space.empty()) return r.too_much();
        s.next_out = reinterpret_cast<uint8_t*>(space.data());
        s.avail_out = space.size();
        lzma_ret rc = lzma_code(&s, k == 1 ? LZMA_FINISH : LZMA_RUN);
        out.advance(space.size() - s.avail_out);
        switch (rc) {
            case LZMA_STREAM_END:
                return out.take();
            case LZMA_OK:
                if (k == 1 && s.avail_in == 0 && s.avail_out > 0) return r.truncated(what);
                break;
            case LZMA_BUF_ERROR:
                return r.truncated(what);
            case LZMA_MEM_ERROR:
                throw std::bad_alloc();
            case LZMA_MEMLIMIT_ERROR:
                return unsupported("entry " + r.name + " needs more than " +
                                   std::to_string(lzma_memlimit_get(&s) >> 20) +
                                   " MiB to decompress");
            default:
                return r.corrupt(what);
        }
    }
}

std::expected<std::string, ZipError> unxz(const Reading& r) {
    lzma_stream s = LZMA_STREAM_INIT;
    uint64_t memlimit =
        std::min<uint64_t>(r.declared, UINT64_MAX - kXzMemoryAllowance) + kXzMemoryAllowance;
    if (lzma_stream_decoder(&s, memlimit, 0) != LZMA_OK) throw std::bad_alloc();
    return run_lzma(r, s, {}, "XZ");
}

std::expected<std::string, ZipError> unlzma(const Reading& r, bool has_end_marker) {
    // The entry starts with a 4-byte header (encoder version, size of the properties) and the 5
    // LZMA1 property bytes. They are turned into the 13-byte header of the .lzma format and fed to
    // liblzma's .lzma decoder ahead of the data. Flag bit 1 says the data ends with an end marker;
    // then the size is left unknown, so that a wrong declared size shows as such. Otherwise the
    // declared size is the only end there is.
    const auto& in = r.input;
    if (in.size() < 9 || get16(in.data() + 2) != 5) return r.corrupt("LZMA");
    uint8_t header[13];
    header[0] = in[4];
    // A dictionary larger than the output is never used; clamping it keeps a forged header from
    // reserving gigabytes.
    uint32_t dict = get32(in.data() + 5);
    dict = static_cast<uint32_t>(std::max<uint64_t>(4096, std::min<uint64_t>(dict, r.declared)));
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
    const uint64_t known = has_end_marker ? UINT64_MAX : r.declared;
    for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(known >> (8 * i));
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) throw std::bad_alloc();
    Reading data{r.name, in.subspan(9), r.declared};
    return run_lzma(data, s, header, "LZMA");
}

std::expected<std::string, ZipError> unzstd(const Reading& r) {
    // The decoder's default window limit (128 MiB) bounds its own memory.
    ZSTD_DStream* z = ZSTD_createDStream();
    if (!z) throw std::bad_alloc();
    struct End {
        ZSTD_DStream* z;
        ~End() { ZSTD_freeDStream(z); }
    } end{z};
    Output out(r.declared, r.input.size());
    ZSTD_inBuffer in{r.input.data(), r.input.size(), 0};
    size_t rc = 1;
    // A zero result means a frame ended and was flushed; further frames may follow.
    while (in.pos < in.size || rc != 0) {
        std::span<char> space = out.space();
        if (space.empty()) return r.too_much();
        ZSTD_outBuffer ob{space.data(), space.size(), 0};
        rc = ZSTD_decompressStream(z, &ob, &in);
        out.advance(ob.pos);
        if (ZSTD_isError(rc)) {
            if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                return unsupported("entry " + r.name + " needs a Zstandard window over 128 MiB");
            return r.corrupt("Zstandard");
        }
        if (rc != 0 && in.pos == in.size && ob.pos < ob.size) return r.truncated("Zstandard");
    }
    return out.take();
}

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
};

std::expected<void, ZipError> ZipArchive::Impl::load() {
    const uint64_t size = source.size;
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
    if (!found) return invalid("end of central directory record not found");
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

std::expected<ZipEntryData, ZipError> ZipArchive::read(const Entry& entry) const {
    const Impl& a = *impl_;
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

    // The header and data must fit between the entry's offset and the next entry's header.
    uint64_t space_end = a.directory_offset;
    if (!a.entries.empty() && &entry >= a.entries.data() &&
        &entry < a.entries.data() + a.entries.size())
        space_end = a.space_end[&entry - a.entries.data()];
    const uint64_t offset = entry.local_header_offset;
    if (offset >= a.directory_offset || offset > space_end || space_end - offset < kLocalHeaderSize)
        return invalid("bad local header offset of entry " + name);
    std::string buf;
    auto header = a.source.bytes(a.shift + offset, kLocalHeaderSize, buf);
    if (!header) return std::unexpected(header.error());
    if (get32(header->data()) != kLocalSig) return invalid("missing local header of entry " + name);
    // The local name and extra field may differ in length from the central directory's.
    const uint64_t data_offset =
        offset + kLocalHeaderSize + get16(header->data() + 26) + get16(header->data() + 28);
    if (data_offset > space_end || space_end - data_offset < entry.compressed_size)
        return invalid("entry " + name + " overlaps the next entry or the central directory");
    if (entry.uncompressed_size > buf.max_size())
        return unsupported("entry " + name + " too large");

    auto input = a.source.bytes(a.shift + data_offset, entry.compressed_size, buf);
    if (!input) return std::unexpected(input.error());

    ZipEntryData data;
    const Reading r{name, *input, entry.uncompressed_size};
    std::expected<std::string, ZipError> out;
    switch (entry.method) {
        case kMethodStored:
            if (entry.compressed_size != entry.uncompressed_size)
                return invalid("size mismatch in stored entry " + name);
            if (a.source.fd < 0) {
                data.view = {reinterpret_cast<const char*>(input->data()), input->size()};
            } else {
                data.owned = std::move(buf);
            }
            break;
        case kMethodDeflate:
            out = inflate(r);
            break;
        case kMethodBzip2:
            out = bunzip(r);
            break;
        case kMethodLzma:
            out = unlzma(r, entry.flags & 2);
            break;
        case kMethodZstd:
            out = unzstd(r);
            break;
        case kMethodXz:
            out = unxz(r);
            break;
    }
    if (entry.method != kMethodStored) {
        if (!out) return std::unexpected(std::move(out.error()));
        data.owned = std::move(*out);
    }
    if (data.view.data() == nullptr) data.view = data.owned;
    if (data.view.size() < entry.uncompressed_size)
        return invalid("entry " + name + " holds less data than its recorded size");
    if (data.view.size() > entry.uncompressed_size) return r.too_much();
    if (libdeflate_crc32(0, data.view.data(), data.view.size()) != entry.crc32)
        return invalid("CRC-32 mismatch in entry " + name);
    return data;
}

// --- ZipWriter -------------------------------------------------------------------------------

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
    std::unordered_set<std::string> names;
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
    if (!w.names.insert(std::string(name)).second)
        return invalid("duplicate entry name " + std::string(name));

    Impl::Record rec;
    rec.name = std::string(name);
    rec.crc = libdeflate_crc32(0, content.data(), content.size());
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
    w.records.push_back(std::move(rec));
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
