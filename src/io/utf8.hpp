#pragma once
// UTF-8 checks shared by the CSV and XML readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velora_io {

// The length of the longest valid UTF-8 prefix of `s` (equal to s.size() when all of it is
// valid): no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_valid_up_to(std::string_view s) noexcept;

inline bool is_valid_utf8(std::string_view s) noexcept {
    return utf8_valid_up_to(s) == s.size();
}

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF; the caller checks).
void append_utf8(std::string& out, uint32_t cp);

// Appends `s` with every maximal invalid sequence replaced by U+FFFD, as Python's
// `bytes.decode("utf-8", "replace")` does.
void append_utf8_lossy(std::string& out, std::string_view s);

}  // namespace velora_io
