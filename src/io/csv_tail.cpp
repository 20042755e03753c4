#include "io/csv_tail.hpp"

#include "core/cores.hpp"

namespace velora_io {

uint64_t split_point(uint64_t size, double caller_share) noexcept {
    if (size < kSplitFrom || velora_core::available_cores() < 2) return 0;
    return uint64_t(double(size) * caller_share);
}

CsvTail::CsvTail(std::string_view text, const FileChunks* file, uint64_t mid) {
    const uint64_t size = file ? file->size_hint() : text.size();
    if (!mid || mid >= size) return;
    // The line end is looked for from the byte before `mid`: a record starting right at `mid`
    // is then the tail's first.
    if (file) {
        source_ = file->reader_at(mid - 1);
        if (!source_) return;
    } else {
        text_ = text;
    }
    mid_ = mid;
}

bool CsvTail::open(CsvOptions options, size_t fields) {
    std::string_view view;
    bool eof = true;
    uint64_t at = mid_ - 1;  // offset of view[0] in the text
    if (source_) {
        auto c = FileChunks::open(std::move(source_));
        if (!c) return false;
        chunks_.emplace(std::move(*c));
        view = chunks_->view();
        eof = chunks_->eof();
    } else {
        view = text_.substr(at);
    }
    // CR, LF and CRLF all end a record; after a CR the LF of a CRLF reads as an empty line.
    const size_t end = view.find_first_of("\r\n");
    if (end == std::string_view::npos) return false;  // no line start in the first piece
    at += end + 1;
    if (chunks_) {
        if (!chunks_->advance(end + 1)) return false;
        view = chunks_->view();
        eof = chunks_->eof();
    } else {
        view.remove_prefix(end + 1);
    }
    options.has_header = false;
    reader_.emplace(view, options, eof);
    reader_->resume_at(at, fields);
    return true;
}

CsvReader::Status CsvTail::next() {
    for (;;) {
        const CsvReader::Status st = reader_->next();
        if (st == CsvReader::Status::NeedMore) {
            if (!chunks_->advance(reader_->consumed())) return CsvReader::Status::Error;
            reader_->feed(chunks_->view(), chunks_->eof(), mid_ - 1 + chunks_->offset());
            continue;
        }
        if (st == CsvReader::Status::Record && first_ == UINT64_MAX)
            first_ = reader_->position().byte;
        return st;
    }
}

}  // namespace velora_io
