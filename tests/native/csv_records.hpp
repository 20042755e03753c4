#pragma once
// The records a CSV reader gives for a text, for comparing readings: each record as its fields
// joined by `sep`, an error as "!" and its message. `piece` > 0 feeds the text in pieces of that
// many bytes, as a file reader does; `with_header` adds the header names, each as "#" and the
// name, after the records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/csv.hpp"

inline std::vector<std::string> csv_records(std::string_view text, velora_io::CsvOptions opt,
                                            size_t piece = 0, std::string_view sep = "|",
                                            bool with_header = false) {
    using velora_io::CsvReader;
    std::vector<std::string> out;
    std::string held;  // unconsumed bytes plus the next piece
    size_t fed = piece ? std::min(piece, text.size()) : text.size();
    held.assign(text.substr(0, fed));
    CsvReader rd(held, opt, fed == text.size());
    uint64_t offset = 0;
    for (;;) {
        auto st = rd.next();
        if (st == CsvReader::Status::NeedMore) {
            size_t used = rd.consumed();
            offset += used;
            size_t more = std::min(piece, text.size() - fed);
            held = held.substr(used) + std::string(text.substr(fed, more));
            fed += more;
            rd.feed(held, fed == text.size(), offset);
            continue;
        }
        if (st == CsvReader::Status::End) break;
        if (st == CsvReader::Status::Error) {
            out.push_back("!" + rd.error());
            if (rd.failed()) break;
            continue;
        }
        std::string r;
        for (size_t i = 0; i < rd.size(); ++i) {
            if (i) r += sep;
            r += rd[i];
        }
        out.push_back(r);
    }
    if (with_header)
        for (const std::string& h : rd.header()) out.push_back("#" + h);
    return out;
}
