#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <optional>
#include <unordered_set>

#include "core/ordered_parallel.hpp"
#include "io/zip.hpp"
#include "io/zip_format.hpp"

namespace velora_io {

using namespace zip;

namespace {
// libdeflate's level for ZipLevel::Small; ISA-L's highest level for ZipLevel::Fast, which on GTFS
// text runs about three times faster and writes archives 10-30 % larger.
constexpr int kSmallLevel = 6;
constexpr uint32_t kFastLevel = 3;
constexpr size_t kLevelBufSize = ISAL_DEF_LVL3_DEFAULT;
// The size of the pieces a content given whole is cut into. Each piece starts with no history
// and a new block, which makes an archive of GTFS text about 0.01 % larger than one stream.
constexpr size_t kContentPiece = size_t(4) << 20;
// ISA-L counts input in 32 bits; a longer piece is fed in slices of this size.
constexpr size_t kMaxSlice = size_t(1) << 28;
// Threads for one entry, at most: past this, more pieces in flight cost memory for little gain.
constexpr unsigned kMaxThreads = 16;

// A product of two polynomials over GF(2) modulo the CRC-32 polynomial, in the CRC's reflected
// bit order (x^0 is the top bit). `a` must not be zero.
uint32_t multmodp(uint32_t a, uint32_t b) {
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

// The CRC-32 of A followed by B, from the CRC-32s of A and B and B's length: A's CRC is moved past
// B's bytes by multiplying it by x^(8 * len_b), found by repeated squaring of x^8.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
    uint32_t shift = 1u << 31;   // x^0
    uint32_t square = 1u << 23;  // x^8
    for (uint64_t n = len_b; n; n >>= 1) {
        if (n & 1) shift = multmodp(square, shift);
        square = multmodp(square, square);
    }
    return multmodp(shift, crc_a) ^ crc_b;
}

// Walks a complete raw Deflate stream, decoding its Huffman symbols without producing output, to
// find where its last block starts and where the stream ends (both in bits from the start). The
// stream is libdeflate's own output; anything malformed only returns nothing.
struct StreamEnds {
    uint64_t last_header = 0;
    uint64_t end = 0;
};

class BlockWalker {
  public:
    BlockWalker(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    std::optional<StreamEnds> walk() {
        for (;;) {
            refill();
            const uint64_t header = pos();
            const uint32_t final = bits(1);
            const uint32_t type = bits(2);
            bool ok = false;
            if (type == 0)
                ok = stored();
            else if (type == 1)
                ok = fixed() && codes();
            else if (type == 2)
                ok = dynamic() && codes();
            if (!ok || pos() > uint64_t(n_) * 8) return std::nullopt;
            if (final) return StreamEnds{header, pos()};
        }
    }

  private:
    // A decoding table: a first level indexed by up to kRoot bits, whose entries are either a
    // symbol << 4 | code length or, for longer codes, kLink | subtable width << 16 | subtable
    // index. A zero entry is no code.
    static constexpr unsigned kRoot = 10;
    static constexpr uint32_t kLink = 1u << 31;
    struct Table {
        std::vector<uint32_t> entries;
        unsigned width = 0;
    };

    // The bit buffer holds at least 56 unread bits after a refill; bytes past the end read as
    // zeros and count on in `byte_`, so an overrun shows as a position past the end.
    void refill() {
        if (byte_ + 8 <= n_) {
            uint64_t v;
            std::memcpy(&v, p_ + byte_, 8);
            buf_ |= v << avail_;
            byte_ += (63 - avail_) >> 3;
            avail_ |= 56;
        } else {
            while (avail_ <= 56) {
                buf_ |= uint64_t(byte_ < n_ ? p_[byte_] : 0) << avail_;
                ++byte_;
                avail_ += 8;
            }
        }
    }
    uint64_t pos() const { return uint64_t(byte_) * 8 - avail_; }
    // The next `k` bits (k <= 32), least significant first, from a refilled buffer.
    uint32_t bits(unsigned k) {
        const uint32_t v = static_cast<uint32_t>(buf_ & ((uint64_t(1) << k) - 1));
        buf_ >>= k;
        avail_ -= k;
        return v;
    }

    bool stored() {
        bits(avail_ & 7);  // to the byte boundary
        refill();
        const uint32_t len = bits(16), nlen = bits(16);
        if ((len ^ nlen) != 0xFFFF) return false;
        // Skip the bytes: drop the buffer and restart reading behind them.
        const uint64_t to = pos() + uint64_t(len) * 8;
        byte_ = static_cast<size_t>(to / 8);
        buf_ = 0;
        avail_ = 0;
        return true;
    }

    // Canonical Huffman codes from their lengths.
    static bool build(const uint8_t* lengths, unsigned count, Table& t) {
        unsigned counts[16] = {}, max_len = 0;
        for (unsigned s = 0; s < count; ++s) {
            counts[lengths[s]]++;
            max_len = std::max<unsigned>(max_len, lengths[s]);
        }
        t.width = std::clamp(max_len, 1u, kRoot);
        t.entries.assign(size_t(1) << t.width, 0);
        if (max_len == 0) return true;  // no codes: a block that never uses them
        unsigned next[16] = {};
        unsigned code = 0;
        counts[0] = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code = (code + counts[len - 1]) << 1;
            next[len] = code;
        }
        const unsigned sub_width = max_len > kRoot ? max_len - kRoot : 0;
        for (unsigned s = 0; s < count; ++s) {
            const unsigned len = lengths[s];
            if (!len) continue;
            const unsigned c = next[len]++;
            if (c >= (1u << len)) return false;  // over-subscribed
            // Codes are read bit by bit from the top, so tables are indexed by the reversed code.
            unsigned r = 0;
            for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1) << (len - 1 - b);
            const uint32_t leaf = s << 4 | len;
            if (len <= t.width) {
                for (size_t i = r; i < (size_t(1) << t.width); i += size_t(1) << len)
                    t.entries[i] = leaf;
                continue;
            }
            // A longer code: its first kRoot bits lead to a subtable over the rest.
            // Indexes, not references: growing the table moves its entries. At most 1024
            // subtables of 32 entries follow the root, so an index fits the link's 16 bits.
            const size_t root = r & ((1u << kRoot) - 1);
            if (!t.entries[root]) {
                const auto at = static_cast<uint32_t>(t.entries.size());
                t.entries.resize(t.entries.size() + (size_t(1) << sub_width), 0);
                t.entries[root] = kLink | sub_width << 16 | at;
            }
            const size_t base = t.entries[root] & 0xFFFF;
            for (size_t i = r >> kRoot; i < (size_t(1) << sub_width);
                 i += size_t(1) << (len - kRoot))
                t.entries[base + i] = leaf;
        }
        return true;
    }

    // The next symbol of table `t`, or -1 for a code not in it. The buffer must hold 15 bits.
    int decode(const Table& t) {
        uint32_t e = t.entries[buf_ & ((uint64_t(1) << t.width) - 1)];
        if (e & kLink) {
            const unsigned w = e >> 16 & 0xF;
            e = t.entries[(e & 0xFFFF) + ((buf_ >> kRoot) & ((uint64_t(1) << w) - 1))];
        }
        const unsigned len = e & 15;
        if (!len) return -1;
        buf_ >>= len;
        avail_ -= len;
        return static_cast<int>(e >> 4);
    }

    bool fixed() {
        uint8_t l[288 + 32];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        std::fill(l + 280, l + 288, 8);
        std::fill(l + 288, l + 320, 5);
        return build(l, 288, litlen_) && build(l + 288, 30, dist_);
    }

    bool dynamic() {
        const unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        uint8_t cl[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
            refill();
            cl[kOrder[i]] = static_cast<uint8_t>(bits(3));
        }
        Table clt;
        if (!build(cl, 19, clt)) return false;
        uint8_t l[288 + 32] = {};
        for (unsigned i = 0; i < hlit + hdist;) {
            refill();
            const int sym = decode(clt);
            if (sym < 0) return false;
            unsigned repeat = 1;
            uint8_t value = static_cast<uint8_t>(sym);
            if (sym == 16) {
                if (i == 0) return false;
                value = l[i - 1];
                repeat = 3 + bits(2);
            } else if (sym == 17) {
                value = 0;
                repeat = 3 + bits(3);
            } else if (sym == 18) {
                value = 0;
                repeat = 11 + bits(7);
            }
            if (i + repeat > hlit + hdist) return false;
            std::fill(l + i, l + i + repeat, value);
            i += repeat;
        }
        // Distance lengths follow the literal/length ones directly.
        uint8_t d[32] = {};
        std::copy(l + hlit, l + hlit + hdist, d);
        return build(l, hlit, litlen_) && build(d, hdist, dist_);
    }

    bool codes() {
        for (;;) {
            // A refill leaves 56 bits: three symbols of at most 15 bits, or one length symbol
            // with its distance and their extra bits (48 bits). Literals, most symbols, are
            // taken up to three at a time; a length after the first symbol refills first.
            refill();
            if (byte_ > n_ + 8) return false;
            int sym = decode(litlen_);
            if (sym >= 0 && sym < 256) {
                sym = decode(litlen_);
                if (sym >= 0 && sym < 256) {
                    sym = decode(litlen_);
                    if (sym >= 0 && sym < 256) continue;
                }
                refill();
            }
            if (sym < 0 || sym > 285) return false;
            if (sym == 256) return true;
            // Lengths 265-284 carry (sym - 261) / 4 extra bits; the others none.
            if (sym >= 265 && sym < 285) bits((sym - 261) / 4);
            const int dsym = decode(dist_);
            if (dsym < 0 || dsym > 29) return false;
            if (dsym >= 4) bits((dsym - 2) / 2);
        }
    }

    const uint8_t* p_;
    size_t n_;
    size_t byte_ = 0;
    uint64_t buf_ = 0;
    unsigned avail_ = 0;
    Table litlen_, dist_;
};

// One thread's Deflate state, allocated once and kept for every piece that thread compresses:
// libdeflate's compressor, and ISA-L's stream (large: it holds its history buffer) with the
// level's working memory once ISA-L is used.
struct Compressor {
    ZipLevel level;
    libdeflate_compressor* deflater = nullptr;
    std::unique_ptr<isal_zstream> stream;
    std::unique_ptr<uint8_t[]> level_buf;
    std::string scratch;

    explicit Compressor(ZipLevel l) : level(l) {
        if (level == ZipLevel::Small) {
            deflater = libdeflate_alloc_compressor(kSmallLevel);
            if (!deflater) throw std::bad_alloc();
        }
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { libdeflate_free_compressor(deflater); }

    // Appends `in` compressed as one piece of a Deflate stream to `out`: the last piece closes
    // the stream; any other ends on a byte boundary after an empty stored block (a full flush),
    // with no match reaching back into it, so that the next piece, compressed on its own, can
    // follow it directly.
    bool compress(std::string_view in, bool last, std::string& out) {
        return level == ZipLevel::Small ? compress_small(in, last, out)
                                        : compress_fast(in, last, out);
    }

  private:
    bool compress_small(std::string_view in, bool last, std::string& out) {
        const size_t at = out.size();
        // Room for the stream, one byte of a stored block's header and its four length bytes.
        const size_t bound = libdeflate_deflate_compress_bound(deflater, in.size()) + 5;
        size_t n = 0;
        out.resize_and_overwrite(at + bound, [&](char* p, size_t) {
            n = libdeflate_deflate_compress(deflater, in.data(), in.size(), p + at, bound);
            return at + n;
        });
        if (n == 0) return false;
        if (last) return true;
        // libdeflate always closes its stream: its last block is found and made an ordinary one.
        auto* p = reinterpret_cast<uint8_t*>(out.data() + at);
        const std::optional<StreamEnds> ends = BlockWalker(p, n).walk();
        if (!ends || (ends->end + 7) / 8 != n) {
            // Not expected of libdeflate's output; ISA-L, which can flush, takes the piece over.
            out.resize(at);
            return compress_fast(in, last, out);
        }
        p[ends->last_header / 8] &= static_cast<uint8_t>(~(1u << (ends->last_header % 8)));
        // The bits after the end are zeros: they begin the empty stored block (three zero header
        // bits, then zeros to the byte boundary), in a byte of its own when fewer than three are
        // left in the last one.
        const unsigned used = ends->end % 8;
        if (used) p[n - 1] &= static_cast<uint8_t>((1u << used) - 1);
        if (used == 0 || used > 5) out.push_back('\0');
        out.append("\x00\x00\xff\xff", 4);
        return true;
    }

    bool compress_fast(std::string_view in, bool last, std::string& out) {
        if (!stream) {
            stream = std::make_unique<isal_zstream>();
            level_buf = std::make_unique<uint8_t[]>(kLevelBufSize);
        }
        do {
            const std::string_view slice = in.substr(0, kMaxSlice);
            in.remove_prefix(slice.size());
            const bool end = last && in.empty();
            // Stored blocks bound the output: the input and five bytes per 64 KiB block, and
            // the flush's empty block; the rest is slack. A shortfall only means a retry.
            size_t room = slice.size() + (slice.size() / 65535 + 2) * 5 + 1024;
            for (;;) {
                const size_t at = out.size();
                int rc = COMP_OK;
                out.resize_and_overwrite(at + room, [&](char* p, size_t) {
                    isal_zstream& s = *stream;
                    isal_deflate_init(&s);
                    s.level = kFastLevel;
                    s.level_buf = level_buf.get();
                    s.level_buf_size = kLevelBufSize;
                    s.end_of_stream = end;
                    s.flush = end ? NO_FLUSH : FULL_FLUSH;
                    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(slice.data()));
                    s.avail_in = static_cast<uint32_t>(slice.size());
                    s.next_out = reinterpret_cast<uint8_t*>(p + at);
                    s.avail_out = static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX));
                    rc = isal_deflate_stateless(&s);
                    return rc == COMP_OK ? at + s.total_out : at;
                });
                if (rc == COMP_OK) break;
                if (rc != STATELESS_OVERFLOW || room >= UINT32_MAX) return false;
                room *= 2;
            }
        } while (!in.empty());
        return true;
    }
};
}  // namespace

struct ZipWriter::Impl {
    struct Record {
        std::string name;
        uint32_t crc;
        uint64_t compressed_size, uncompressed_size, offset;
        uint16_t version, flags, time, date;
    };
    std::string out;
    std::vector<Record> records;
    // Names of the entries added; looked up by view, without building a string.
    struct NameHash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    std::unordered_set<std::string, NameHash, std::equal_to<>> names;
    // One per thread that has compressed for this archive, kept for the next entries.
    std::vector<std::unique_ptr<Compressor>> compressors;
    ZipLevel level;
    bool finished = false;

    explicit Impl(ZipLevel l) : level(l) {}

    std::expected<void, ZipError> add(std::string_view name, size_t count, const PartFn& part);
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

ZipWriter::ZipWriter(ZipLevel level) : impl_(std::make_unique<Impl>(level)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string_view content) {
    // The archive will hold at most the content and the stored blocks' headers: reserved before
    // a byte of the content is read, so that content no archive could hold fails right here.
    Impl& w = *impl_;
    if (!w.finished)
        w.out.reserve(w.out.size() + kLocalHeaderSize + name.size() + 20 + content.size() +
                      content.size() / 65535 * 5 + 1024);
    const size_t count = std::max<size_t>(1, (content.size() + kContentPiece - 1) / kContentPiece);
    return w.add(name, count, [content](size_t i, std::string&) {
        return content.substr(std::min(content.size(), i * kContentPiece), kContentPiece);
    });
}

std::expected<void, ZipError> ZipWriter::add_parts(std::string_view name, size_t count,
                                                   const PartFn& part) {
    if (count == 0)
        return impl_->add(name, 1, [](size_t, std::string&) { return std::string_view{}; });
    return impl_->add(name, count, part);
}

std::expected<void, ZipError> ZipWriter::Impl::add(std::string_view name, size_t count,
                                                   const PartFn& part) {
    Impl& w = *this;
    if (w.finished) return invalid("entry added after the archive was finished");
    if (name.empty()) return invalid("empty entry name");
    if (name.size() > 0xFFFF) return unsupported("entry name longer than 65535 bytes");
    if (w.names.contains(name)) return invalid("duplicate entry name " + std::string(name));

    Impl::Record rec;
    rec.name = std::string(name);
    rec.offset = w.out.size();
    std::tie(rec.time, rec.date) = dos_now();
    rec.flags = is_ascii(name) ? 0 : kFlagUtf8;

    // Room for the local header without a zip64 field; the field is inserted once the sizes are
    // known to need it.
    const size_t start = w.out.size();
    w.out.append(kLocalHeaderSize + name.size(), '\0');

    const unsigned threads = velora_core::worker_threads(count, kMaxThreads);
    while (w.compressors.size() < threads)
        w.compressors.push_back(std::make_unique<Compressor>(w.level));

    // Each thread renders a part into its scratch, takes its CRC-32 and compresses it; the pieces
    // are appended to the archive in order, the CRC-32s combined.
    struct Piece {
        std::string bytes;
        uint32_t crc;
        uint64_t size;
    };
    uint32_t crc = 0;
    uint64_t usize = 0, csize = 0;
    bool ok = false;
    try {
        ok = velora_core::ordered_parallel<Piece>(
            count, threads,
            [&](size_t i, unsigned t) -> std::optional<Piece> {
                Compressor& c = *w.compressors[t];
                const std::string_view text = part(i, c.scratch);
                Piece p{{}, libdeflate_crc32(0, text.data(), text.size()), text.size()};
                if (!c.compress(text, i + 1 == count, p.bytes)) return std::nullopt;
                return p;
            },
            [&](size_t, Piece&& p) {
                w.out.append(p.bytes);
                crc = crc32_combine(crc, p.crc, p.size);
                usize += p.size;
                csize += p.bytes.size();
                return true;
            });
    } catch (...) {
        w.out.resize(start);
        throw;
    }
    if (!ok) {
        w.out.resize(start);
        if (velora_core::interrupt_requested())
            return std::unexpected(ZipError{ZipError::Kind::Io, "interrupted"});
        return invalid("Deflate compression failed for entry " + rec.name);
    }
    rec.crc = crc;
    rec.uncompressed_size = usize;
    rec.compressed_size = csize;
    // Sizes that may not fit 32 bits go into a zip64 extra field; the only extra field written.
    const bool zip64 = usize >= 0xFFFFFFFF || csize >= 0xFFFFFFFF;
    rec.version = zip64 ? 45 : 20;
    try {
        if (zip64) w.out.insert(start + kLocalHeaderSize + name.size(), 20, '\0');
    } catch (...) {
        w.out.resize(start);
        throw;
    }

    std::string h;
    h.reserve(kLocalHeaderSize + name.size() + 20);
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
