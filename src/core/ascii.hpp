#pragma once
// Comparisons that ignore the case of ASCII letters, for names and keywords (file names, CSV
// headers, encoding names, "true" and "nan"): bytes outside A-Z compare as they are, so UTF-8
// text is never folded.
#include <cstddef>
#include <string_view>

namespace velora_core {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

constexpr bool equals_nocase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool ends_with_nocase(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && equals_nocase(s.substr(s.size() - suffix.size()), suffix);
}

// A plain search: meant for short texts (a header line, a file name).
constexpr bool contains_nocase(std::string_view hay, std::string_view needle) noexcept {
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (equals_nocase(hay.substr(i, needle.size()), needle)) return true;
    return false;
}

}  // namespace velora_core
