#include "io/zip_decode.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "io/zip_format.hpp"

namespace velora_io::zip {

std::unexpected<ZipError> Decoder::truncated() const {
    return invalid("truncated " + std::string(method()) + " data in entry " + name_);
}
std::unexpected<ZipError> Decoder::corrupt() const {
    return invalid("corrupt " + std::string(method()) + " data in entry " + name_);
}

namespace {

// The libraries count in `unsigned`; larger pieces are handed over in several calls.
unsigned clamp_uint(size_t n) {
    return static_cast<unsigned>(std::min<size_t>(n, UINT_MAX));
}

class StoredDecoder final : public Decoder {
  public:
    using Decoder::Decoder;
    const char* method() const noexcept override { return "Stored"; }
    std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool last,
                                            std::span<char> out) override {
        size_t n = std::min(in.size(), out.size());
        // An empty entry's input is an empty span that may hold no pointer at all.
        if (n) std::memcpy(out.data(), in.data(), n);
        return DecodeStep{n, n, last && n == in.size()};
    }
};

// Deflate through ISA-L's inflate, which keeps its own copy of the window: the output may go to
// a different buffer on every call.
class DeflateDecoder final : public Decoder {
  public:
    explicit DeflateDecoder(std::string name)
        : Decoder(std::move(name)), s_(std::make_unique<inflate_state>()) {
        // A raw Deflate stream (no wrapper, no checksum of its own), the full 32 KiB window.
        isal_inflate_init(s_.get());
    }
    const char* method() const noexcept override { return "Deflate"; }
    std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool,
                                            std::span<char> out) override {
        inflate_state& s = *s_;
        s.next_in = const_cast<uint8_t*>(in.data());
        s.avail_in = clamp_uint(in.size());
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        s.avail_out = clamp_uint(out.size());
        const unsigned in_before = s.avail_in, out_before = s.avail_out;
        // Negative codes are faults of the data; the positive ones (input or output used up) are
        // reported as success, and no progress is judged by the caller.
        if (isal_inflate(&s) < 0) return corrupt();
        return DecodeStep{in_before - s.avail_in, out_before - s.avail_out,
                          s.block_state == ISAL_BLOCK_FINISH};
    }

  private:
    std::unique_ptr<inflate_state> s_;  // about 85 KiB: history and decoding tables
};

class Bzip2Decoder final : public Decoder {
  public:
    explicit Bzip2Decoder(std::string name) : Decoder(std::move(name)) {
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }
    const char* method() const noexcept override { return "BZIP2"; }
    std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool,
                                            std::span<char> out) override {
        s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        s_.avail_in = clamp_uint(in.size());
        s_.next_out = out.data();
        s_.avail_out = clamp_uint(out.size());
        const unsigned in_before = s_.avail_in, out_before = s_.avail_out;
        int rc = BZ2_bzDecompress(&s_);
        if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
        if (rc != BZ_OK && rc != BZ_STREAM_END) return corrupt();
        return DecodeStep{in_before - s_.avail_in, out_before - s_.avail_out, rc == BZ_STREAM_END};
    }

  private:
    bz_stream s_{};
};

// LZMA and XZ through liblzma. `prefix` is fed ahead of the entry's data (the .lzma header made
// up for an LZMA entry).
class LzmaDecoder final : public Decoder {
  public:
    LzmaDecoder(std::string name, const char* what) : Decoder(std::move(name)), what_(what) {}
    ~LzmaDecoder() override { lzma_end(&s_); }
    const char* method() const noexcept override { return what_; }
    lzma_stream& stream() { return s_; }
    // For LZMA entries: the 4-byte entry header (version, size of the properties) and the 5
    // property bytes come first in the data; they are skipped once read.
    size_t skip = 0;
    uint8_t prefix[13] = {};
    size_t prefix_left = 0;
    uint64_t declared = 0;
    bool has_end_marker = false;

    std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool last,
                                            std::span<char> out) override {
        size_t used = 0;
        if (skip) {
            // The LZMA properties: the 9 bytes must be in the first piece (pieces are larger).
            if (in.size() < 9 || get16(in.data() + 2) != 5) return corrupt();
            make_alone_header(in);
            used = skip;
            skip = 0;
        }
        if (prefix_left) {
            s_.next_in = prefix + (sizeof prefix - prefix_left);
            s_.avail_in = prefix_left;
            s_.next_out = reinterpret_cast<uint8_t*>(out.data());
            s_.avail_out = out.size();
            lzma_ret rc = lzma_code(&s_, LZMA_RUN);
            prefix_left = s_.avail_in;
            if (rc != LZMA_OK) return fault(rc);
            return DecodeStep{used, out.size() - s_.avail_out, false};
        }
        in = in.subspan(used);
        s_.next_in = in.data();
        s_.avail_in = in.size();
        s_.next_out = reinterpret_cast<uint8_t*>(out.data());
        s_.avail_out = out.size();
        lzma_ret rc = lzma_code(&s_, last ? LZMA_FINISH : LZMA_RUN);
        DecodeStep step{used + in.size() - s_.avail_in, out.size() - s_.avail_out,
                        rc == LZMA_STREAM_END};
        if (rc == LZMA_OK || rc == LZMA_STREAM_END) return step;
        if (rc == LZMA_BUF_ERROR) return step;  // no progress possible; the caller judges
        return fault(rc);
    }

  private:
    void make_alone_header(std::span<const uint8_t> in) {
        // The properties become the 13-byte header of the .lzma format. Flag bit 1 says the data
        // ends with an end marker; then the size is left unknown, so that a wrong declared size
        // shows as such. Otherwise the declared size is the only end there is.
        prefix[0] = in[4];
        // A dictionary larger than the output is never used; clamping it keeps a forged header
        // from reserving gigabytes.
        uint32_t dict = get32(in.data() + 5);
        dict = static_cast<uint32_t>(std::max<uint64_t>(4096, std::min<uint64_t>(dict, declared)));
        for (int i = 0; i < 4; ++i) prefix[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
        const uint64_t known = has_end_marker ? UINT64_MAX : declared;
        for (int i = 0; i < 8; ++i) prefix[5 + i] = static_cast<uint8_t>(known >> (8 * i));
        prefix_left = sizeof prefix;
    }
    std::unexpected<ZipError> fault(lzma_ret rc) {
        if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (rc == LZMA_MEMLIMIT_ERROR)
            return unsupported("entry " + name_ + " needs more than " +
                               std::to_string(lzma_memlimit_get(&s_) >> 20) + " MiB to decompress");
        if (rc == LZMA_BUF_ERROR) return truncated();
        return corrupt();
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
    const char* what_;
};

class ZstdDecoder final : public Decoder {
  public:
    explicit ZstdDecoder(std::string name) : Decoder(std::move(name)) {
        // The decoder's default window limit (128 MiB) bounds its own memory.
        z_ = ZSTD_createDStream();
        if (!z_) throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(z_); }
    const char* method() const noexcept override { return "Zstandard"; }
    std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool last,
                                            std::span<char> out) override {
        ZSTD_inBuffer ib{in.data(), in.size(), 0};
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        size_t rc = ZSTD_decompressStream(z_, &ob, &ib);
        if (ZSTD_isError(rc)) {
            if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                return unsupported("entry " + name_ + " needs a Zstandard window over 128 MiB");
            return corrupt();
        }
        // Zero means a frame ended and was flushed; more frames may follow in the input left.
        return DecodeStep{ib.pos, ob.pos, rc == 0 && last && ib.pos == ib.size};
    }

  private:
    ZSTD_DStream* z_;
};

// What an LZMA or XZ decoder may reserve, whatever the entry declares: the dictionary sizes of
// every standard preset fit many times over, while a forged header cannot reserve gigabytes.
// Larger dictionaries are refused as unsupported.
constexpr uint64_t kLzmaMemoryLimit = 256ull << 20;

}  // namespace

std::expected<std::unique_ptr<Decoder>, ZipError> make_decoder(uint16_t method, uint16_t flags,
                                                               const std::string& name,
                                                               uint64_t declared) {
    switch (method) {
        case kMethodStored:
            return std::make_unique<StoredDecoder>(name);
        case kMethodDeflate:
            return std::make_unique<DeflateDecoder>(name);
        case kMethodBzip2:
            return std::make_unique<Bzip2Decoder>(name);
        case kMethodZstd:
            return std::make_unique<ZstdDecoder>(name);
        case kMethodXz: {
            auto d = std::make_unique<LzmaDecoder>(name, "XZ");
            if (lzma_stream_decoder(&d->stream(), kLzmaMemoryLimit, 0) != LZMA_OK)
                throw std::bad_alloc();
            return d;
        }
        case kMethodLzma: {
            auto d = std::make_unique<LzmaDecoder>(name, "LZMA");
            if (lzma_alone_decoder(&d->stream(), kLzmaMemoryLimit) != LZMA_OK)
                throw std::bad_alloc();
            d->skip = 9;
            d->declared = declared;
            d->has_end_marker = flags & 2;
            return d;
        }
    }
    return unsupported("compression method " + std::to_string(method) + " not supported (entry " +
                       name + ")");
}

}  // namespace velora_io::zip
