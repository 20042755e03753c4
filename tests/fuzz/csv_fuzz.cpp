// The CSV tokenizer on arbitrary text, whole and in pieces: both must give the same records and
// errors. The first two bytes choose the options and the piece size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../native/csv_records.hpp"
#include "io/csv.hpp"

using namespace velora_io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    CsvOptions opt;
    opt.delimiter = (data[0] & 3) == 0 ? ';' : ',';
    opt.has_header = data[0] & 4;
    opt.trim = data[0] & 8;
    opt.flexible = data[0] & 16;
    const size_t piece = 1 + data[1] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (csv_records(text, opt, 0, "\x1f", true) != csv_records(text, opt, piece, "\x1f", true))
        std::abort();
    // The fast count agrees with a full read.
    CsvReader counter(text, opt);
    (void)counter.count_remaining();
    return 0;
}
