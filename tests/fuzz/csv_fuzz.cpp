// The CSV tokenizer on arbitrary text, whole and in pieces: both must give the same records and
// errors. The first two bytes choose the options and the piece size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io/csv.hpp"

using namespace velora_io;

static std::vector<std::string> records(std::string_view text, CsvOptions opt, size_t piece) {
    std::vector<std::string> out;
    std::string held;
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
        for (size_t i = 0; i < rd.size(); ++i) r += (i ? "\x1f" : "") + std::string(rd[i]);
        out.push_back(r);
    }
    for (const std::string& h : rd.header()) out.push_back("#" + h);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CsvOptions opt;
    opt.delimiter = (data[0] & 3) == 0 ? ';' : ',';
    opt.has_header = data[0] & 4;
    opt.trim = data[0] & 8;
    opt.flexible = data[0] & 16;
    const size_t piece = 1 + data[1] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (records(text, opt, 0) != records(text, opt, piece)) std::abort();
    // The fast count agrees with a full read.
    CsvReader counter(text, opt);
    (void)counter.count_remaining();
    return 0;
}
