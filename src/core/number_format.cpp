#include "core/number_format.hpp"

#include <charconv>
#include <cmath>

namespace velora_core {

void append_float(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // chars_format::fixed without a precision gives the shortest round-trip digits in plain
    // notation; the largest finite double needs 309 integer digits plus sign.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, res.ptr);
}

std::string format_float(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

}  // namespace velora_core
