#pragma once
// Decoders of the compression methods an archive entry may use, all driven the same way: given
// the next piece of compressed input and room for output, a decoder consumes what it can, writes
// what it can, and says when its stream has ended. Nothing is held beyond each library's own
// state, so an entry of any size decodes in the memory of one piece.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "io/zip.hpp"

namespace velora_io::zip {

struct DecodeStep {
    size_t consumed = 0;
    size_t produced = 0;
    bool end = false;  // the compressed stream is complete and all its output has been given
};

class Decoder {
  public:
    explicit Decoder(std::string name) : name_(std::move(name)) {}
    virtual ~Decoder() = default;
    // Decodes from `in` into `out` (never empty). `last` says `in` holds all the compressed data
    // that is left. A decoder that gets no further with all input given reports truncated data.
    virtual std::expected<DecodeStep, ZipError> run(std::span<const uint8_t> in, bool last,
                                                    std::span<char> out) = 0;
    virtual const char* method() const noexcept = 0;

    std::unexpected<ZipError> truncated() const;
    std::unexpected<ZipError> corrupt() const;

  protected:
    std::string name_;  // the entry's name, for messages
};

// The decoder of an entry's method (Stored included). `declared` is the entry's recorded size.
// Unknown methods give an Unsupported error.
std::expected<std::unique_ptr<Decoder>, ZipError> make_decoder(uint16_t method, uint16_t flags,
                                                               const std::string& name,
                                                               uint64_t declared);

}  // namespace velora_io::zip
