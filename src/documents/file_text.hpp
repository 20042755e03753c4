#pragma once
// Reading a document file whole. Opening is an I/O failure; a failure of a read once the file is
// open belongs to the document being read, so the caller chooses how it is reported.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "io/file.hpp"

namespace velora_docs {

// The bytes of the regular file at `path`. A failed open (or a path that is not a regular file)
// is `ParseError::Io`; a failed read is `read_error` built from the system's description.
velora_core::ParseResult<velora_io::FileData> read_document_file(
    const std::string& path, velora_core::ParseError (*read_error)(std::string));

}  // namespace velora_docs

namespace velora_docs {

// Replaces the file at `path` by `content`, atomically (see `velora_io::AtomicFile`). A failed
// creation is `ParseError::Io`; a failed write or commit is `write_error` built from the system's
// description.
velora_core::ParseResult<void> write_document_file(
    const std::string& path, std::string_view content,
    velora_core::ParseError (*write_error)(std::string));

}  // namespace velora_docs
