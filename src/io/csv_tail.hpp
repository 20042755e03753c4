#pragma once
// The second half of a CSV text read on two threads. A reader splitting a large text reads from
// the start on the calling thread, and from the first line start at or past a byte a little
// before the middle on a second thread, with a `CsvTail`. A line start may fall inside a quoted
// field; the records a tail reads are therefore only of use where the calling thread meets a
// record starting exactly where the tail's first one starts (a record start leaves the reader in
// the same state whatever came before it), and only when the tail read on to the end without a
// fault: the caller compares `first_record()` with its own record's start and reads on by itself
// otherwise. Nothing a tail reads is ever reported.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "io/csv.hpp"
#include "io/file.hpp"

namespace velora_io {

// Texts smaller than this are read on one thread: a second thread would not pay for itself.
inline constexpr uint64_t kSplitFrom = uint64_t(8) << 20;

// Where a text of `size` bytes is split, the caller taking `caller_share` of it: 0 (no split) for
// a small text, and when the process may run on one processor only, where a second thread only
// adds the cost of moving its records over.
uint64_t split_point(uint64_t size, double caller_share) noexcept;

class CsvTail {
  public:
    // Made on the calling thread, before the caller reads on: for text in memory, `text` is the
    // whole text and `file` null; for a file read in pieces, `file` is the caller's (whose
    // source must outlive the tail) and `text` unused. The tail starts at the first line start
    // at or past `mid` (0 < mid). `usable()` is false when the bytes cannot be read from the
    // middle.
    CsvTail(std::string_view text, const FileChunks* file, uint64_t mid);
    CsvTail(const CsvTail&) = delete;
    CsvTail& operator=(const CsvTail&) = delete;

    bool usable() const noexcept { return mid_ != 0; }
    uint64_t mid() const noexcept { return mid_; }

    // On the second thread: finds the first line start at or past `mid` and sets up the reader
    // there, for records of `fields` fields read with `options` (the header row, when the text
    // has one, lies before the tail). False when there is no line start in the first piece or a
    // read fails: the tail has nothing to offer.
    bool open(CsvOptions options, size_t fields);
    // The next record as `CsvReader::next` gives it, more of a file read in as needed; Error
    // also when a read fails (there is no fault to report either way). Only after `open`.
    CsvReader::Status next();
    const CsvReader& reader() const noexcept { return *reader_; }
    // Where the first record read starts in the whole text (after `next` gave a record).
    uint64_t first_record() const noexcept { return first_; }

  private:
    uint64_t mid_ = 0;  // 0: unusable
    std::string_view text_;
    std::unique_ptr<ByteSource> source_;  // for a file, until `open`
    std::optional<FileChunks> chunks_;
    std::optional<CsvReader> reader_;
    uint64_t first_ = UINT64_MAX;
};

// The second thread of a split read, and its hand-over of finished blocks of records to the
// caller. The caller starts it once the header is known and later, at its boundary, takes the
// blocks as they come.
template <class Block>
class TailThread {
  public:
    TailThread() = default;
    TailThread(const TailThread&) = delete;
    TailThread& operator=(const TailThread&) = delete;
    ~TailThread() { stop(); }

    // Runs `read()` on a thread of its own; it returns true when it read to the end with no
    // fault. False when no thread can be had.
    template <class Read>
    bool start(Read read) {
        try {
            thread_ = std::thread([this, read]() mutable {
                bool whole = false;
                try {
                    whole = read();
                } catch (...) {  // out of memory, most likely: the caller reads on and meets it
                }
                std::lock_guard lock(mutex_);
                whole_ = whole;
                finished_ = true;
                handed_.notify_one();
            });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    // On the second thread: whether the caller has given up on it (worth a look now and then),
    // and the hand-over of a finished block.
    bool stopping() const noexcept { return stop_.load(std::memory_order_relaxed); }
    void hand_over(Block b) {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(b));
        handed_.notify_one();
    }
    // On the caller: `use(Block&)` for every block in order as it comes, until the second thread
    // is done and joined. Before each batch `keep()` says whether to go on: whatever the second
    // thread wrote before handing a block over (or ending) is visible to it. True when every
    // batch was kept and the second thread read to the end.
    template <class Keep, class Use>
    bool take(Keep keep, Use use) {
        for (bool finished = false; !finished;) {
            std::vector<Block> ready;
            {
                std::unique_lock lock(mutex_);
                handed_.wait(lock, [&] { return !ready_.empty() || finished_; });
                ready.swap(ready_);
                finished = finished_;
            }
            if (!keep()) {
                stop();
                return false;
            }
            for (Block& b : ready) use(b);
        }
        thread_.join();
        return whole_;
    }
    // Asks the second thread to stop and joins it.
    void stop() noexcept {
        if (!thread_.joinable()) return;
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable handed_;
    std::vector<Block> ready_;
    bool finished_ = false;
    bool whole_ = false;
};

}  // namespace velora_io
