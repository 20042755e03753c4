// The XML pull parser on arbitrary bytes: every event up to the end or the first error.
#include <cstdint>
#include <string_view>

#include "io/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto xml = velora_io::XmlReader::from_memory(
        std::string_view(reinterpret_cast<const char*>(data), size));
    for (;;) {
        auto ev = xml.next();
        if (!ev || *ev == velora_io::XmlEvent::Eof) break;
    }
    return 0;
}
