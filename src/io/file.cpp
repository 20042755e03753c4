#include "io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velora_io {

using velora_core::ParseError;
using velora_core::ParseResult;

namespace {
// Closes the descriptor on every return path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

ParseResult<FileData> read_file(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(ParseError::io_errno(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return std::unexpected(ParseError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(ParseError::io_errno(EISDIR));

    size_t cap = S_ISREG(st.st_mode) ? size_t(st.st_size) : 0;
    // One spare byte lets a regular file that grew since fstat show itself without a second read
    // of a full buffer; the buffer then grows like any stream's.
    cap = cap ? cap + 1 : 64 * 1024;
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    size_t len = 0;
    for (;;) {
        if (len == cap) {
            size_t ncap = cap * 2;
            auto nbuf = std::make_unique_for_overwrite<char[]>(ncap);
            std::memcpy(nbuf.get(), buf.get(), len);
            buf = std::move(nbuf);
            cap = ncap;
        }
        ssize_t got = ::read(f.fd, buf.get() + len, cap - len);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ParseError::io_errno(errno));
        }
        if (got == 0) break;
        len += size_t(got);
    }
    return FileData(std::move(buf), len);
}

ParseResult<void> write_file(const std::string& path, std::string_view content) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (f.fd < 0) return std::unexpected(ParseError::io_errno(errno));
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t put = ::write(f.fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ParseError::io_errno(errno));
        }
        p += put;
        left -= size_t(put);
    }
    int fd = f.fd;
    f.fd = -1;
    // A failing close can report a delayed write error (NFS, quota), so it is checked.
    if (::close(fd) != 0) return std::unexpected(ParseError::io_errno(errno));
    return {};
}

ParseResult<void> create_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ParseError::io(ec));
    return {};
}

bool path_exists(const std::string& path) noexcept {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace velora_io
