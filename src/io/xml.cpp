#include "io/xml.hpp"

#include "core/ascii.hpp"
#include "io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace velora_io {

namespace {

constexpr size_t kReadSize = 8192;

std::string token_too_long(size_t limit) {
    return "a text or markup longer than " + std::to_string(limit >> 20) + " MiB";
}

inline bool is_ws(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end an element name.
inline bool is_name_end(char c) noexcept {
    return is_ws(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'';
}

inline bool is_name_start(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// Bytes of a text that keep it off the zero-copy path: entity references, carriage returns (line
// ends are normalised) and non-ASCII bytes (to be checked as UTF-8).
constexpr std::array<bool, 256> kTextSpecial = [] {
    std::array<bool, 256> t{};
    t['&'] = t['\r'] = true;
    for (int i = 0x80; i < 256; ++i) t[i] = true;
    return t;
}();

// The first byte of an invalid UTF-8 sequence in [p, end), or null when all of it is valid.
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
// The first byte of [p, end) that does not start a valid UTF-8 sequence, or null.
const char* find_invalid_utf8(const char* p, const char* end) noexcept {
    size_t n = size_t(end - p);
    size_t ok = utf8_valid_up_to(std::string_view(p, n));
    return ok == n ? nullptr : p + ok;
}

// Number of '\n' bytes in [p, end), eight bytes at a time.
size_t count_newlines(const char* p, const char* end) noexcept {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kNewlines = 0x0A0A0A0A0A0A0A0AULL;
    size_t n = 0;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t x = w ^ kNewlines;  // a zero byte where w holds '\n'
        // The high bit of each byte is set exactly when that byte of x is zero (no carries cross
        // bytes because the high bits are masked off before the addition).
        uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        n += size_t(std::popcount(zero));
    }
    for (; p < end; ++p) n += *p == '\n';
    return n;
}

bool is_xml_char(uint32_t cp) noexcept {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The character an entity reference (the text between '&' and ';') stands for.
std::optional<uint32_t> resolve_entity(std::string_view e) noexcept {
    if (e == "lt") return '<';
    if (e == "gt") return '>';
    if (e == "amp") return '&';
    if (e == "apos") return '\'';
    if (e == "quot") return '"';
    if (e.size() < 2 || e[0] != '#') return std::nullopt;
    bool hex = e[1] == 'x';
    std::string_view digits = e.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    uint32_t cp = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) return std::nullopt;
    }
    if (!is_xml_char(cp)) return std::nullopt;
    return cp;
}

std::string_view trim(std::string_view s) noexcept {
    size_t a = 0, b = s.size();
    while (a < b && is_ws(s[a])) ++a;
    while (b > a && is_ws(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A name for an error message: at most 80 bytes, invalid UTF-8 replaced by '?'.
std::string printable(std::string_view s) {
    std::string out;
    const char* p = s.data();
    const char* e = p + std::min<size_t>(s.size(), 80);
    while (p < e) {
        const char* bad = find_invalid_utf8(p, e);
        if (!bad) {
            out.append(p, e);
            break;
        }
        out.append(p, bad);
        out.push_back('?');
        p = bad + 1;
    }
    if (s.size() > 80) out += "...";
    return out;
}

}  // namespace

std::string XmlError::display() const {
    return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---- attributes -----------------------------------------------------------------------------

bool XmlAttributes::next(XmlAttribute& out) noexcept {
    while (p_ < end_) {
        while (p_ < end_ && is_ws(*p_)) ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '"' || *p_ == '\'') {  // a stray quoted value: skip it whole
            const void* close = std::memchr(p_ + 1, *p_, size_t(end_ - p_ - 1));
            p_ = close ? static_cast<const char*>(close) + 1 : end_;
            continue;
        }
        const char* k = p_;
        while (p_ < end_ && !is_ws(*p_) && *p_ != '=' && *p_ != '"' && *p_ != '\'') ++p_;
        std::string_view key(k, size_t(p_ - k));
        while (p_ < end_ && is_ws(*p_)) ++p_;
        if (p_ >= end_ || *p_ != '=') continue;  // a key without a value: skipped
        ++p_;
        while (p_ < end_ && is_ws(*p_)) ++p_;
        if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) continue;  // unquoted value: skipped
        const char* v = p_ + 1;
        const void* close = std::memchr(v, *p_, size_t(end_ - v));
        if (!close) {
            p_ = end_;
            return false;
        }
        p_ = static_cast<const char*>(close) + 1;
        if (key.empty()) continue;
        out = {key, std::string_view(v, size_t(static_cast<const char*>(close) - v))};
        return true;
    }
    return false;
}

std::optional<std::string_view> XmlAttributes::find(std::string_view key) const noexcept {
    XmlAttributes it = *this;
    XmlAttribute a;
    while (it.next(a))
        if (a.key == key) return a.value;
    return std::nullopt;
}

// ---- reader ---------------------------------------------------------------------------------

XmlReader XmlReader::from_memory(std::string_view data, bool declared) {
    XmlReader r;
    size_t mark = 0;
    r.encoding_ = detect_encoding(data, declared, mark);
    // The mark is no character of the document: columns count from after it.
    data.remove_prefix(mark);
    if (r.encoding_ != Encoding::Utf8) {
        std::string text;
        decode(r.encoding_, data.data(), data.data() + data.size(), true, text);
        // The decoded text lives in buf_, whose address survives moving the reader.
        r.buf_ = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(r.buf_.get(), text.data(), text.size());
        data = std::string_view(r.buf_.get(), text.size());
    }
    r.base_ = r.p_ = data.data();
    r.end_ = data.data() + data.size();
    r.eof_ = true;
    return r;
}

namespace {

// The value of the encoding pseudo-attribute of an XML declaration at the start of `head`, or
// empty.
std::string_view declared_encoding(std::string_view head) noexcept {
    if (head.size() < 6 || !head.starts_with("<?xml") || !is_ws(head[5])) return {};
    size_t close = head.find("?>");
    if (close == std::string_view::npos) return {};
    std::string_view decl = head.substr(0, close);
    size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t q = at + 8;
    while (q < decl.size() && is_ws(decl[q])) ++q;
    if (q == decl.size() || decl[q] != '=') return {};
    ++q;
    while (q < decl.size() && is_ws(decl[q])) ++q;
    if (q == decl.size() || (decl[q] != '"' && decl[q] != '\'')) return {};
    size_t end = decl.find(decl[q], q + 1);
    if (end == std::string_view::npos) return {};
    return decl.substr(q + 1, end - q - 1);
}

// Windows-1252 at 0x80 to 0x9F; the five bytes it leaves undefined keep their C1 code points.
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

XmlReader::Encoding XmlReader::detect_encoding(std::string_view head, bool declared,
                                               size_t& mark) noexcept {
    mark = 0;
    if (head.starts_with("\xEF\xBB\xBF")) {
        mark = 3;
        return Encoding::Utf8;
    }
    if (head.starts_with("\xFF\xFE")) {
        mark = 2;
        return Encoding::Utf16Le;
    }
    if (head.starts_with("\xFE\xFF")) {
        mark = 2;
        return Encoding::Utf16Be;
    }
    // "<?" in UTF-16 without a mark.
    if (head.starts_with(std::string_view("<\0?\0", 4))) return Encoding::Utf16Le;
    if (head.starts_with(std::string_view("\0<\0?", 4))) return Encoding::Utf16Be;
    if (!declared) return Encoding::Utf8;
    std::string_view name = declared_encoding(head);
    for (std::string_view latin1 :
         {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin-1", "latin1", "l1"})
        if (velora_core::equals_nocase(name, latin1)) return Encoding::Latin1;
    for (std::string_view cp1252 : {"windows-1252", "cp1252"})
        if (velora_core::equals_nocase(name, cp1252)) return Encoding::Windows1252;
    // Declared UTF-16 but written in one-byte units (a text already decoded): read as it is.
    return Encoding::Utf8;
}

size_t XmlReader::decode(Encoding enc, const char* p, const char* end, bool last,
                         std::string& out) {
    const char* const begin = p;
    if (enc == Encoding::Latin1 || enc == Encoding::Windows1252) {
        out.reserve(out.size() + size_t(end - p));
        for (; p < end; ++p) {
            auto b = static_cast<unsigned char>(*p);
            if (b < 0x80)
                out.push_back(char(b));
            else
                append_utf8(out, enc == Encoding::Windows1252 && b < 0xA0 ? kWindows1252[b - 0x80]
                                                                          : uint32_t(b));
        }
        return size_t(end - begin);
    }
    const bool le = enc == Encoding::Utf16Le;
    auto unit = [le](const char* q) {
        auto a = static_cast<unsigned char>(q[0]), b = static_cast<unsigned char>(q[1]);
        return le ? uint32_t(a | (b << 8)) : uint32_t((a << 8) | b);
    };
    while (end - p >= 2) {
        uint32_t u = unit(p);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (end - p < 4) {
                if (!last) break;  // the pair's second half comes with the next read
                append_utf8(out, 0xFFFD);
                p += 2;
                continue;
            }
            uint32_t low = unit(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                p += 4;
                continue;
            }
            u = 0xFFFD;  // a high surrogate alone
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = 0xFFFD;  // a low surrogate alone
        }
        append_utf8(out, u);
        p += 2;
    }
    if (last && p < end) {  // an odd byte at the very end
        append_utf8(out, 0xFFFD);
        p = end;
    }
    return size_t(p - begin);
}

std::expected<XmlReader, velora_core::ParseError> XmlReader::open_file(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return std::unexpected(velora_core::ParseError::io_errno(EINVAL));
    auto file = open_regular(path);
    if (!file) return std::unexpected(std::move(file.error()));
    XmlReader r = read_in_pieces();
    r.fd_ = file->release();
    return r;
}

XmlReader XmlReader::from_source(std::unique_ptr<ByteSource> source) {
    XmlReader r = read_in_pieces();
    r.source_ = std::move(source);
    return r;
}

XmlReader XmlReader::read_in_pieces() {
    XmlReader r;
    r.cap_ = 2 * kReadSize;
    r.buf_ = std::make_unique<char[]>(r.cap_);
    r.base_ = r.p_ = r.end_ = r.buf_.get();
    r.eof_ = false;
    // Nothing is read yet: a read that fails is reported by `next`, as a fault of the input
    // with the system's reason, and the first `next` looks for a byte order mark.
    r.bom_pending_ = true;
    return r;
}

XmlReader::XmlReader(XmlReader&& o) noexcept
    : base_(o.base_),
      p_(o.p_),
      end_(o.end_),
      eof_(o.eof_),
      fd_(o.fd_),
      source_(std::move(o.source_)),
      buf_(std::move(o.buf_)),
      cap_(o.cap_),
      base_line_(o.base_line_),
      base_column_(o.base_column_),
      open_names_(std::move(o.open_names_)),
      open_ends_(std::move(o.open_ends_)),
      scratch_(std::move(o.scratch_)),
      attr_scratch_(std::move(o.attr_scratch_)),
      pending_(o.pending_),
      unresolved_(o.unresolved_),
      bom_pending_(o.bom_pending_),
      element_seen_(o.element_seen_),
      encoding_(o.encoding_),
      raw_(std::move(o.raw_)),
      decoded_(std::move(o.decoded_)),
      carry_(std::move(o.carry_)),
      limits_(o.limits_) {
    o.fd_ = -1;
}

XmlReader::~XmlReader() {
    if (fd_ >= 0) ::close(fd_);
}

XmlError XmlReader::error_at(const char* at, std::string message) const {
    uint64_t line = base_line_, column = base_column_;
    for (const char* q = base_; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {std::move(message), line, column};
}

std::expected<size_t, XmlError> XmlReader::read_some(char* dst, size_t want) {
    size_t got = 0;
    if (source_) {
        while (got < want) {
            auto n = source_->read(dst + got, want - got);
            if (!n) return std::unexpected(XmlError{n.error().display(), base_line_, base_column_});
            if (*n == 0) {
                eof_ = true;
                break;
            }
            got += *n;
        }
        return got;
    }
    while (got < want) {
        ssize_t n = ::read(fd_, dst + got, std::min(kReadSize, want - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            return std::unexpected(
                XmlError{"read failed: " + std::error_code(err, std::generic_category()).message(),
                         base_line_, base_column_});
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        got += size_t(n);
    }
    return got;
}

// Keeps the unconsumed bytes [p_, end_) and appends at least one more read to them. Returns false
// at the end of the file. A token longer than the window makes the next read as long as the token
// so far, so rescanning a growing token stays linear overall.
std::expected<bool, XmlError> XmlReader::refill() {
    if (eof_) return false;
    // Account the discarded bytes [base_, p_) to the position of the window start.
    if (size_t lines = count_newlines(base_, p_)) {
        base_line_ += lines;
        const char* last = base_;
        for (const char* q = p_; q > base_; --q)
            if (q[-1] == '\n') {
                last = q;
                break;
            }
        base_column_ = 1 + uint64_t(p_ - last);
    } else {
        base_column_ += uint64_t(p_ - base_);
    }
    base_ = p_;
    size_t keep = size_t(end_ - p_);
    // A token is scanned again from its start after each refill, so the window holds it whole.
    if (limits_.token && keep > limits_.token) [[unlikely]]
        return std::unexpected(error_at(p_, token_too_long(limits_.token)));
    size_t want = std::max(kReadSize, keep);
    if (encoding_ != Encoding::Utf8) {
        // Read the bytes aside, then append their UTF-8 form to the window.
        size_t carried = carry_.size();
        raw_.resize(carried + want);
        std::memcpy(raw_.data(), carry_.data(), carried);
        auto got = read_some(raw_.data() + carried, want);
        if (!got) return std::unexpected(std::move(got.error()));
        decoded_.clear();
        const char* raw = raw_.data();
        size_t used = decode(encoding_, raw, raw + carried + *got, eof_, decoded_);
        carry_.assign(raw + used, raw + carried + *got);
        want = decoded_.size();
    }
    if (cap_ < keep + want) {
        size_t cap = std::max(cap_ * 2, keep + want);
        auto bigger = std::make_unique<char[]>(cap);
        std::memcpy(bigger.get(), p_, keep);
        buf_ = std::move(bigger);
        cap_ = cap;
    } else if (keep) {
        std::memmove(buf_.get(), p_, keep);
    }
    char* buf = buf_.get();
    base_ = p_ = buf;
    end_ = buf + keep;
    if (encoding_ != Encoding::Utf8) {
        std::memcpy(buf + keep, decoded_.data(), decoded_.size());
        end_ += decoded_.size();
        return !decoded_.empty() || !eof_;
    }
    auto got = read_some(buf + keep, want);
    if (!got) return std::unexpected(std::move(got.error()));
    end_ += *got;
    return *got > 0;
}

std::expected<void, XmlError> XmlReader::start_file() {
    // The first read fills the window (8 KiB, or the whole of a shorter file), which holds the
    // mark or declaration of any document that has one.
    auto more = refill();
    if (!more) return std::unexpected(std::move(more.error()));
    size_t mark = 0;
    encoding_ = detect_encoding(std::string_view(p_, size_t(end_ - p_)), true, mark);
    p_ += mark;
    base_ = p_;  // columns count from after the mark
    if (encoding_ == Encoding::Utf8) return {};
    // Decode what the first read brought, in place of the raw bytes.
    decoded_.clear();
    size_t used = decode(encoding_, p_, end_, eof_, decoded_);
    carry_.assign(p_ + used, end_);
    if (cap_ < decoded_.size()) {
        cap_ = decoded_.size();
        buf_ = std::make_unique<char[]>(cap_);
    }
    std::memcpy(buf_.get(), decoded_.data(), decoded_.size());
    base_ = p_ = buf_.get();
    end_ = p_ + decoded_.size();
    return {};
}

std::expected<XmlEvent, XmlError> XmlReader::next() {
    // pending_ never outlives a call, so the scratch text of the previous event can go.
    scratch_.clear();
    unresolved_ = false;
    if (bom_pending_) [[unlikely]] {
        bom_pending_ = false;
        auto started = start_file();
        if (!started) return std::unexpected(std::move(started.error()));
    }
    for (;;) {
        XmlEvent ev = XmlEvent::Eof;
        if (p_ == end_) {
            if (!eof_) {
                auto more = refill();
                if (!more) return std::unexpected(std::move(more.error()));
                continue;
            }
            // End of input. Input without any element (empty, only text, JSON given by mistake) is
            // no document at all, and one with elements still open was cut short.
            if (!element_seen_ || !open_ends_.empty())
                return std::unexpected(error_at(p_, "no element found"));
            emit_pending(ev);
            return ev;
        }
        auto step = *p_ == '<' ? scan_markup(ev) : scan_text(ev);
        if (!step) return std::unexpected(std::move(step.error()));
        if (*step == Step::Event) return ev;
        if (*step == Step::More) {
            // Scanners return More only before the end of input and without consuming anything,
            // so the token restarts at p_ once the window holds more bytes.
            auto more = refill();
            if (!more) return std::unexpected(std::move(more.error()));
        }
    }
}

void XmlReader::emit_pending(XmlEvent& ev) {
    if (!pending_) return;
    pending_ = false;
    std::string_view t = trim(scratch_);
    if (t.empty()) return;
    text_ = unresolved_ ? std::string_view() : t;
    ev = XmlEvent::Text;
}

std::expected<XmlReader::Step, XmlError> XmlReader::scan_text(XmlEvent& ev) {
    const char* start = p_;
    // Indentation between tags is the most common text: skip it without further work.
    if (!pending_) {
        while (start < end_ && is_ws(*start)) ++start;
        if (start == end_) {  // whitespace to the end of the window: consumed, it means nothing
            p_ = end_;
            return Step::Skip;
        }
    }
    const void* found = std::memchr(start, '<', size_t(end_ - start));
    const char* lt = found ? static_cast<const char*>(found) : end_;
    if (lt == start) {  // only whitespace before the markup (pending_ is false here)
        p_ = lt;
        return Step::Skip;
    }
    // The byte after '<' tells whether the text ends here (a tag) or goes on past a comment,
    // processing instruction or CDATA section.
    if ((!found || lt + 1 == end_) && !eof_) return Step::More;
    bool ends = lt + 1 >= end_ || (lt[1] != '!' && lt[1] != '?');
    if (!pending_ && ends) {
        const char* q = start;
        while (q < lt && !kTextSpecial[static_cast<unsigned char>(*q)]) ++q;
        if (q == lt) {
            // Zero-copy: the trimmed text is a view into the window, valid until the next call.
            std::string_view t = trim(std::string_view(start, size_t(lt - start)));
            p_ = lt;
            text_ = t;
            ev = XmlEvent::Text;
            return Step::Event;  // non-empty: start < lt and *start is not whitespace
        }
    }
    auto ok = append_text(start, lt, true);
    if (!ok) return std::unexpected(std::move(ok.error()));
    pending_ = true;
    p_ = lt;
    if (ends) {
        emit_pending(ev);
        return ev == XmlEvent::Text ? Step::Event : Step::Skip;
    }
    return Step::Skip;
}

// Appends one piece of character data to the scratch text: checks UTF-8, normalises CR LF and
// lone CR to LF and, unless the piece is a CDATA section, resolves entity references.
std::expected<void, XmlError> XmlReader::append_text(const char* a, const char* b, bool resolve) {
    // Text that is not UTF-8 reads as the empty text, like a text with an unresolvable entity.
    if (find_invalid_utf8(a, b)) unresolved_ = true;
    while (a < b) {
        const char* s = a;
        while (s < b && *s != '\r' && (*s != '&' || !resolve)) ++s;
        scratch_.append(a, s);
        a = s;
        if (a == b) break;
        if (*a == '\r') {
            scratch_.push_back('\n');
            ++a;
            if (a < b && *a == '\n') ++a;
            continue;
        }
        // An entity reference: at most 32 bytes up to its ';'.
        const void* semi = std::memchr(a + 1, ';', std::min<size_t>(size_t(b - a - 1), 32));
        std::optional<uint32_t> cp;
        if (semi)
            cp = resolve_entity(
                std::string_view(a + 1, size_t(static_cast<const char*>(semi) - a - 1)));
        if (!cp) {
            unresolved_ = true;
            scratch_.push_back('&');
            ++a;
            continue;
        }
        append_utf8(scratch_, *cp);
        a = static_cast<const char*>(semi) + 1;
    }
    // A text joined from many pieces (around comments) grows here rather than in the window.
    if (limits_.token && scratch_.size() > limits_.token) [[unlikely]]
        return std::unexpected(error_at(b, token_too_long(limits_.token)));
    return {};
}

std::expected<XmlReader::Step, XmlError> XmlReader::scan_markup(XmlEvent& ev) {
    if (end_ - p_ < 2) {
        if (!eof_) return Step::More;
        return std::unexpected(error_at(p_, "unexpected end of input after '<'"));
    }
    char c = p_[1];
    if (c == '?') return skip_until(p_ + 2, "?>", "processing instruction");
    if (c == '!') {
        if (end_ - p_ < 9 && !eof_) return Step::More;
        std::string_view head(p_, std::min<size_t>(size_t(end_ - p_), 9));
        if (head.starts_with("<!--")) return skip_until(p_ + 4, "-->", "comment");
        if (head == "<![CDATA[") return scan_cdata();
        if (head == "<!DOCTYPE") return skip_doctype();
        return std::unexpected(error_at(p_, "invalid markup after '<!'"));
    }
    // A tag ends the text being assembled: deliver that first and come back for the tag.
    if (pending_) {
        emit_pending(ev);
        return ev == XmlEvent::Text ? Step::Event : Step::Skip;
    }
    return c == '/' ? scan_end_tag(ev) : scan_start_tag(ev);
}

std::expected<XmlReader::Step, XmlError> XmlReader::skip_until(const char* from,
                                                               std::string_view terminator,
                                                               const char* what) {
    const char* q = from;
    while (q < end_) {
        const void* f = std::memchr(q, terminator[0], size_t(end_ - q));
        if (!f) break;
        const char* hit = static_cast<const char*>(f);
        if (size_t(end_ - hit) < terminator.size()) break;
        if (std::memcmp(hit, terminator.data(), terminator.size()) == 0) {
            p_ = hit + terminator.size();
            return Step::Skip;
        }
        q = hit + 1;
    }
    if (!eof_) return Step::More;
    return std::unexpected(error_at(p_, std::string("unclosed ") + what));
}

std::expected<XmlReader::Step, XmlError> XmlReader::scan_cdata() {
    const char* from = p_ + 9;
    auto skipped = skip_until(from, "]]>", "CDATA section");
    if (!skipped || *skipped != Step::Skip) return skipped;
    // skip_until moved p_ past the terminator; the content is the text of a CDATA section.
    auto ok = append_text(from, p_ - 3, false);
    if (!ok) return std::unexpected(std::move(ok.error()));
    pending_ = true;
    return Step::Skip;
}

std::expected<XmlReader::Step, XmlError> XmlReader::skip_doctype() {
    // The declaration with its internal subset: brackets nest, quoted literals and comments may
    // hold any of '[', ']' and '>'. Nothing inside is interpreted.
    const char* q = p_ + 9;
    int depth = 0;
    while (q < end_) {
        char c = *q;
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(q + 1, c, size_t(end_ - q - 1));
            if (!close) break;
            q = static_cast<const char*>(close) + 1;
            continue;
        }
        if (c == '<' && depth > 0) {
            if (end_ - q < 4) break;
            if (std::memcmp(q, "<!--", 4) == 0) {
                const char* r = q + 4;
                const char* hit = nullptr;
                while (r + 3 <= end_) {
                    const void* f = std::memchr(r, '-', size_t(end_ - r));
                    if (!f) break;
                    const char* h = static_cast<const char*>(f);
                    if (end_ - h >= 3 && std::memcmp(h, "-->", 3) == 0) {
                        hit = h;
                        break;
                    }
                    r = h + 1;
                }
                if (!hit) break;
                q = hit + 3;
                continue;
            }
        }
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            p_ = q + 1;
            return Step::Skip;
        }
        ++q;
    }
    if (!eof_) return Step::More;
    return std::unexpected(error_at(p_, "unclosed document type declaration"));
}

std::expected<XmlReader::Step, XmlError> XmlReader::scan_start_tag(XmlEvent& ev) {
    const char* name_begin = p_ + 1;
    if (!is_name_start(static_cast<unsigned char>(*name_begin))) {
        std::string msg = "invalid character after '<'";
        if (*name_begin > ' ' && *name_begin < 0x7f) msg += std::string(" ('") + *name_begin + "')";
        return std::unexpected(error_at(name_begin, msg));
    }
    const char* q = name_begin;
    while (q < end_ && !is_name_end(*q)) ++q;
    const char* name_end = q;
    const char* attrs = q;
    // Find the closing '>' outside quoted attribute values.
    for (;;) {
        if (q == end_) {
            if (!eof_) return Step::More;
            return std::unexpected(
                error_at(p_, "unexpected end of input inside tag <" +
                                 printable({name_begin, size_t(name_end - name_begin)}) + ">"));
        }
        char c = *q;
        if (c == '>') break;
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(q + 1, c, size_t(end_ - q - 1));
            if (!close) {
                q = end_;
                continue;
            }
            const char* cl = static_cast<const char*>(close);
            if (const void* lt = std::memchr(q + 1, '<', size_t(cl - q - 1)))
                return std::unexpected(
                    error_at(static_cast<const char*>(lt), "'<' in attribute value"));
            q = cl + 1;
            continue;
        }
        if (c == '<')
            return std::unexpected(error_at(
                q,
                "unclosed tag <" + printable({name_begin, size_t(name_end - name_begin)}) + ">"));
        ++q;
    }
    if (const char* bad = find_invalid_utf8(name_begin, name_end))
        return std::unexpected(error_at(bad, "invalid UTF-8 in element name"));
    bool empty = q > attrs && q[-1] == '/';
    name_ = std::string_view(name_begin, size_t(name_end - name_begin));
    attrs_begin_ = attrs;
    attrs_end_ = empty ? q - 1 : q;
    std::string_view attr_text(attrs_begin_, size_t(attrs_end_ - attrs_begin_));
    if (!is_valid_utf8(attr_text)) {
        // Attribute values are taken as written, with the bytes that are not UTF-8 replaced.
        attr_scratch_.clear();
        append_utf8_lossy(attr_scratch_, attr_text);
        attrs_begin_ = attr_scratch_.data();
        attrs_end_ = attrs_begin_ + attr_scratch_.size();
    }
    if (!empty) {
        if (limits_.depth && open_ends_.size() >= limits_.depth) [[unlikely]]
            return std::unexpected(
                error_at(name_begin,
                         "elements nested more than " + std::to_string(limits_.depth) + " deep"));
        open_names_.append(name_);
        open_ends_.push_back(open_names_.size());
    }
    p_ = q + 1;
    element_seen_ = true;
    ev = empty ? XmlEvent::Empty : XmlEvent::Start;
    return Step::Event;
}

std::expected<XmlReader::Step, XmlError> XmlReader::scan_end_tag(XmlEvent& ev) {
    const char* name_begin = p_ + 2;
    const char* q = name_begin;
    while (q < end_ && !is_ws(*q) && *q != '>' && *q != '<') ++q;
    const char* name_end = q;
    while (q < end_ && is_ws(*q)) ++q;
    if (q == end_) {
        if (!eof_) return Step::More;
        return std::unexpected(error_at(p_, "unexpected end of input inside an end tag"));
    }
    std::string_view name(name_begin, size_t(name_end - name_begin));
    if (*q != '>')
        return std::unexpected(error_at(q, "expected '>' to close </" + printable(name)));
    if (open_ends_.empty())
        return std::unexpected(
            error_at(p_, "unexpected end tag </" + printable(name) + ">: no element is open"));
    size_t top_begin = open_ends_.size() > 1 ? open_ends_[open_ends_.size() - 2] : 0;
    std::string_view top(open_names_.data() + top_begin, open_ends_.back() - top_begin);
    if (top != name)
        return std::unexpected(error_at(p_, "mismatched end tag: expected </" + printable(top) +
                                                ">, found </" + printable(name) + ">"));
    open_names_.resize(top_begin);
    open_ends_.pop_back();
    name_ = name;
    p_ = q + 1;
    ev = XmlEvent::End;
    return Step::Event;
}

}  // namespace velora_io
