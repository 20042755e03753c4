#pragma once
// Whole-file reading and writing, and directory creation. Operating-system failures come back as
// `ParseError::Io` carrying the system's error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velora_io {

// The bytes of a file, held in one buffer that is left uninitialised before the read fills it.
class FileData {
  public:
    FileData() noexcept = default;
    FileData(std::unique_ptr<char[]> data, size_t size) noexcept
        : data_(std::move(data)), size_(size) {}
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    size_t size() const noexcept { return size_; }

  private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
};

// Where the bytes of a text read in pieces come from: a file, or a ZIP entry being decompressed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `n` bytes into `out`; 0 only at the end of the bytes.
    virtual velora_core::ParseResult<size_t> read(char* out, size_t n) = 0;
    // How many bytes to expect in all, for reserving memory; 0 when unknown.
    virtual uint64_t size_hint() const noexcept = 0;
    // A second source of the same bytes from `offset` on, read independently of this one (on
    // another thread too), for a reader that splits its input; null when the bytes cannot be
    // read out of order. It must not outlive this source.
    virtual std::unique_ptr<ByteSource> reader_at(uint64_t /*offset*/) const { return nullptr; }
};

// A source that passes `source`'s bytes on and keeps the fault of a failed read, so that a reader
// that stops on what it was given (an XML error, say) can report the read's own fault instead.
struct FaultRecorder final : ByteSource {
    explicit FaultRecorder(std::unique_ptr<ByteSource> s) noexcept : source(std::move(s)) {}
    velora_core::ParseResult<size_t> read(char* out, size_t n) override {
        auto r = source->read(out, n);
        if (!r) fault = r.error();
        return r;
    }
    uint64_t size_hint() const noexcept override { return source->size_hint(); }

    std::unique_ptr<ByteSource> source;
    std::optional<velora_core::ParseError> fault;
};

// `source` read ahead on a thread of its own, a few pieces in advance, so that making the bytes
// (decompressing them, say) and using them run side by side: the same bytes, and the same error
// at the same place. `source` itself when no thread can be had.
std::unique_ptr<ByteSource> read_ahead(std::unique_ptr<ByteSource> source);

// A text read piece by piece into one reused buffer, for parsers that work on contiguous text but
// need not hold a whole large input: the buffer holds the unconsumed end of the previous piece
// followed by the next bytes of the source.
class FileChunks {
  public:
    static constexpr size_t kChunk = size_t(512) << 10;
    // Opens the file (a regular file only, see `open_regular`) and reads the first piece.
    static velora_core::ParseResult<FileChunks> open(const std::string& path);
    // Reads the first piece of any byte source.
    static velora_core::ParseResult<FileChunks> open(std::unique_ptr<ByteSource> source);
    FileChunks(FileChunks&& o) noexcept = default;
    FileChunks& operator=(FileChunks&&) = delete;
    ~FileChunks();

    std::string_view view() const noexcept { return {buf_.get(), len_}; }
    // True once the view reaches the end of the source.
    bool eof() const noexcept { return eof_; }
    // Offset in the whole text of view()[0].
    uint64_t offset() const noexcept { return offset_; }
    // How many bytes the whole text is expected to hold (the size of a file when it was
    // opened); for reserving memory only.
    uint64_t size_hint() const noexcept { return size_hint_; }
    // Drops the first `consumed` bytes of the view and reads on. When nothing was consumed (one
    // record longer than the buffer) the buffer doubles.
    velora_core::ParseResult<void> advance(size_t consumed);
    // See ByteSource::reader_at.
    std::unique_ptr<ByteSource> reader_at(uint64_t offset) const {
        return source_->reader_at(offset);
    }

  private:
    explicit FileChunks(std::unique_ptr<ByteSource> source) noexcept;
    std::unique_ptr<ByteSource> source_;
    uint64_t size_hint_ = 0;
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t len_ = 0;
    uint64_t offset_ = 0;
    bool eof_ = false;
};

// A file opened for reading: its descriptor (owned) and its size when opened.
class OpenFile {
  public:
    OpenFile() noexcept = default;
    OpenFile(int fd, uint64_t size) noexcept : fd_(fd), size_(size) {}
    OpenFile(OpenFile&& o) noexcept : fd_(o.release()), size_(o.size_) {}
    OpenFile& operator=(OpenFile&& o) noexcept;
    ~OpenFile();
    int fd() const noexcept { return fd_; }
    uint64_t size() const noexcept { return size_; }
    // Hands the descriptor over to the caller, who closes it.
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Opens a regular file for reading. The open never blocks (a FIFO without a writer would wait
// forever), and anything but a regular file (a directory, FIFO, socket or device such as
// /dev/zero, which never ends) is refused with an I/O error naming the path.
velora_core::ParseResult<OpenFile> open_regular(const std::string& path);

// Reads a whole regular file into memory, with one allocation of its size (a file that grew
// since it was opened is read on to its end).
velora_core::ParseResult<FileData> read_file(const std::string& path);
// A file replaced whole or not at all. The content goes to a new temporary file in the target's
// directory (so that the rename stays within one file system), which `commit` renames over the
// target: a reader of the target sees the old content or the new one, never
// a part of either, whatever becomes of the writing process. Until the commit the target is
// untouched. Any failure, and a writer dropped without committing, removes the temporary file.
//
// The new file takes the permission bits of the file it replaces (a new one: 0666 less the
// umask). A target that is a symbolic link is resolved, so that the file it points to is
// replaced and the link kept. A target that exists but is not a regular file (a device such as
// /dev/null, a FIFO) cannot be replaced: it is written in place, as a stream.
class AtomicFile {
  public:
    // Creates the temporary file. Fails as the creation of the target itself would: a missing
    // directory, no permission to write in it, a path that names a directory.
    static velora_core::ParseResult<AtomicFile> create(const std::string& path);
    AtomicFile(AtomicFile&& o) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    velora_core::ParseResult<void> write(std::string_view bytes);
    // Closes the file and puts it in the target's place; once it returns, successfully or not,
    // the writer is spent.
    velora_core::ParseResult<void> commit();

  private:
    AtomicFile(int fd, std::string temp, std::string target) noexcept
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
    // Closes the descriptor and removes the temporary file, if still there.
    void abandon() noexcept;
    int fd_ = -1;
    std::string temp_;  // empty when writing in place
    std::string target_;
};

// A directory replaced whole or not at all: its new content is written into a new hidden directory
// beside it (`path()`), which `commit` puts in its place with one exchange of names, so that the
// directory holds the old content or the new one, never a mix, whatever becomes of the writing
// process. Until the commit the old directory is untouched; any failure, and a writer dropped
// without committing, removes the new directory. A kill leaves it behind, hidden.
//
// The entries of the old directory that the caller keeps (see `commit`) appear in the new one as
// they were: directories rebuilt and files linked (copied where the file system cannot link)
// before the exchange, so that the old directory stays whole until it is replaced. A target that
// is a symbolic link to a directory is resolved: the directory is replaced and the link kept.
//
// A directory that cannot be swapped (the root, a mount point, one whose parent this process
// cannot write in) gets its new content in a hidden directory inside itself instead, and the
// commit renames each new file over the old one and removes the old files that `keep` lets go:
// each file is replaced whole, the directory as a whole is not.
class AtomicDirectory {
  public:
    // Creates the new directory beside `path`, and the missing folders above `path`.
    static velora_core::ParseResult<AtomicDirectory> create(const std::string& path);
    AtomicDirectory(AtomicDirectory&& o) noexcept;
    AtomicDirectory& operator=(AtomicDirectory&&) = delete;
    ~AtomicDirectory();

    // Where to write the new content.
    const std::string& path() const noexcept { return temp_; }
    // `keep(name, directory)` says whether an entry at the top of the old directory goes on into
    // the new one; an entry the new content has already is never taken over.
    using Keep = bool (*)(std::string_view name, bool directory);
    // Carries over what `keep` asks for and puts the new directory in the target's place; the old
    // one is removed. Once it returns, successfully or not, the writer is spent.
    velora_core::ParseResult<void> commit(Keep keep);

  private:
    AtomicDirectory(std::string temp, std::string target, bool inside) noexcept
        : temp_(std::move(temp)), target_(std::move(target)), inside_(inside) {}
    void abandon() noexcept;
    // The commit of a new directory made inside the target: each file renamed over its old one.
    velora_core::ParseResult<void> commit_file_by_file(Keep keep);
    std::string temp_;  // empty once committed or abandoned
    std::string target_;
    bool inside_ = false;  // `temp_` is inside the target, which cannot be swapped
};

// Writes `content` as the whole new content of the file, atomically (see AtomicFile).
velora_core::ParseResult<void> write_file(const std::string& path, std::string_view content);
// Removes the file if it exists; a missing file is no error.
velora_core::ParseResult<void> remove_file(const std::string& path);
// Creates the directory and every missing parent; an existing directory is fine.
velora_core::ParseResult<void> create_directories(const std::string& path);
// The names of the entries of a directory, in no particular order ("." and ".." left out).
velora_core::ParseResult<std::vector<std::string>> directory_names(const std::string& dir);
// True when the file system gives metadata for `path` (a directory counts as present).
bool path_exists(const std::string& path) noexcept;
// A path the operating system can be given: an empty one names nothing, and one holding a NUL
// byte would name another file once passed as a C string; both are refused as invalid arguments.
velora_core::ParseResult<void> check_path(std::string_view path);
// Nothing when `path` is an existing directory; otherwise an I/O error saying what it is instead
// ("folder /x does not exist", "/x is a file, not a folder").
velora_core::ParseResult<void> check_folder(const std::string& path);
// Why a file cannot be created at `path` when the system said ENOENT or ENOTDIR: the folder above
// it that is missing, or the path above it that is a file. The system's own error otherwise.
velora_core::ParseError creation_error(const std::string& path, int errnum);
// `dir` joined with `name` by one slash.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace velora_io
