// Archives written in pieces: an entry cut into parts where the input says, each part compressed
// on its own and joined to the next into one Deflate stream, must read back as the same bytes with
// the right CRC-32, at both compression levels; so must the same content added whole.
//
// Input: byte 0 picks the level (bit 0) and how many cut lengths follow (bits 1-4); each cut length
// is one byte times 97, so parts run from empty to about 24 kB; the rest is the content, its last
// part whatever the cuts leave.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io/zip.hpp"

using namespace velora_io;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const ZipLevel level = data[0] & 1 ? ZipLevel::Fast : ZipLevel::Small;
    size_t cuts = (data[0] >> 1) & 15;
    if (size < 1 + cuts) return 0;
    const std::string_view content(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (size_t k = 0; k < cuts; ++k) {
        size_t n = std::min<size_t>(size_t(data[1 + k]) * 97, content.size() - at);
        parts.push_back(content.substr(at, n));
        at += n;
    }
    parts.push_back(content.substr(at));

    ZipWriter writer(level);
    auto added = writer.add_parts("parts.txt", parts.size(),
                                  [&](size_t i, std::string&) { return parts[i]; });
    if (!added || !writer.add("whole.txt", content)) std::abort();
    auto bytes = writer.finish();
    if (!bytes) std::abort();
    auto archive =
        ZipArchive::open_memory({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    if (!archive || archive->entries().size() != 2) std::abort();
    for (const ZipArchive::Entry& e : archive->entries()) {
        auto back = archive->read(e);  // checks the CRC-32 too
        if (!back || back->view != content) std::abort();
    }
    return 0;
}
