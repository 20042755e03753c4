// A download converted by the batch pipeline: the input is a ZIP archive (holding TXC documents
// and ZIPs of them), read from a file as convert_files reads its sources, on two threads.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert/pipeline.hpp"

namespace {

// One file per process, rewritten for every input and removed when the process exits.
struct InputFile {
    std::string path;
    InputFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/velora_batch_fuzz_" +
               std::to_string(::getpid()) + ".zip";
    }
    ~InputFile() { ::unlink(path.c_str()); }
};

const std::string& input_path() {
    static const InputFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
    if (!written) return 0;
    using velora_convert::ConversionPipeline;
    ConversionPipeline::Limits limits;
    limits.jobs = 2;
    auto pipeline = ConversionPipeline::start(
        velora_convert::TxcToGtfsConverter(velora_convert::ConversionOptions::default_()), {path},
        limits);
    if (pipeline) {
        while (!(*pipeline)->step(std::chrono::milliseconds(100)).finished) {
        }
        (void)(*pipeline)->finish();
    }
    return 0;
}
