#include "io/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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
    std::unique_ptr<ByteSource> reader_at(uint64_t offset) const override;

  private:
    OpenFile file_;
};

// The bytes of a file from an offset on, read with pread: its own position, so that it reads
// beside the file's owner. Borrows the descriptor.
class FdTailSource final : public ByteSource {
  public:
    FdTailSource(int fd, uint64_t offset, uint64_t size) noexcept
        : fd_(fd), at_(offset), size_(size > offset ? size - offset : 0) {}
    ParseResult<size_t> read(char* out, size_t n) override {
        for (;;) {
            ssize_t got = ::pread(fd_, out, n, off_t(at_));
            if (got >= 0) {
                at_ += uint64_t(got);
                return size_t(got);
            }
            if (errno != EINTR) return std::unexpected(ParseError::io_errno(errno));
        }
    }
    uint64_t size_hint() const noexcept override { return size_; }

  private:
    int fd_;
    uint64_t at_;
    uint64_t size_;
};

std::unique_ptr<ByteSource> FdSource::reader_at(uint64_t offset) const {
    return std::make_unique<FdTailSource>(file_.fd(), offset, file_.size());
}
}  // namespace

namespace {
// The pieces a reading thread fills and the consumer empties, in order. Invariant: a piece is
// either free (owned by the reading thread while it fills it) or in `filled_` (owned by the
// consumer from the front), never both; the lock guards the two lists and the flags.
class ReadAheadSource final : public ByteSource {
  public:
    explicit ReadAheadSource(std::unique_ptr<ByteSource> source)
        : source_(std::move(source)), size_hint_(source_->size_hint()) {
        for (auto& p : pieces_) free_.push_back(&p);
    }
    // False when no thread can be had; `source_` is then untouched.
    bool start() {
        try {
            thread_ = std::thread([this] { fill(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::unique_ptr<ByteSource> give_back() noexcept { return std::move(source_); }
    ~ReadAheadSource() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
        thread_.join();
    }
    ParseResult<size_t> read(char* out, size_t n) override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !filled_.empty() || ended_; });
        if (filled_.empty()) {  // everything used: the end, or the error it ended with
            if (error_) return std::unexpected(*error_);
            return 0;
        }
        Piece* p = filled_.front();
        lock.unlock();
        const size_t k = std::min(n, p->len - p->used);
        std::memcpy(out, p->data.get() + p->used, k);
        p->used += k;
        if (p->used == p->len) {
            lock.lock();
            filled_.pop_front();
            free_.push_back(p);
            lock.unlock();
            room_.notify_one();
        }
        return k;
    }
    uint64_t size_hint() const noexcept override { return size_hint_; }

  private:
    static constexpr size_t kPieces = 4;
    static constexpr size_t kPiece = size_t(1) << 20;
    struct Piece {
        std::unique_ptr<char[]> data;
        size_t len = 0;
        size_t used = 0;
    };

    void fill() noexcept {
        std::optional<velora_core::ParseError> error;
        try {
            for (;;) {
                Piece* p;
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [&] { return !free_.empty() || stop_; });
                    if (stop_) return;
                    p = free_.front();
                    free_.pop_front();
                }
                if (!p->data) p->data = std::make_unique_for_overwrite<char[]>(kPiece);
                p->len = p->used = 0;
                bool end = false;
                while (p->len < kPiece) {
                    auto got = source_->read(p->data.get() + p->len, kPiece - p->len);
                    if (!got) {
                        error = std::move(got.error());
                        break;
                    }
                    if (*got == 0) {
                        end = true;
                        break;
                    }
                    p->len += *got;
                }
                std::lock_guard lock(mutex_);
                if (p->len)
                    filled_.push_back(p);
                else
                    free_.push_back(p);
                if (error || end) break;
                ready_.notify_one();
            }
        } catch (...) {  // out of memory for a piece
            error = ParseError::io_errno(ENOMEM);
        }
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        ended_ = true;
        ready_.notify_one();
    }

    std::unique_ptr<ByteSource> source_;
    const uint64_t size_hint_;
    Piece pieces_[kPieces];
    std::mutex mutex_;
    std::condition_variable ready_;  // a piece was filled, or the reading ended
    std::condition_variable room_;   // a piece was freed, or the consumer left
    std::deque<Piece*> free_;
    std::deque<Piece*> filled_;
    bool ended_ = false;
    bool stop_ = false;
    std::optional<velora_core::ParseError> error_;
    std::thread thread_;
};
}  // namespace

std::unique_ptr<ByteSource> read_ahead(std::unique_ptr<ByteSource> source) {
    auto ahead = std::make_unique<ReadAheadSource>(std::move(source));
    if (!ahead->start()) return ahead->give_back();
    return ahead;
}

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

namespace {
// Writes all of `bytes`, retrying interrupted and partial writes.
ParseResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ParseError::io_errno(errno));
        }
        bytes.remove_prefix(size_t(put));
    }
    return {};
}

// The directory part of a path ("." for a bare name) and the name after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A name for a temporary file or directory that no other writer picks: the process, a count of
// this process's temporary names and the clock (a process id may be reused by the time an old
// temporary file is seen), mixed into 12 hex digits. Its length is fixed, 20 bytes, so that any
// name the file system accepts for the target can be written; a clash is caught by the exclusive
// creation and another name tried. Hidden, and ending in neither .txt nor .csv, so that no
// reader of the directory takes it for data.
std::string temp_name(const std::string& target) {
    static std::atomic<uint64_t> counter{0};
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // splitmix64's finaliser: every input bit moves about half the output bits.
    uint64_t x = (uint64_t(::getpid()) << 40) ^
                 (counter.fetch_add(1, std::memory_order_relaxed) << 20) ^ now;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%012llx",
                  static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFULL));
    return join_path(split_path(target).first, str_cat(".vp-", std::string_view(hex, 12), ".tmp"));
}

// True for a name `temp_name` makes.
bool is_temp_name(std::string_view name) {
    return name.size() == 20 && name.starts_with(".vp-") && name.ends_with(".tmp");
}

// The first path above or at `path`, walking down from its start, that is missing or not a
// directory, told as such; the system's error `errnum` when every one is a directory. `self`
// says whether `path` itself is among those walked (a folder looked for) or only its parents (a
// file to be created).
ParseError explain_path(const std::string& path, int errnum, bool self) {
    size_t end = self ? path.size() : path.rfind('/');
    if (end == std::string::npos || end == 0) return ParseError::io_errno(errnum);
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const size_t cut = at == std::string::npos || at > end ? end : at;
        const std::string prefix = path.substr(0, cut);
        struct stat st;
        if (::stat(prefix.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return ParseError::io_said(ENOENT, str_cat("folder ", prefix, " does not exist"));
            return ParseError::io_errno(errno);
        }
        if (!S_ISDIR(st.st_mode))
            return ParseError::io_said(ENOTDIR, str_cat(prefix, " is a file, not a folder"));
        if (cut == end) break;
    }
    return ParseError::io_errno(errnum);
}

}  // namespace

ParseError creation_error(const std::string& path, int errnum) {
    if (errnum != ENOENT && errnum != ENOTDIR) return ParseError::io_errno(errnum);
    return explain_path(path, errnum, false);
}

ParseResult<void> check_folder(const std::string& path) {
    if (auto r = check_path(path); !r) return r;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR) return std::unexpected(ParseError::io_errno(err));
        return std::unexpected(explain_path(path, err, true));
    }
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(
            ParseError::io_said(ENOTDIR, str_cat(path, " is a file, not a folder")));
    return {};
}

ParseResult<AtomicFile> AtomicFile::create(const std::string& path) {
    if (auto r = check_path(path); !r) return std::unexpected(std::move(r.error()));
    std::string target = path;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A device or FIFO has no content to replace: written in place, as before any rename.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::unexpected(ParseError::io_errno(errno));
        return AtomicFile(fd, std::string(), std::move(target));
    }
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(ParseError::io_errno(EISDIR));
    struct stat lst;
    if (exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // The link is kept and the file it leads to replaced.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    for (int attempt = 0;; ++attempt) {
        std::string temp = temp_name(target);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            return std::unexpected(creation_error(target, errno));
        }
        AtomicFile file(fd, std::move(temp), std::move(target));
        // The replaced file's permission bits carry over (its owner cannot: that needs rights a
        // writer seldom has).
        if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
            return std::unexpected(ParseError::io_errno(errno));
        return file;
    }
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), temp_(std::move(o.temp_)), target_(std::move(o.target_)) {
    o.temp_.clear();
}

AtomicFile::~AtomicFile() {
    abandon();
}

void AtomicFile::abandon() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(std::exchange(temp_, std::string()).c_str());
}

ParseResult<void> AtomicFile::write(std::string_view bytes) {
    if (auto r = write_all(fd_, bytes); !r) {
        abandon();
        return r;
    }
    return {};
}

ParseResult<void> AtomicFile::commit() {
    auto fail = [&](int err) -> ParseResult<void> {
        abandon();
        return std::unexpected(ParseError::io_errno(err));
    };
    if (fd_ < 0) return fail(EBADF);  // spent by a failed write
    if (temp_.empty()) {
        // Written in place. A failing close can report a delayed write error (NFS, quota).
        if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
        return {};
    }
    // No fsync: the rename alone makes the replacement whole or nothing for every reader while
    // the system runs, whatever becomes of this process. Forcing the content to the disk first
    // would also cover a crash of the whole system, at the price of waiting for the disk (about
    // 40 % more time for a feed of five million stop times); ext4 (auto_da_alloc) and btrfs
    // already write out a file renamed over another before the rename itself, and the truncating
    // writes this replaces gave no more.
    if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
    temp_.clear();
    return {};
}

namespace {
// `path` without the slashes it may end with ("/" stays).
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Removes a directory tree; what cannot be removed stays (it is hidden, and harms no reader).
void remove_tree(const std::string& path) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The exchange of two names; ENOSYS or EINVAL where the system or the file system has none.
int exchange_names(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
    return errno;
#else
    return ENOSYS;
#endif
}

// Puts `from` at `to`, which must not exist.
int rename_new(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return errno;
#endif
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes `to` (which does not exist) hold what `from` holds: a directory rebuilt entry by entry,
// a file linked or else copied, a symbolic link made again. Entries of other kinds (FIFOs,
// sockets, devices) are listed in `moved`, to be moved across once `from` is no longer in use.
ParseResult<void> clone_entry(const std::string& from, const std::string& to,
                              std::vector<std::pair<std::string, std::string>>& moved) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return std::unexpected(ParseError::io_errno(errno).reading(from));
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0)
            return std::unexpected(ParseError::io_errno(errno).writing(to));
        auto names = directory_names(from);
        if (!names) return std::unexpected(std::move(names.error()).reading(from));
        for (const std::string& name : *names)
            if (auto r = clone_entry(join_path(from, name), join_path(to, name), moved); !r)
                return r;
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
            return std::unexpected(ParseError::io_errno(errno).writing(to));
        return {};
    }
    if (S_ISREG(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) return {};
        std::error_code ec;
        if (!std::filesystem::copy_file(from, to, ec))
            return std::unexpected(ParseError::io(ec).writing(to));
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto leads_to = std::filesystem::read_symlink(from, ec);
        if (ec) return std::unexpected(ParseError::io(ec).reading(from));
        if (::symlink(leads_to.c_str(), to.c_str()) != 0)
            return std::unexpected(ParseError::io_errno(errno).writing(to));
        return {};
    }
    moved.emplace_back(from, to);
    return {};
}
}  // namespace

ParseResult<AtomicDirectory> AtomicDirectory::create(const std::string& path) {
    if (auto r = check_path(path); !r) return std::unexpected(std::move(r.error()));
    std::string target = without_trailing_slashes(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return std::unexpected(
                ParseError::io_said(ENOTDIR, str_cat(path, " is a file, not a folder"))
                    .writing(path));
        // A link (or ".", "..") is resolved to the directory it names, which is what is replaced.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    } else if (auto parent = split_path(target).first; parent != "." && parent != "/") {
        if (auto r = create_directories(parent); !r) return std::unexpected(std::move(r.error()));
    }
    // A folder that cannot be swapped (the root, a mount point, one whose parent cannot be
    // written) is written into a hidden folder inside itself, whose files then replace the old
    // ones one by one (see commit).
    bool inside = false;
    if (target == "/") {
        inside = true;
    } else if (::stat(target.c_str(), &st) == 0) {
        struct stat up;
        const std::string parent = split_path(target).first;
        inside = ::stat(parent.c_str(), &up) == 0 && up.st_dev != st.st_dev;
    }
    for (int attempt = 0;; ++attempt) {
        std::string temp = temp_name(inside ? join_path(target, "x") : target);
        if (::mkdir(temp.c_str(), 0777) == 0)
            return AtomicDirectory(std::move(temp), std::move(target), inside);
        const int err = errno;
        if (err == EEXIST && attempt < 100) continue;
        if (!inside && (err == EACCES || err == EPERM || err == EROFS) &&
            ::stat(target.c_str(), &st) == 0) {
            inside = true;
            continue;
        }
        return std::unexpected(creation_error(target, err).writing(path));
    }
}

AtomicDirectory::AtomicDirectory(AtomicDirectory&& o) noexcept
    : temp_(std::exchange(o.temp_, std::string())),
      target_(std::move(o.target_)),
      inside_(o.inside_) {}

AtomicDirectory::~AtomicDirectory() {
    abandon();
}

void AtomicDirectory::abandon() noexcept {
    if (!temp_.empty()) remove_tree(std::exchange(temp_, std::string()));
}

ParseResult<void> AtomicDirectory::commit(Keep keep) {
    auto fail = [&](ParseError e) -> ParseResult<void> {
        abandon();
        return std::unexpected(std::move(e.writing(target_)));
    };
    if (temp_.empty()) return fail(ParseError::io_errno(EBADF));
    if (inside_) return commit_file_by_file(keep);
    struct stat st;
    if (::lstat(target_.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(ParseError::io_errno(errno));
        if (int err = rename_new(temp_, target_); err != 0) return fail(ParseError::io_errno(err));
        temp_.clear();
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return fail(ParseError::io_said(ENOTDIR, str_cat(target_, " is a file, not a folder")));
    // The old directory's entries that stay, copied over while it is still whole.
    auto names = directory_names(target_);
    if (!names) return fail(std::move(names.error()));
    std::vector<std::pair<std::string, std::string>> moved;
    for (const std::string& name : *names) {
        if (is_temp_name(name)) continue;  // left by a writer that was killed
        const std::string from = join_path(target_, name);
        struct stat entry;
        if (::lstat(from.c_str(), &entry) != 0) continue;  // gone meanwhile
        if (!keep(name, S_ISDIR(entry.st_mode))) continue;
        const bool directory = S_ISDIR(entry.st_mode);
        const std::string to = join_path(temp_, name);
        if (::lstat(to.c_str(), &entry) == 0) {
            // The new content has its own: a file of the old directory's gives way, a folder
            // does not (it is not ours to remove).
            if (directory) return fail(ParseError::io_errno(EISDIR).writing(from));
            continue;
        }
        if (auto r = clone_entry(from, to, moved); !r) return fail(std::move(r.error()));
    }
    if (::chmod(temp_.c_str(), st.st_mode & 07777) != 0) return fail(ParseError::io_errno(errno));
    std::string old = temp_;  // where the old directory goes
    if (int err = exchange_names(temp_, target_); err != 0) {
        if (err != ENOSYS && err != EINVAL) return fail(ParseError::io_errno(err));
        // No exchange here: two renames, with a moment when the target is missing.
        old = temp_name(target_);
        if (::rename(target_.c_str(), old.c_str()) != 0) return fail(ParseError::io_errno(errno));
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            const int e = errno;
            ::rename(old.c_str(), target_.c_str());
            return fail(ParseError::io_errno(e));
        }
    }
    temp_.clear();
    // Entries that could not be copied are moved across now, from the old directory's new name.
    for (const auto& moved_entry : moved) {
        const std::string rel = moved_entry.first.substr(target_.size() + 1);
        ::rename(join_path(old, rel).c_str(), join_path(target_, rel).c_str());
    }
    remove_tree(old);
    return {};
}

ParseResult<void> AtomicDirectory::commit_file_by_file(Keep keep) {
    auto fail = [&](ParseError e) -> ParseResult<void> {
        abandon();
        return std::unexpected(std::move(e.writing(target_)));
    };
    auto written = directory_names(temp_);
    if (!written) return fail(std::move(written.error()));
    for (const std::string& name : *written)
        if (::rename(join_path(temp_, name).c_str(), join_path(target_, name).c_str()) != 0)
            return fail(ParseError::io_errno(errno).writing(join_path(target_, name)));
    // What the old content had and the new has not: gone, unless the caller keeps it.
    auto names = directory_names(target_);
    if (!names) return fail(std::move(names.error()));
    const std::string own = split_path(temp_).second;
    for (const std::string& name : *names) {
        if (name == own || std::find(written->begin(), written->end(), name) != written->end())
            continue;
        const std::string entry = join_path(target_, name);
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || keep(name, false)) continue;
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
            return fail(ParseError::io_errno(errno).writing(entry));
    }
    abandon();
    return {};
}

ParseResult<void> write_file(const std::string& path, std::string_view content) {
    auto file = AtomicFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()).writing(path));
    if (auto r = file->write(content); !r) return writing(path, std::move(r));
    return writing(path, file->commit());
}

ParseResult<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(ParseError::io_errno(errno));
    return {};
}

ParseResult<void> create_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        const int err = ec.value();
        if (err == ENOTDIR || err == EEXIST || err == ENOENT)
            return std::unexpected(explain_path(path, err, true).writing(path));
        return std::unexpected(ParseError::io(ec).writing(path));
    }
    return {};
}

ParseResult<std::vector<std::string>> directory_names(const std::string& dir) {
    if (auto r = check_path(dir); !r) return std::unexpected(std::move(r.error()));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected(ParseError::io_errno(errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(ParseError::io_errno(err));
    return names;
}

bool path_exists(const std::string& path) noexcept {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

ParseResult<void> check_path(std::string_view path) {
    if (path.empty()) return std::unexpected(ParseError::io_said(EINVAL, "empty path"));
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
