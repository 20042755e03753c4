// The XML pull parser on arbitrary bytes: every event up to the end or the first error, read from
// memory and again from a source giving it in small pieces (the input's first byte sets their
// size), which must see the same events.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "io/xml.hpp"

namespace {

// The bytes of a string in pieces of at most `piece` bytes.
class Pieces final : public velora_io::ByteSource {
  public:
    Pieces(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
    velora_core::ParseResult<size_t> read(char* out, size_t n) override {
        n = std::min({n, piece_, data_.size()});
        data_.copy(out, n);
        data_.remove_prefix(n);
        return n;
    }
    uint64_t size_hint() const noexcept override { return data_.size(); }

  private:
    std::string_view data_;
    size_t piece_;
};

// Every event with its name, text and attributes, and the error that ended the read.
std::string events(velora_io::XmlReader xml) {
    std::string out;
    for (;;) {
        auto ev = xml.next();
        if (!ev) return out + "error: " + ev.error().display();
        if (*ev == velora_io::XmlEvent::Eof) return out;
        // Each view as long as it is valid: the name of a tag, the attributes of an opening one,
        // the text of a text.
        out += std::to_string(int(*ev)) + " ";
        if (*ev == velora_io::XmlEvent::Text) {
            out += std::string(xml.text()) + "\n";
            continue;
        }
        out += std::string(xml.name()) + "\n";
        if (*ev == velora_io::XmlEvent::End) continue;
        velora_io::XmlAttribute a;
        for (auto attrs = xml.attributes(); attrs.next(a);)
            out += " " + std::string(a.key) + "=" + std::string(a.value) + "\n";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string whole = events(velora_io::XmlReader::from_memory(text));
    std::string pieces =
        events(velora_io::XmlReader::from_source(std::make_unique<Pieces>(text, piece)));
    if (whole != pieces) std::abort();
    return 0;
}
