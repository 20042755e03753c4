#include "io/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velora_io {

size_t utf8_valid_up_to(std::string_view s) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        // ASCII runs are checked eight bytes at a time; a tail shorter than eight bytes is checked
        // with the word that ends at the last byte (it overlaps bytes already known to be valid).
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        } else if (n >= 8) {
            uint64_t w;
            std::memcpy(&w, b + n - 8, 8);
            if ((w & 0x8080808080808080ULL) == 0) return n;
        }
        unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return i;
        }
        if (i + 1 >= n || b[i + 1] < lo || b[i + 1] > hi) return i;
        for (size_t k = 2; k < len; ++k)
            if (i + k >= n || (b[i + k] & 0xC0) != 0x80) return i;
        i += len;
    }
    return n;
}

namespace {
// Length of the invalid sequence at the start of `s` (which does not begin a valid character):
// the lead byte and the continuation bytes that still fitted it, at least one byte.
size_t invalid_length(const unsigned char* s, size_t n) noexcept {
    unsigned char c = s[0], lo = 0x80, hi = 0xBF;
    size_t need;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    if (n < 2 || s[1] < lo || s[1] > hi) return 1;
    size_t k = 2;
    while (k <= need && k < n && (s[k] & 0xC0) == 0x80) ++k;
    return k;
}
}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    while (!s.empty()) {
        size_t ok = utf8_valid_up_to(s);
        out.append(s.data(), ok);
        s.remove_prefix(ok);
        if (s.empty()) break;
        out += "\xEF\xBF\xBD";  // U+FFFD
        s.remove_prefix(invalid_length(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
    }
}

}  // namespace velora_io
