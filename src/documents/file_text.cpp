#include "documents/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velora_docs {

using velora_core::ParseError;
using velora_core::ParseResult;
using velora_io::FileData;

ParseResult<FileData> read_document_file(const std::string& path,
                                         ParseError (*read_error)(std::string)) {
    if (auto ok = velora_io::check_path(path); !ok) return std::unexpected(ok.error());
    // Directories, FIFOs and devices are refused when opening.
    auto opened = velora_io::open_regular(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // One allocation of the file's size; one spare byte shows whether it grew since it was
    // opened, and then the buffer grows like any stream's.
    size_t cap = size_t(opened->size()) + 1;
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    size_t len = 0;
    for (;;) {
        if (len == cap) {
            auto bigger = std::make_unique_for_overwrite<char[]>(cap * 2);
            std::memcpy(bigger.get(), buf.get(), len);
            buf = std::move(bigger);
            cap *= 2;
        }
        ssize_t got = ::read(opened->fd(), buf.get() + len, cap - len);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_error(ParseError::io_errno(errno).payload()));
        }
        if (got == 0) break;
        len += size_t(got);
    }
    return FileData(std::move(buf), len);
}

}  // namespace velora_docs

namespace velora_docs {

ParseResult<void> write_document_file(const std::string& path, std::string_view content,
                                      ParseError (*write_error)(std::string)) {
    auto file = velora_io::AtomicFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    ParseResult<void> r = file->write(content);
    if (r) r = file->commit();
    if (!r) return std::unexpected(write_error(r.error().payload()));
    return {};
}

}  // namespace velora_docs
