#pragma once
// Whole-file reading and writing, and directory creation. Operating-system failures come back as
// `ParseError::Io` carrying the system's error.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velora_io {

// The bytes of a file, held in one allocation that is left uninitialised before the read fills it.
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

// Reads a whole file into memory. Regular files are read with one allocation of their size;
// other files (pipes, devices) grow a buffer until end of file.
velora_core::ParseResult<FileData> read_file(const std::string& path);
// Creates or truncates the file and writes `content` into it.
velora_core::ParseResult<void> write_file(const std::string& path, std::string_view content);
// Creates the directory and every missing parent; an existing directory is fine.
velora_core::ParseResult<void> create_directories(const std::string& path);
// True when the file system gives metadata for `path` (a directory counts as present).
bool path_exists(const std::string& path) noexcept;
// `dir` joined with `name` by one slash.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace velora_io
