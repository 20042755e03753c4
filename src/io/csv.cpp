#include "io/csv.hpp"

#include <bit>
#include <cstring>

#include "io/str_cat.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velora_io {

CsvReader::CsvReader(std::string_view input, CsvOptions options, bool final)
    : data_(input.data()), size_(input.size()), final_(final), opt_(options) {
    fields_.resize(32);
}

// Fills the block cache (see `mask_`) for the 64 bytes from `p` (fewer at the end of the piece).
// With SSE2 a full block costs four loads, five compares and twelve mask moves: the bytes that
// are not ASCII or are control bytes (below 0x20 or above 0x7F) are exactly those below 0x20 as
// signed bytes, one compare. A space needs a look only where it may start or end a field: next
// to a structural byte of the block, or at either end of the block, whose neighbour outside is
// not known here. The scalar loop handles the last, shorter block and marks every space.
void CsvReader::load_block(size_t p) noexcept {
    mask_base_ = p;
    uint64_t m = 0, w = 0;
    const char* s = data_ + p;
    size_t avail = size_ - p;
#if defined(__SSE2__)
    if (avail >= 64) {
        const __m128i d = _mm_set1_epi8(opt_.delimiter);
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i low = _mm_set1_epi8(0x20);
        uint64_t sp = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, cr)),
                                       _mm_cmpeq_epi8(v, lf));
            m |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * k);
            w |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(v, low)))) << (16 * k);
            sp |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, low)))) << (16 * k);
        }
        const uint64_t edges = m << 1 | m >> 1 | uint64_t(1) | uint64_t(1) << 63;
        mask_ = m;
        marks_ = (w | (sp & edges)) & ~m;
        return;
    }
#endif
    size_t lim = avail < 64 ? avail : 64;
    for (size_t i = 0; i < lim; ++i) {
        char c = s[i];
        if (c == opt_.delimiter || c == '\r' || c == '\n')
            m |= uint64_t(1) << i;
        else if (static_cast<signed char>(c) < 0x21)
            w |= uint64_t(1) << i;
    }
    mask_ = m;
    marks_ = w;
}

// The first structural byte at or after `p` (`size_` when there is none).
size_t CsvReader::find_special(size_t p) noexcept {
    for (;;) {
        // Unsigned: an offset before the cached block, or no block (kNoBlock), is 64 or more.
        size_t off = p - mask_base_;
        if (off < 64) {
            if (uint64_t m = mask_ >> off) return p + size_t(std::countr_zero(m));
            p = mask_base_ + 64;  // nothing left in this block
        }
        if (p >= size_) return size_;
        load_block(p);
    }
}

namespace {
// Whether any of the `n` bytes at `s` is below 0x21 or above 0x7F: for quoted fields, whose
// spaces are all taken as possible field ends (more than `CsvReader::marks_` marks, never less).
bool any_marked(const char* s, size_t n) noexcept {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x21);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmplt_epi8(v, low))) return true;
    }
#endif
    for (; i < n; ++i)
        if (static_cast<signed char>(s[i]) < 0x21) return true;
    return false;
}
}  // namespace

void CsvReader::count_lines(size_t from, size_t to) noexcept {
    // A line break is LF, CRLF (counted at its LF) or a lone CR.
    for (size_t i = from; i < to; ++i) {
        char c = data_[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= size_ || data_[i + 1] != '\n'))) ++line_;
    }
}

void CsvReader::grow_fields() {
    fields_.resize(fields_.size() * 2);
}

// Adds a field at `offset` of the input, or of `scratch_` when `in_scratch`.
void CsvReader::push(size_t offset, size_t length, bool in_scratch) {
    if (nfields_ == fields_.size()) grow_fields();
    if (in_scratch) {
        scratch_fields_.push_back(ScratchField{nfields_, offset});
        fields_[nfields_++] = Field{nullptr, length};
    } else {
        fields_[nfields_++] = Field{data_ + offset, length};
    }
}

// Points the fields copied to `scratch_` at their text, now that the record is complete.
void CsvReader::place_scratch_fields() noexcept {
    for (const ScratchField& f : scratch_fields_)
        fields_[f.index].text = scratch_.data() + f.offset;
}

// A quoted field starting at `start` (the opening quote). Returns the position just after the
// field: at a delimiter, a terminator or the end of the input.
size_t CsvReader::scan_quoted(size_t start) {
    size_t seg = start + 1;  // start of the content not yet copied
    bool copied = false;     // content is being assembled in `scratch_` from `scratch_off`
    size_t scratch_off = scratch_.size();
    size_t q = seg;
    for (;;) {
        const void* hit = q < size_ ? std::memchr(data_ + q, '"', size_ - q) : nullptr;
        if (!hit) {
            // Unterminated: the field runs to the end of the input (of this piece, when more
            // follows: then the record is scanned again with the next piece).
            count_lines(start, size_);
            unterminated_ = final_;
            if (copied) {
                scratch_.append(data_ + seg, size_ - seg);
                push(scratch_off, scratch_.size() - scratch_off, true);
            } else {
                push(seg, size_ - seg, false);
            }
            return size_;
        }
        size_t h = static_cast<const char*>(hit) - data_;
        if (h + 1 < size_ && data_[h + 1] == '"') {
            // A doubled quote stands for one quote: copy up to and including the first.
            copied = true;
            scratch_.append(data_ + seg, h + 1 - seg);
            seg = q = h + 2;
            continue;
        }
        count_lines(start, h);
        size_t after = h + 1;
        bool tail = after < size_ && data_[after] != opt_.delimiter && data_[after] != '\r' &&
                    data_[after] != '\n';
        if (!copied && !tail) {
            push(seg, h - seg, false);
            return after;
        }
        scratch_.append(data_ + seg, h - seg);
        if (tail) {
            // Text after the closing quote belongs to the same field, quotes included.
            size_t e = find_special(after);
            scratch_.append(data_ + after, e - after);
            after = e;
        }
        push(scratch_off, scratch_.size() - scratch_off, true);
        return after;
    }
}

void CsvReader::feed(std::string_view input, bool final, uint64_t offset) {
    data_ = input.data();
    size_ = input.size();
    cursor_ = 0;
    base_ = offset;
    final_ = final;
    mask_base_ = kNoBlock;  // the block cache described the previous piece
}

void CsvReader::resume_at(uint64_t offset, size_t fields) noexcept {
    base_ = offset;
    bom_checked_ = true;
    header_read_ = true;
    expected_fields_ = fields;
    have_expected_ = true;
}

CsvReader::Scan CsvReader::scan_record() {
    if (!bom_checked_) {
        // A UTF-8 byte-order mark is an encoding signature, not text: it is skipped so that the
        // first header name is recognised. Byte positions still count it, as offsets into the
        // input.
        if (size_ - cursor_ < 3 && !final_) return Scan::NeedMore;
        if (size_ - cursor_ >= 3 && std::memcmp(data_ + cursor_, "\xEF\xBB\xBF", 3) == 0)
            cursor_ += 3;
        bom_checked_ = true;
    }
    // A record that reaches the end of a piece that is not the last is left for the next piece:
    // the state is put back as it was on entry, so the record is scanned again whole.
    const size_t entry_cursor = cursor_;
    const uint64_t entry_line = line_;
    auto need_more = [&] {
        if (opt_.max_record && size_ - size_t(pos_.byte - base_) >= opt_.max_record) {
            // The record has reached the bound without ending: refused, and reading stops.
            too_long_ = true;
            error_ =
                str_cat("CSV error: record ", pos_.record, " (line: ", pos_.line,
                        ", byte: ", pos_.byte, "): record longer than ", opt_.max_record, " bytes");
            return Scan::TooLong;
        }
        cursor_ = entry_cursor;
        line_ = entry_line;
        return Scan::NeedMore;
    };
    size_t p = cursor_;
    // Empty lines make no record.
    while (p < size_ && (data_[p] == '\n' || data_[p] == '\r')) {
        if (data_[p] == '\n' || p + 1 >= size_ || data_[p + 1] != '\n') ++line_;
        ++p;
    }
    if (p >= size_) {
        if (!final_) {
            // Only empty lines are left: they are consumed, so that a long run of them never
            // makes the caller keep them, except a CR at the very end, which may be the first
            // half of a CRLF (it was counted as a line break; it is counted again when read).
            if (p > cursor_ && data_[p - 1] == '\r') {
                --p;
                --line_;
            }
            cursor_ = p;
            return Scan::NeedMore;
        }
        cursor_ = size_;
        return Scan::End;
    }
    pos_ = CsvPosition{next_record_, line_, base_ + p};
    unterminated_ = false;
    if (!scratch_fields_.empty() || !scratch_.empty()) {
        scratch_.clear();
        scratch_fields_.clear();
    }
    // The field loop keeps its state in locals: the members are written back only around the
    // rare calls that use them (quoted fields, a new block, a longer field array), so stores of
    // fields never force the compiler to reload them.
    const char* const d = data_;
    const size_t n = size_;
    const char delim = opt_.delimiter;
    Field* fl = fields_.data();
    size_t cap = fields_.size();
    size_t nf = 0;
    // Whether the record's text holds a byte that needs a look (see `marked_`). Unquoted text is
    // judged from the block masks a block at a time: `wbits` gathers the marks from the record's
    // start (or the end of its last quoted field) on, and is added to `marked` when the scan
    // leaves the block and, cut at the terminator, when the record ends. Quoted fields are judged
    // from their bytes, quotes and line breaks inside included. Delimiters, the only other bytes
    // of the record, are ASCII and never part of a field.
    uint64_t marked = 0;
    // The cached block from the scan position on: `bits` holds the bits of `mask_` for the bytes
    // of block `mask_base_` at or after the scan position, which lies in [mask_base_,
    // mask_base_ + 64], so the next structural byte is the lowest bit of `bits`, or lies in a
    // later block when `bits` is 0. With no block (`kNoBlock`) the position is at the end of the
    // piece.
    uint64_t bits = 0, wbits = 0;
    auto sync_block = [&](size_t at) {
        size_t off = at - mask_base_;  // 64 or more when `at` is outside the block (see kNoBlock)
        if (off >= 64) {
            if (at >= n) {
                // Nothing left in this piece: the loop below meets `kNoBlock + 64 >= n`.
                mask_base_ = kNoBlock;
                bits = wbits = 0;
                return;
            }
            load_block(at);
            off = 0;
        }
        uint64_t keep = ~uint64_t(0) << off;
        bits = mask_ & keep;
        wbits = marks_ & keep;
    };
    // The bits of block `mask_base_` below `at`, for `at` in [mask_base_, mask_base_ + 64] (all
    // of them when `at` lies outside, which happens only where `wbits` is 0).
    auto below = [&](size_t at) {
        size_t k = at - mask_base_;
        return k < 64 ? (uint64_t(1) << k) - 1 : ~uint64_t(0);
    };
    sync_block(p);
    size_t fs = p;
    for (;;) {
        size_t e;
        if (fs < n && d[fs] == '"') [[unlikely]] {
            marked |= wbits & below(fs);  // the unquoted text before this field
            nfields_ = nf;
            e = scan_quoted(fs);
            marked |= any_marked(d + fs, e - fs);
            fl = fields_.data();
            cap = fields_.size();
            nf = nfields_;
            // The scan goes on after the delimiter; after a terminator the record is over.
            if (e < n && d[e] == delim)
                sync_block(e + 1);
            else
                wbits = 0;
        } else {
            // Blocks without a structural byte belong to the field whole.
            while (bits == 0) {
                marked |= wbits;
                size_t next = mask_base_ + 64;  // no overflow, even from kNoBlock
                if (next >= n) {
                    e = n;
                    wbits = 0;
                    goto field_end;
                }
                load_block(next);
                bits = mask_;
                wbits = marks_;
            }
            e = mask_base_ + size_t(std::countr_zero(bits));
            bits &= bits - 1;
        field_end:
            if (nf == cap) [[unlikely]] {
                nfields_ = nf;
                grow_fields();
                fl = fields_.data();
                cap = fields_.size();
            }
            fl[nf++] = Field{d + fs, e - fs};
        }
        if (e >= n) {
            nfields_ = nf;
            if (!final_) return need_more();
            marked_ = (marked | wbits) != 0;
            record_end_ = n;
            cursor_ = n;
            ++next_record_;
            if (!scratch_fields_.empty()) place_scratch_fields();
            return Scan::Record;
        }
        if (d[e] == delim) {
            fs = e + 1;
            continue;
        }
        nfields_ = nf;
        // A CR at the very end of a piece may be the first half of a CRLF.
        if (d[e] == '\r' && e + 1 >= n && !final_) return need_more();
        ++next_record_;
        marked_ = (marked | (wbits & below(e))) != 0;
        record_end_ = e;
        e += (d[e] == '\r' && e + 1 < n && d[e + 1] == '\n') ? 2 : 1;
        ++line_;
        cursor_ = e;
        if (!scratch_fields_.empty()) place_scratch_fields();
        return Scan::Record;
    }
}

namespace {
bool ascii_space(unsigned char c) noexcept {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Length of the White_Space character starting at s[0] (0 when there is none).
size_t space_prefix(std::string_view s) noexcept {
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (ascii_space(u(0))) return 1;
    if (s.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        unsigned a = u(0), b = u(1), c = u(2);
        if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
        if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF))
            return 3;                                       // U+2000..200A, 2028, 2029, 202F
        if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
        if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
    }
    return 0;
}

size_t space_suffix(std::string_view s) noexcept {
    if (s.empty()) return 0;
    unsigned char last = static_cast<unsigned char>(s.back());
    if (last < 0x80) return ascii_space(last) ? 1 : 0;
    // In valid UTF-8 a two- or three-byte tail that forms one of these characters starts on a
    // lead byte, so it is a whole character.
    if (s.size() >= 2 && space_prefix(s.substr(s.size() - 2)) == 2) return 2;
    if (s.size() >= 3 && space_prefix(s.substr(s.size() - 3)) == 3) return 3;
    return 0;
}
}  // namespace

std::string_view trim_unicode(std::string_view s) noexcept {
    while (size_t k = space_prefix(s)) s.remove_prefix(k);
    while (size_t k = space_suffix(s)) s.remove_suffix(k);
    return s;
}

// Field count, then UTF-8, then trimming. Returns false with `error_` set on a fault.
bool CsvReader::check_record() {
    // Field lengths are held whole, but a field of 4 GiB or more is refused; only a record that
    // long can hold one.
    if (record_end_ - size_t(pos_.byte - base_) > UINT32_MAX) [[unlikely]] {
        for (size_t i = 0; i < nfields_; ++i) {
            if (fields_[i].length <= UINT32_MAX) continue;
            error_ = str_cat("CSV error: record ", pos_.record, " (line: ", pos_.line,
                             ", byte: ", pos_.byte, "): a field of ", fields_[i].length,
                             " bytes, more than the 4294967295 a field may hold");
            return false;
        }
    }
    if (!opt_.flexible) {
        if (!have_expected_) {
            expected_fields_ = nfields_;
            have_expected_ = true;
        } else if (nfields_ != expected_fields_) {
            error_ = str_cat("CSV error: record ", pos_.record, " (line: ", pos_.line,
                             ", byte: ", pos_.byte, "): found record with ", nfields_,
                             " fields, but the previous record has ", expected_fields_, " fields");
            return false;
        }
    }
    // An unmarked record is valid UTF-8 with nothing to trim (see `marked_`).
    if (!marked_) return true;
    // The record's bytes are checked in one pass. Delimiters, quotes and line breaks are ASCII,
    // so valid record text means valid fields; only on failure are the fields examined one by one
    // (unquoting can in rare cases join the pieces of a character, so the fields decide).
    size_t start = size_t(pos_.byte - base_);
    std::string_view raw(data_ + start, record_end_ - start);
    if (utf8_valid_up_to(raw) != raw.size()) {
        for (size_t i = 0; i < nfields_; ++i) {
            std::string_view f = (*this)[i];
            size_t ok = utf8_valid_up_to(f);
            if (ok != f.size()) {
                error_ = str_cat("CSV parse error: record ", pos_.record, " (line ", pos_.line,
                                 ", field: ", i, ", byte: ", pos_.byte,
                                 "): invalid utf-8: invalid UTF-8 in field ", i,
                                 " near byte index ", ok);
                return false;
            }
        }
    }
    if (opt_.trim) {
        for (size_t i = 0; i < nfields_; ++i) {
            Field& f = fields_[i];
            if (f.length == 0) continue;
            std::string_view v(f.text, f.length);
            // Most fields start and end with a visible ASCII byte: nothing to trim.
            auto a = static_cast<unsigned char>(v.front());
            auto z = static_cast<unsigned char>(v.back());
            if (a - 0x21u < 0x5Fu && z - 0x21u < 0x5Fu) continue;
            std::string_view t = trim_unicode(v);
            f.text = t.data();
            f.length = t.size();
        }
    }
    return true;
}

CsvReader::Scan CsvReader::read_header() {
    if (!opt_.has_header) {
        header_read_ = true;
        return Scan::Record;
    }
    Scan s = scan_record();
    if (s == Scan::NeedMore) return s;
    header_read_ = true;
    if (s == Scan::TooLong) {
        header_failed_ = true;
        return s;
    }
    if (s == Scan::End) return s;
    if (!check_record()) {
        header_failed_ = true;
        return s;
    }
    header_.reserve(nfields_);
    for (size_t i = 0; i < nfields_; ++i) header_.emplace_back((*this)[i]);
    // Records usually have the header's width: room for them, and for a few more in lenient reads.
    if (fields_.size() < 2 * nfields_) fields_.resize(2 * nfields_);
    return s;
}

const std::vector<std::string>& CsvReader::header() {
    if (!header_read_) read_header();
    return header_;
}

CsvReader::Status CsvReader::next() {
    if (!header_read_ && read_header() == Scan::NeedMore) return Status::NeedMore;
    if (failed()) return Status::Error;
    Scan s = scan_record();
    if (s == Scan::End) return Status::End;
    if (s == Scan::NeedMore) return Status::NeedMore;
    if (s == Scan::TooLong) return Status::Error;
    if (!error_.empty()) error_.clear();
    if (unterminated_ && opt_.closed_quotes) [[unlikely]] {
        error_ = str_cat("CSV error: record ", pos_.record, " (line: ", pos_.line,
                         ", byte: ", pos_.byte, "): a quoted field is not closed before the end");
        return Status::Error;
    }
    // The usual record, of the expected width (any width when flexible), shorter than 4 GiB and
    // unmarked, passes every check of `check_record`: it is let through here.
    if (!marked_ && (opt_.flexible || (have_expected_ && nfields_ == expected_fields_)) &&
        record_end_ - size_t(pos_.byte - base_) <= UINT32_MAX)
        return Status::Record;
    return check_record() ? Status::Record : Status::Error;
}

uint64_t CsvReader::count_remaining() {
    if (!header_read_) read_header();
    uint64_t n = 0;
    while (scan_record() == Scan::Record) ++n;
    return n;
}

namespace {
// Bit i of `quotes` / `breaks` is set exactly when byte i of the block (i < len <= 64) is a double
// quote / a CR or LF; bits from `len` on are clear.
inline void block_masks(const char* s, size_t len, uint64_t& quotes, uint64_t& breaks) noexcept {
    uint64_t q = 0, b = 0;
#if defined(__SSE2__)
    if (len == 64) {
        const __m128i dq = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
            q |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dq)))) << (16 * k);
            __m128i nl = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
            b |= uint64_t(uint32_t(_mm_movemask_epi8(nl))) << (16 * k);
        }
        quotes = q;
        breaks = b;
        return;
    }
#endif
    for (size_t i = 0; i < len; ++i) {
        char c = s[i];
        q |= uint64_t(c == '"') << i;
        b |= uint64_t(c == '\r' || c == '\n') << i;
    }
    quotes = q;
    breaks = b;
}

// Bits [from, to) of a 64-bit word, 0 <= from <= to <= 64.
inline uint64_t bit_range(size_t from, size_t to) noexcept {
    uint64_t below_to = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
    uint64_t below_from = from >= 64 ? ~uint64_t(0) : (uint64_t(1) << from) - 1;
    return below_to & ~below_from;
}
}  // namespace

void CsvRecordCounter::feed(std::string_view piece) noexcept {
    // A byte-order mark at the very start is skipped by the reader, so it must not start a
    // record here either; its bytes may arrive in separate pieces.
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    while (!bom_done_ && !piece.empty()) {
        if (piece.front() == kBom[bom_matched_]) {
            piece.remove_prefix(1);
            if (++bom_matched_ == 3) bom_done_ = true;
        } else {
            bom_done_ = true;
            run(kBom, bom_matched_);  // a partial mark is text
        }
    }
    run(piece.data(), piece.size());
}

uint64_t CsvRecordCounter::finish() noexcept {
    if (!bom_done_) {
        bom_done_ = true;
        run("\xEF\xBB\xBF", bom_matched_);
    }
    return records_;
}

// A record starts at the first byte of a line that is neither CR nor LF, outside quoted fields;
// a quote matters only at the start of a field. So a stretch of bytes without quotes, outside a
// quoted field, is counted from its masks alone: its record starts are the bytes that are not line
// breaks and follow one (or, for the stretch's first byte, follow the start of a line). Only the
// quotes themselves, and the bytes of quoted fields up to their closing quote, are taken one at a
// time.
void CsvRecordCounter::run(const char* p, size_t n) noexcept {
    for (size_t at = 0; at < n; at += 64) {
        const char* blk = p + at;
        size_t len = n - at < 64 ? n - at : 64;
        uint64_t quotes, breaks;
        block_masks(blk, len, quotes, breaks);
        size_t pos = 0;
        while (pos < len) {
            if (state_ == State::Quoted) {
                uint64_t q = quotes >> pos;  // pos < 64
                if (!q) break;               // the quoted field runs on past this block
                pos += size_t(std::countr_zero(q)) + 1;
                state_ = State::QuoteSeen;
                continue;
            }
            if (state_ == State::QuoteSeen) {
                char c = blk[pos++];
                state_ = c == '"'                 ? State::Quoted  // a doubled quote
                         : c == delim_            ? State::FieldStart
                         : c == '\n' || c == '\r' ? State::LineStart
                                                  : State::Unquoted;  // text after the quote
                continue;
            }
            uint64_t q = quotes >> pos;
            size_t end = q ? pos + size_t(std::countr_zero(q)) : len;
            if (end > pos) {
                uint64_t range = bit_range(pos + 1, end);
                records_ += uint64_t(std::popcount(~breaks & (breaks << 1) & range));
                if (state_ == State::LineStart && !((breaks >> pos) & 1)) ++records_;
                char last = blk[end - 1];
                state_ = last == '\n' || last == '\r' ? State::LineStart
                         : last == delim_             ? State::FieldStart
                                                      : State::Unquoted;
            }
            if (end == len) break;
            // A quote: it opens a quoted field at the start of a field, and is text elsewhere.
            if (state_ == State::LineStart) {
                ++records_;
                state_ = State::Quoted;
            } else if (state_ == State::FieldStart) {
                state_ = State::Quoted;
            }
            pos = end + 1;
        }
    }
}

void CsvWriter::field(std::string_view s) {
    begin_field();
    // Quoting is needed only for the delimiter, quotes and line breaks.
    bool quote = false;
    for (char c : s) {
        if (c == delim_ || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out_.append(s);
        return;
    }
    out_.push_back('"');
    for (char c : s) {
        if (c == '"') out_.push_back('"');
        out_.push_back(c);
    }
    out_.push_back('"');
}

void CsvWriter::end_record() {
    // One empty field (or none) would be an empty line, which readers skip.
    if (fields_ <= 1 && (fields_ == 0 || out_.size() == record_start_)) out_.append("\"\"");
    out_.push_back('\n');
    fields_ = 0;
    if (++written_ == kSample && expected_ > 4 * kSample) reserve_from_sample();
}

void CsvWriter::reserve_from_sample() {
    size_t per_record = (out_.size() - sample_start_) / kSample + 1;
    // A tenth more than the sample suggests: records vary, and reserved memory that is never
    // written is never backed by pages.
    size_t want = out_.size() + per_record * (expected_ - kSample) / 10 * 11 + 4096;
    if (want <= out_.capacity()) return;
    out_.reserve(want);
}

}  // namespace velora_io
