#pragma once
// UTF-8 validation shared by the CSV and XML readers.
#include <cstddef>
#include <string_view>

namespace velora_io {

// The length of the longest valid UTF-8 prefix of `s` (equal to s.size() when all of it is
// valid): no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_valid_up_to(std::string_view s) noexcept;

inline bool is_valid_utf8(std::string_view s) noexcept {
    return utf8_valid_up_to(s) == s.size();
}

}  // namespace velora_io
