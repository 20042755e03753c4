// Checks of the ZIP layer that Python cannot reach through the feed classes: the writer's zip64
// path for many entries, Stored entries viewed in place, entry data surviving copies and moves,
// the writer's own errors, and entries compressed in pieces at both levels. Built and run by
// tests/test_zip.py with two arguments: an archive of Stored entries (one named "stops.txt") and a
// directory to write "many.zip" and the pieces' archives into, which the test then checks with
// Python's zipfile and unzip. Prints one line per failure and exits non-zero on any.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "check.hpp"
#include "io/zip.hpp"

using namespace velora_io;

static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Bytes that look random to Deflate (libdeflate stores them in stored blocks).
static std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// CSV-like text, which Deflate codes in dynamic Huffman blocks.
static std::string text(size_t n, size_t seed) {
    std::string s;
    while (s.size() < n) {
        s += "T" + std::to_string(seed % 977) + ",12:0" + std::to_string((seed + 1) % 10) + ",stop\n";
        ++seed;
    }
    s.resize(n);
    return s;
}

// The parts of an entry written piece by piece, each with a quirk for joining pieces: empty
// ones, a few bytes (a fixed-code block), incompressible ones (stored blocks), text of many
// lengths (so that the last block ends at every bit offset of its byte).
static std::vector<std::string> quirky_parts() {
    std::vector<std::string> parts;
    for (size_t i = 0; i < 48; ++i) {
        switch (i % 4) {
            case 0:
                parts.push_back(i % 8 ? "" : "x");
                break;
            case 1:
                parts.push_back(text(i * 37 + 1, i));
                break;
            case 2:
                parts.push_back(noise(70000 + i, static_cast<uint32_t>(i)));
                break;
            default:
                parts.push_back(text(200000 + i * 1013, i));
                break;
        }
    }
    return parts;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string stored_path = argv[1];
    const std::string many_path = std::string(argv[2]) + "/many.zip";

    // 70000 entries need the zip64 end records; the archive is read back here and by zipfile.
    {
        ZipWriter w;
        bool added = true;
        for (int i = 0; i < 70000; ++i)
            added = added && w.add("f" + std::to_string(i) + ".txt", std::to_string(i)).has_value();
        expect(added, "adding 70000 entries");
        auto bytes = w.finish();
        expect(bytes.has_value(), "finishing 70000 entries");
        std::ofstream(many_path, std::ios::binary) << *bytes;
        auto a = ZipArchive::open_file(many_path);
        expect(a && a->entries().size() == 70000, "70000 entries read back");
        const ZipArchive::Entry* e = a ? a->find("f69999.txt") : nullptr;
        auto data = e ? a->read(*e) : std::unexpected(ZipError{});
        expect(data && data->view == "69999", "last of 70000 entries");
    }

    // Stored entries of an archive in memory are views into it; from a file they are owned.
    {
        const std::string bytes = slurp(stored_path);
        auto a =
            ZipArchive::open_memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        const ZipArchive::Entry* e = a ? a->find("stops.txt") : nullptr;
        auto data = e ? a->read(*e) : std::unexpected(ZipError{});
        expect(data && data->owned.empty() && data->view.data() >= bytes.data() &&
                   data->view.data() + data->view.size() <= bytes.data() + bytes.size(),
               "stored entry viewed in place");
        auto f = ZipArchive::open_file(stored_path);
        const ZipArchive::Entry* fe = f ? f->find("stops.txt") : nullptr;
        auto fdata = fe ? f->read(*fe) : std::unexpected(ZipError{});
        expect(
            fdata && data && fdata->view == data->view && fdata->view.data() == fdata->owned.data(),
            "stored entry from a file is owned");
        expect(a && !a->find("STOPS.TXT") && !a->find("stops"), "names match exactly");
    }

    // A short content lives inside the string object; copies and moves must follow it.
    {
        ZipWriter w;
        (void)w.add("tiny.txt", "abc");
        auto bytes = w.finish();
        auto a = ZipArchive::open_memory(
            {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
        auto data = a->read(a->entries()[0]);
        ZipEntryData copy = *data;
        ZipEntryData moved = std::move(copy);
        ZipEntryData assigned;
        assigned = moved;
        expect(moved.view == "abc" && moved.view.data() == moved.owned.data(), "moved entry data");
        expect(assigned.view == "abc" && assigned.view.data() == assigned.owned.data(),
               "copied entry data");
    }

    // Writer and opening errors, and the three display forms.
    {
        ZipWriter w;
        (void)w.add("a.txt", "x");
        auto dup = w.add("a.txt", "y");
        expect(!dup && dup.error().display() == "invalid Zip archive: duplicate entry name a.txt",
               "duplicate name refused");
        expect(w.finish().has_value() && !w.finish().has_value(), "writer spent after finish");
        auto missing = ZipArchive::open_file(std::string(argv[2]) + "/absent.zip");
        expect(!missing && missing.error().kind == ZipError::Kind::Io &&
                   missing.error().display() == "i/o error: No such file or directory (os error 2)",
               "missing file is an i/o error");
        expect(ZipError{ZipError::Kind::Unsupported, "x"}.display() == "unsupported Zip archive: x",
               "unsupported display");
    }
    // An add that fails leaves the name free and the archive as it was. Content too large for
    // any archive fails before a byte of it is read (the view's memory is never touched).
    {
        ZipWriter w;
        (void)w.add("a.txt", "x");
        bool threw = false;
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer aborts on an allocation that large instead of throwing.
        threw = true;
#else
        static const char tiny[1] = {};
        try {
            (void)w.add("b.txt", std::string_view(tiny, size_t(1) << 62));
        } catch (const std::exception&) {
            threw = true;
        }
#endif
        expect(threw, "impossible content refused");
        auto again = w.add("b.txt", "y");
        expect(again.has_value(), "name of a failed add is free");
        auto bytes = w.finish();
        auto a = ZipArchive::open_memory(
            {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
        expect(a && a->entries().size() == 2, "failed add left no entry");
        auto b = a ? a->read(a->entries()[1]) : std::unexpected(ZipError{});
        expect(b && b->view == "y", "entry added after a failed add");
    }

    // Entries compressed in pieces on several threads, at both levels: one content given whole
    // (cut into pieces of 4 MiB) and one made part by part. Written for zipfile and unzip too.
    {
        const std::string whole =
            text(5u << 20, 1) + noise(3u << 20, 7) + text(1u << 20, 3) + "end";
        const std::vector<std::string> parts = quirky_parts();
        std::string joined;
        for (const std::string& p : parts) joined += p;
        std::ofstream(std::string(argv[2]) + "/whole.expected", std::ios::binary) << whole;
        std::ofstream(std::string(argv[2]) + "/parts.expected", std::ios::binary) << joined;
        for (ZipLevel level : {ZipLevel::Small, ZipLevel::Fast}) {
            const std::string tag = level == ZipLevel::Small ? "small" : "fast";
            ZipWriter w(level);
            expect(w.add("whole.txt", whole).has_value(), "whole content added, " + tag);
            auto added =
                w.add_parts("parts.txt", parts.size(), [&](size_t i, std::string& scratch) {
                    scratch = parts[i];
                    return std::string_view(scratch);
                });
            expect(added.has_value(), "parts added, " + tag);
            // A part that throws leaves the archive as it was and the name free.
            bool threw = false;
            try {
                (void)w.add_parts("late.txt", 6, [](size_t i, std::string&) -> std::string_view {
                    if (i == 4) throw std::runtime_error("part 4");
                    return "abc";
                });
            } catch (const std::runtime_error&) {
                threw = true;
            }
            expect(threw, "exception of a part rethrown, " + tag);
            expect(w.add_parts("late.txt", 0, {}).has_value(), "no parts: an empty entry, " + tag);
            auto bytes = w.finish();
            expect(bytes.has_value(), "pieces archive finished, " + tag);
            std::ofstream(std::string(argv[2]) + "/pieces_" + tag + ".zip", std::ios::binary)
                << *bytes;
            auto a = ZipArchive::open_memory(
                {reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
            expect(a && a->entries().size() == 3, "three entries, " + tag);
            auto r0 = a ? a->read(a->entries()[0]) : std::unexpected(ZipError{});
            auto r1 = a ? a->read(a->entries()[1]) : std::unexpected(ZipError{});
            auto r2 = a ? a->read(a->entries()[2]) : std::unexpected(ZipError{});
            expect(r0 && r0->view == whole, "whole content read back, " + tag);
            expect(r1 && r1->view == joined, "parts read back, " + tag);
            expect(r2 && r2->view.empty(), "empty entry read back, " + tag);
        }
    }

    return check_exit("zip checks");
}
