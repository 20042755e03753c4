#include "core/warnings.hpp"

#include <cstdio>

namespace velora_core {

void WarningSink::add(Warning w) {
    if (out_) {
        out_->push_back(std::move(w));
        return;
    }
    // One write per line, so lines from threads reading at the same time do not interleave.
    std::string line = "Warning: " + w.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velora_core
