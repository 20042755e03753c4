#include "io/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "io/str_cat.hpp"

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

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
        size_ = o.size_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {
const char* file_kind(mode_t mode) noexcept {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}
}  // namespace

ParseResult<OpenFile> open_regular(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO without a writer return at once instead of waiting; for the
    // regular file this must be it has no effect on reads. O_NOCTTY keeps a terminal from
    // becoming the controlling one. Nothing is retried on EINTR: without blocking there is no
    // wait to interrupt.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(ParseError::io_errno(errno).reading(path));
    OpenFile file(fd, 0);
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(ParseError::io_errno(errno).reading(path));
    if (S_ISDIR(st.st_mode)) return std::unexpected(ParseError::io_errno(EISDIR).reading(path));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(
            ParseError(ParseError::Kind::Io,
                       str_cat(path, " is ", file_kind(st.st_mode), ", not a regular file"))
                .reading(path));
    return OpenFile(file.release(), uint64_t(st.st_size));
}

ParseResult<FileData> read_file(const std::string& path) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Fd f{opened->release()};
    // One spare byte lets a file that grew since it was opened show itself without a second read
    // of a full buffer; the buffer then grows like any stream's.
    size_t cap = size_t(opened->size()) + 1;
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
            return std::unexpected(ParseError::io_errno(errno).reading(path));
        }
        if (got == 0) break;
        len += size_t(got);
    }
    return FileData(std::move(buf), len);
}

namespace {
// A regular file read from its current position.
class FdSource final : public ByteSource {
  public:
    explicit FdSource(OpenFile file) noexcept : file_(std::move(file)) {}
    ParseResult<size_t> read(char* out, size_t n) override {
        for (;;) {
            ssize_t got = ::read(file_.fd(), out, n);
            if (got >= 0) return size_t(got);
            if (errno != EINTR) return std::unexpected(ParseError::io_errno(errno));
        }
    }
    uint64_t size_hint() const noexcept override { return file_.size(); }

  private:
    OpenFile file_;
};
}  // namespace

ParseResult<FileChunks> FileChunks::open(const std::string& path) {
    auto opened = open_regular(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return open(std::make_unique<FdSource>(std::move(*opened)));
}

ParseResult<FileChunks> FileChunks::open(std::unique_ptr<ByteSource> source) {
    FileChunks c(std::move(source));
    if (auto r = c.advance(0); !r) return std::unexpected(std::move(r.error()));
    return c;
}

FileChunks::FileChunks(std::unique_ptr<ByteSource> source) noexcept
    : source_(std::move(source)), size_hint_(source_->size_hint()) {}

FileChunks::~FileChunks() = default;

ParseResult<void> FileChunks::advance(size_t consumed) {
    if (!buf_) {
        // A small input fits whole in a buffer of its own size (plus the byte that shows the
        // end).
        cap_ = size_hint_ && size_hint_ < kChunk ? size_t(size_hint_) + 1 : kChunk;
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
        auto got = source_->read(buf_.get() + len_, cap_ - len_);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) eof_ = true;
        len_ += *got;
    }
    return {};
}

ParseResult<void> write_file(const std::string& path, std::string_view content) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (f.fd < 0) return std::unexpected(ParseError::io_errno(errno).writing(path));
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t put = ::write(f.fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ParseError::io_errno(errno).writing(path));
        }
        p += put;
        left -= size_t(put);
    }
    int fd = f.fd;
    f.fd = -1;
    // A failing close can report a delayed write error (NFS, quota), so it is checked.
    if (::close(fd) != 0) return std::unexpected(ParseError::io_errno(errno).writing(path));
    return {};
}

ParseResult<void> create_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ParseError::io(ec).writing(path));
    return {};
}

bool path_exists(const std::string& path) noexcept {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

ParseResult<void> check_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(ParseError::io_errno(EINVAL));
    return {};
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace velora_io
