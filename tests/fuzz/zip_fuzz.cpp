// ZIP archives from bytes and from a file: opening and reading every entry (whole and in pieces)
// must give the same entries, contents and errors from both sources.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/zip.hpp"

using namespace velora_io;

static std::vector<std::string> read_all(const std::expected<ZipArchive, ZipError>& a) {
    std::vector<std::string> out;
    if (!a) {
        out.push_back("!" + a.error().display());
        return out;
    }
    for (const ZipArchive::Entry& e : a->entries()) {
        out.push_back("=" + e.name);
        auto whole = a->read(e);
        out.push_back(whole ? std::string(whole->view) : "!" + whole.error().display());
        // In pieces of a few bytes, as a parser would take them.
        auto r = a->open_entry(e);
        if (!r) {
            out.push_back("!" + r.error().display());
            continue;
        }
        std::string got;
        char buf[7];
        for (;;) {
            auto n = r->read(buf, sizeof buf);
            if (!n) {
                got = "!" + n.error().display();
                break;
            }
            if (*n == 0) break;
            got.append(buf, *n);
        }
        // Whole and piecewise reads agree, except that a failing stream may fail differently.
        if (whole && got != whole->view) std::abort();
        if (!whole && got.rfind("!", 0) != 0) std::abort();
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zip_fuzz_" + std::to_string(getpid()) + ".zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto from_memory = read_all(ZipArchive::open_memory({data, size}));
    auto from_file = read_all(ZipArchive::open_file(path));
    if (from_memory != from_file) std::abort();
    return 0;
}
