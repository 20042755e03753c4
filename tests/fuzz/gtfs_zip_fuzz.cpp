// A whole GTFS feed read from ZIP bytes.
#include <cstdint>

#include "gtfs/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)velora_gtfs::GtfsReader(false).read_bytes({data, size});
    return 0;
}
