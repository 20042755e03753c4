// Every Deflate level the build links, on the same text: the size of the archive member and the
// wall time, compressed as the ZIP writer does (independent 4 MiB pieces on every core).
//
//   deflate_levels FILE [FILE...]
//
// Prints one line per library and level: compressed bytes, ratio against libdeflate level 6 (the
// writer's default), seconds and MB/s.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each 4 MiB piece (4194304 bytes) is compressed as a separate, independent Deflate stream, so no
// piece refers back to an earlier one.
constexpr size_t kPiece = size_t(4) << 20;

// Total compressed bytes over all pieces, and wall time for one whole run, thread start and join
// included.
struct Result {
    size_t bytes = 0;
    double seconds = 0;
};

// Compresses `text` piece by piece on `threads` threads with `compress(piece, out) -> size`.
template <class MakeCompressor>
Result run(const std::string& text, unsigned threads, MakeCompressor make) {
    // Ceiling division: 10 MiB of text gives 3 pieces, the last one 2 MiB. Empty text gives 0
    // pieces, and every thread exits at once.
    const size_t pieces = (text.size() + kPiece - 1) / kPiece;
    std::vector<size_t> sizes(pieces);
    // Each thread claims the next piece index with an atomic increment. Every size goes to its own
    // slot, so the threads need no lock.
    std::atomic<size_t> next{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // make() is called once per thread, so each thread compresses with its own state.
            auto compress = make();
            // Output room is the piece plus an eighth plus 4096 bytes, for input that does not
            // shrink. Both compressors here return 0 for a piece whose output does not fit.
            std::vector<uint8_t> out(kPiece + kPiece / 8 + 4096);
            for (size_t i; (i = next++) < pieces;) {
                // n is kPiece for every piece but the last, which takes what remains.
                const size_t at = i * kPiece, n = std::min(kPiece, text.size() - at);
                sizes[i] = compress(reinterpret_cast<const uint8_t*>(text.data() + at), n,
                                    out.data(), out.size());
            }
        });
    for (auto& th : pool) th.join();
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t s : sizes) r.bytes += s;
    return r;
}

// Returns a factory. Each call allocates a fresh compressor, which is freed when the last copy of
// the returned lambda goes.
auto libdeflate_level(int level) {
    return [level] {
        std::shared_ptr<libdeflate_compressor> c(libdeflate_alloc_compressor(level),
                                                 libdeflate_free_compressor);
        return [c](const uint8_t* in, size_t n, uint8_t* out, size_t room) {
            return libdeflate_deflate_compress(c.get(), in, n, out, room);
        };
    };
}

// Scratch buffer size for each ISA-L level, indexed by level, so isal_level accepts only levels 0
// to 3.
constexpr uint32_t kIsalBuf[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                 ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};

auto isal_level(uint32_t level) {
    return [level] {
        auto buf = std::make_shared<std::vector<uint8_t>>(kIsalBuf[level]);
        auto s = std::make_shared<isal_zstream>();
        return [buf, s, level](const uint8_t* in, size_t n, uint8_t* out, size_t room) {
            // The stream is reset for every piece, and end_of_stream marks the piece as the whole
            // input, giving one standalone stream per piece.
            isal_deflate_init(s.get());
            s->level = level;
            s->level_buf = buf->data();
            s->level_buf_size = uint32_t(buf->size());
            s->end_of_stream = 1;
            s->flush = NO_FLUSH;
            s->next_in = const_cast<uint8_t*>(in);
            s->avail_in = uint32_t(n);
            s->next_out = out;
            s->avail_out = uint32_t(room);
            // On success the result is the compressed byte count. Any other return code counts as
            // 0 bytes.
            return isal_deflate_stateless(s.get()) == COMP_OK ? size_t(s->total_out) : size_t(0);
        };
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deflate_levels FILE [FILE...]\n");
        return 2;
    }
    std::string text;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        text.append(std::istreambuf_iterator<char>(f), {});
    }
    // hardware_concurrency may report 0; at least one thread is used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%.1f MB of text, %u threads, 4 MiB pieces\n", text.size() / 1e6, threads);
    // The level 6 run is the baseline for every ratio, and it is reused for the level 6 line
    // rather than run twice.
    const Result base = run(text, threads, libdeflate_level(6));
    auto line = [&](const char* lib, int level, const Result& r) {
        // The ratio is the relative size difference: 1050 bytes against a base of 1000 prints +5.0
        // %. MB/s uses the uncompressed size in decimal megabytes.
        std::printf("%-10s level %2d  %12zu bytes  %+6.1f %%  %6.3f s  %7.0f MB/s\n", lib, level,
                    r.bytes, 100.0 * (double(r.bytes) / double(base.bytes) - 1), r.seconds,
                    text.size() / 1e6 / r.seconds);
    };
    for (int level = 1; level <= 9; ++level)
        line("libdeflate", level, level == 6 ? base : run(text, threads, libdeflate_level(level)));
    for (uint32_t level = 0; level <= 3; ++level)
        line("isa-l", int(level), run(text, threads, isal_level(level)));
    return 0;
}
