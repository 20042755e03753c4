#pragma once
// A GTFS feed opened without reading its CSV data. Opening only checks which files are there; each
// file is parsed on its first use and its records kept, so a caller pays only for the files it
// touches. Record counts of files not yet parsed come from a quick pass that only finds the
// records, without reading their fields.
//
// The source is a directory or the bytes of a ZIP archive, held by the feed for its whole life.
// Required are agency.txt, stops.txt, routes.txt, trips.txt and stop_times.txt, and at least one of
// calendar.txt and calendar_dates.txt; shapes.txt is optional. An archive's files are the entries
// named exactly like them at its root, as for the eager reader, at opening and at every read.
//
// Files are parsed with the eager reader's per-file parsers, with one difference in what a file
// with several faults reports: here the earliest fault in file order, since each record is
// converted as soon as it is read.
//
// Every operation after opening may be called from any thread. Each file has its own lock, held
// for the whole parse of that file, so concurrent requests for one file parse it once; different
// files may be parsed at the same time. A failed parse keeps nothing: the next request reads the
// file again. A parsed file is never read again, even if it changes or goes away.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "gtfs/parse.hpp"

namespace velora_gtfs {

class LazyFeed {
  public:
    template <class Model>
    using Shared = std::shared_ptr<const std::vector<Model>>;

    // Checks the directory's files by their metadata; nothing is read. The path is kept as
    // given, so a relative one is resolved at each read.
    static velora_core::ParseResult<LazyFeed> from_path(std::string dir);
    // Reads the archive file whole into memory and goes on as `from_bytes`.
    static velora_core::ParseResult<LazyFeed> from_zip(const std::string& path);
    // Reads the archive's index from the bytes (once; it is read again at each file access).
    static velora_core::ParseResult<LazyFeed> from_bytes(std::string bytes);

    LazyFeed(LazyFeed&&) noexcept;
    LazyFeed& operator=(LazyFeed&&) noexcept;
    ~LazyFeed();

    // Whether the file of each model was found at opening (the required ones always were).
    template <class Model>
    bool has() const noexcept {
        return present(kSlotOf<Model>);
    }

    // The number of records of a file: the length of its list once parsed, otherwise a quick pass
    // over the file that counts faulty records too (and is not kept). An optional file found
    // absent at opening counts 0 without any read. Shapes count distinct shape ids, which needs
    // the whole file: shapes.txt is parsed (and the shapes kept) unless it was parsed before.
    template <class Model>
    velora_core::ParseResult<uint64_t> count() const {
        constexpr size_t slot = kSlotOf<Model>;
        if (!present(slot)) return 0;
        // A parse of this file in progress is waited for, and then answers.
        if (auto n = kept_size(slot)) return *n;
        if constexpr (std::is_same_v<Model, velora_core::Shape>) {
            auto r = shared<Model>();
            if (!r) return std::unexpected(std::move(r.error()));
            return (*r)->size();
        } else {
            return count_records(slot);
        }
    }

    // The kept records of one file, parsed on first use, shared instead of copied: the list never
    // changes once parsed. An optional file absent at opening gives an empty list.
    template <class Model>
    velora_core::ParseResult<Shared<Model>> shared() const {
        auto r = kept(kSlotOf<Model>, &parse_kept<Model>);
        if (!r) return std::unexpected(std::move(r.error()));
        if (!*r) return std::make_shared<const std::vector<Model>>();
        return std::static_pointer_cast<const std::vector<Model>>(std::move(*r));
    }

    // The kept records of a file when it was parsed before; none otherwise, and nothing is read.
    template <class Model>
    Shared<Model> if_kept() const {
        return std::static_pointer_cast<const std::vector<Model>>(kept_if_any(kSlotOf<Model>));
    }

    // The records of a file parsed straight into `sink` (see velora_gtfs::parse_into), with the
    // faults a parse for the kept list reports; nothing is kept, so each call reads the file.
    // The file's extra columns go to `extra` (see FileOptions::extra); its problems are kept as
    // the file's warnings unless the file has been read before.
    template <class Model>
        requires kSinkable<Model>
    velora_core::ParseResult<void> parse_into(RecordSink<Model>& sink,
                                              velora_core::ExtraColumns* extra = nullptr) const {
        struct Context {
            RecordSink<Model>* sink;
            velora_core::ExtraColumns* extra;
            std::vector<velora_core::ReadWarning> problems;
        };
        struct Use {
            static velora_core::ParseResult<void> run(CsvSource csv, void* context) {
                auto& c = *static_cast<Context*>(context);
                FileOptions opt{false, FaultOrder::FileOrder};
                opt.extra = c.extra;
                opt.problems = &c.problems;
                return velora_gtfs::parse_into<Model>(csv, opt, *c.sink);
            }
        };
        Context context{&sink, extra, {}};
        auto r = read_file(kSlotOf<Model>, &Use::run, &context);
        if (r) note_warnings(kSlotOf<Model>, std::move(context.problems));
        return r;
    }

    // The extra columns of a file whose records are kept (see `shared`); none otherwise, or when
    // the file has none.
    template <class Model>
    std::shared_ptr<const velora_core::ExtraColumns> extra_if_kept() const {
        return kept_extra(kSlotOf<Model>);
    }

    // The problems found in the files read so far, file after file in the order of the files'
    // table (see velora_core::ReadWarning).
    std::vector<velora_core::ReadWarning> warnings() const;

    // A copy of the records of a file, parsed on first use.
    template <class Model>
    ParseList<Model> list() const {
        auto r = shared<Model>();
        if (!r) return std::unexpected(std::move(r.error()));
        return **r;
    }

    // Every file parsed (in the order of the files' table, one lock at a time) and copied into one
    // feed. The first failure is the result; the files parsed before it stay parsed.
    velora_core::ParseResult<velora_core::VeloraFeed> materialize() const;

    // The files of the source the model does not hold (see other_files.hpp), read now.
    std::vector<velora_core::OtherFile> other_files() const;

    // The quick count of one file, straight from the file (no lock, no kept list consulted).
    velora_core::ParseResult<uint64_t> count_records(size_t slot) const;

    struct State;

  private:
    explicit LazyFeed(std::unique_ptr<State> s) noexcept;
    bool present(size_t slot) const noexcept;

    // A parsed list of any file, with its length: slots hold lists of different types.
    using Erased = std::shared_ptr<const void>;
    struct Kept {
        Erased list;
        uint64_t size = 0;
        std::shared_ptr<const velora_core::ExtraColumns> extra;
        std::vector<velora_core::ReadWarning> warnings;
    };
    using Parse = velora_core::ParseResult<Kept> (*)(CsvSource csv, Interner& in);
    template <class Model>
    static velora_core::ParseResult<Kept> parse_kept(CsvSource csv, Interner& in) {
        velora_core::ExtraColumns extra;
        std::vector<velora_core::ReadWarning> warnings;
        FileOptions opt{false, FaultOrder::FileOrder};
        opt.extra = &extra;
        opt.problems = &warnings;
        auto r = parse_file<Model>(csv, opt, in);
        if (!r) return std::unexpected(std::move(r.error()));
        auto list = std::make_shared<const std::vector<Model>>(std::move(*r));
        const uint64_t n = list->size();
        std::shared_ptr<const velora_core::ExtraColumns> kept_extra;
        if (!extra.names.empty())
            kept_extra = std::make_shared<const velora_core::ExtraColumns>(std::move(extra));
        return Kept{std::move(list), n, std::move(kept_extra), std::move(warnings)};
    }
    // The kept list of a slot, `parse` run on the file first when there is none yet; none at all
    // (a null list) for an optional file absent at opening.
    velora_core::ParseResult<Erased> kept(size_t slot, Parse parse) const;
    // The length of the kept list of a slot, if any.
    std::optional<uint64_t> kept_size(size_t slot) const;
    // The kept list of a slot, or none; nothing is read.
    Erased kept_if_any(size_t slot) const;
    std::shared_ptr<const velora_core::ExtraColumns> kept_extra(size_t slot) const;
    // Keeps the problems of a file read without keeping its records, unless some are kept.
    void note_warnings(size_t slot, std::vector<velora_core::ReadWarning> w) const;
    // `use(text, context)` on the text of a file that was present at opening.
    velora_core::ParseResult<void> read_file(
        size_t slot, velora_core::ParseResult<void> (*use)(CsvSource, void*), void* context) const;

    std::unique_ptr<State> s_;
};

}  // namespace velora_gtfs
