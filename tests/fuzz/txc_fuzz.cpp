// A TransXChange document read from bytes.
#include <cstdint>
#include <string_view>

#include "txc/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)velora_txc::TxcReader::read_bytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
