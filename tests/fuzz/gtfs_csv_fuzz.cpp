// One large GTFS file's text (stops, trips or stop times) read into a list on one thread, and read
// on two threads split at a chosen byte, into a list and into a sink: all three must give the
// same records, fault and warnings. The first three bytes choose the file, strictness and the
// byte of the split.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../native/describe_records.hpp"
#include "core/warnings.hpp"
#include "gtfs/parse.hpp"
#include "gtfs/types.hpp"

using namespace velora_gtfs;

namespace {

template <class Model>
std::vector<std::string> read(std::string_view text, bool lenient, uint64_t split_at, bool sink) {
    velora_core::WarningSink warnings;
    FileOptions opt{lenient, FaultOrder::CsvFirst, &warnings, split_at, nullptr};
    std::vector<std::string> out;
    if (sink) {
        Recorder<Model> recorder;
        auto r = parse_into<Model>(CsvSource(text), opt, recorder);
        if (!r) {
            out.push_back("!" + r.error().display());
        } else {
            out = std::move(recorder.rows);
            if (recorder.finished) out.push_back("finished");
        }
    } else {
        Interner in;
        auto r = parse_file<Model>(CsvSource(text), opt, in);
        if (!r) {
            out.push_back("!" + r.error().display());
        } else {
            for (const Model& m : *r) out.push_back(describe(m));
            out.push_back("finished");
        }
    }
    for (const auto& w : warnings.warnings()) out.push_back("?" + w.message);
    return out;
}

template <class Model>
void check(std::string_view text, bool lenient, uint64_t at) {
    const auto one = read<Model>(text, lenient, 0, false);
    if (read<Model>(text, lenient, at, false) != one) std::abort();
    if (read<Model>(text, lenient, at, true) != one) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool lenient = data[0] & 4;
    std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    const uint64_t at = 1 + (data[1] | uint64_t(data[2]) << 8) % (text.size() + 1);
    switch (data[0] % 3) {
        case 0:
            check<velora_core::StopTime>(text, lenient, at);
            break;
        case 1:
            check<velora_core::Trip>(text, lenient, at);
            break;
        default:
            check<velora_core::Stop>(text, lenient, at);
            break;
    }
    return 0;
}
