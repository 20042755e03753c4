#include "io/file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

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
constexpr size_t kHuge = size_t(2) << 20;
// Below this size a file goes into an ordinary allocation.
constexpr size_t kBigFile = size_t(8) << 20;

// Reads until end of file or until `buf` is full; returns the bytes read or -1 with errno set.
ssize_t read_all(int fd, char* buf, size_t cap) {
    size_t len = 0;
    while (len < cap) {
        ssize_t got = ::read(fd, buf + len, cap - len);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        len += size_t(got);
    }
    return ssize_t(len);
}
}  // namespace

void advise_huge_pages(void* p, size_t n) noexcept {
#ifdef MADV_HUGEPAGE
    auto a = reinterpret_cast<uintptr_t>(p);
    uintptr_t lo = (a + kHuge - 1) & ~(kHuge - 1);
    uintptr_t hi = (a + n) & ~(kHuge - 1);
    if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

BigBuffer::BigBuffer(size_t capacity) noexcept {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    advise_huge_pages(p, capacity);
}

BigBuffer::BigBuffer(BigBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& o) noexcept {
    if (this != &o) {
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(o.data_, nullptr);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

BigBuffer::~BigBuffer() {
    if (data_) ::munmap(data_, capacity_);
}

ParseResult<FileData> read_file(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(ParseError::io_errno(errno));
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return std::unexpected(ParseError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(ParseError::io_errno(EISDIR));

    if (S_ISREG(st.st_mode) && size_t(st.st_size) >= kBigFile) {
        // One spare byte shows whether the file grew since fstat; then the ordinary path below
        // reads it again from the start.
        size_t want = size_t(st.st_size) + 1;
        BigBuffer big(want);
        if (big.data()) {
            ssize_t got = read_all(f.fd, big.data(), want);
            if (got < 0) return std::unexpected(ParseError::io_errno(errno));
            if (size_t(got) < want) return FileData(std::move(big), size_t(got));
            if (::lseek(f.fd, 0, SEEK_SET) < 0) return std::unexpected(ParseError::io_errno(errno));
        }
    }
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

ParseResult<FileChunks> FileChunks::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ParseError::io_errno(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return std::unexpected(ParseError::io_errno(err));
    }
    FileChunks c(fd, S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
    if (auto r = c.advance(0); !r) return std::unexpected(std::move(r.error()));
    return c;
}

FileChunks::FileChunks(FileChunks&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      file_size_(o.file_size_),
      buf_(std::move(o.buf_)),
      cap_(o.cap_),
      len_(o.len_),
      offset_(o.offset_),
      eof_(o.eof_) {}

FileChunks::~FileChunks() {
    if (fd_ >= 0) ::close(fd_);
}

ParseResult<void> FileChunks::advance(size_t consumed) {
    if (!buf_) {
        // A small file fits whole in a buffer of its own size (plus the byte that shows the end).
        cap_ = file_size_ && file_size_ < kChunk ? size_t(file_size_) + 1 : kChunk;
        buf_ = std::make_unique_for_overwrite<char[]>(cap_);
    }
    std::memmove(buf_.get(), buf_.get() + consumed, len_ - consumed);
    len_ -= consumed;
    offset_ += consumed;
    if (len_ == cap_) {
        auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
        std::memcpy(bigger.get(), buf_.get(), len_);
        buf_ = std::move(bigger);
        cap_ *= 2;
    }
    while (!eof_ && len_ < cap_) {
        ssize_t got = ::read(fd_, buf_.get() + len_, cap_ - len_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ParseError::io_errno(errno));
        }
        if (got == 0) eof_ = true;
        len_ += size_t(got);
    }
    return {};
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
