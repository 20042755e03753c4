#include "convert/pipeline.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ascii.hpp"
#include "core/cores.hpp"
#include "io/utf8.hpp"
#include "io/zip.hpp"
#include "txc/reader.hpp"

namespace velora_convert {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velora_io::ZipArchive;
using velora_txc::TxcDocument;

// ZIPs inside ZIPs are opened this deep at most: an archive that holds itself (a ZIP quine) would
// otherwise be opened forever.
constexpr int kMaxNesting = 8;

// What one document may make the XML parser hold besides the document itself: a download's
// member may inflate to gigabytes (a ZIP bomb), and is parsed as it inflates, so only a single
// text or tag, or a pile of open elements, could grow the parser's memory. Real TXC has texts of
// bytes to kilobytes and elements a dozen deep.
constexpr velora_io::XmlReader::Limits kDocumentLimits{size_t(16) << 20, 4096};

// A member that inflates to at most this much (its recorded size, which the read enforces) is
// inflated whole and parsed in place; a larger one is parsed as it inflates.
constexpr uint64_t kWholeMember = uint64_t(1) << 20;

// A ZIP inside a ZIP is read by its directory, at its end, so it cannot be parsed as it inflates:
// one that inflates to at most this much is held in memory, a larger one goes to an unnamed
// temporary file (memory stays bounded whatever the archive claims or holds).
constexpr uint64_t kNestedInMemory = uint64_t(32) << 20;

// A file nobody can open by name, removed by the system when its descriptor is closed: in
// $TMPDIR, or /tmp.
std::expected<int, std::string> unnamed_temp_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, removed at once.
    std::string name = folder + "/velora-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return std::unexpected("cannot create a temporary file in " + folder + ": " +
                               std::error_code(err, std::generic_category()).message());
    }
    ::unlink(name.c_str());
    return fd;
}

// Inflates the entry into an unnamed temporary file, as an archive file to be read.
std::expected<ZipArchive, std::string> inflate_to_file(const ZipArchive& outer,
                                                       const ZipArchive::Entry& entry) {
    auto reader = outer.open_entry(entry);
    if (!reader) return std::unexpected(reader.error().display());
    auto fd = unnamed_temp_file();
    if (!fd) return std::unexpected(fd.error());
    velora_io::OpenFile file(*fd, 0);
    std::vector<char> piece(size_t(1) << 20);
    uint64_t size = 0;
    for (;;) {
        auto got = reader->read(piece.data(), piece.size());
        if (!got) return std::unexpected(got.error().display());
        if (*got == 0) break;
        for (size_t done = 0; done < *got;) {
            ssize_t n = ::write(file.fd(), piece.data() + done, *got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int err = errno;
                return std::unexpected("cannot write a temporary file: " +
                                       std::error_code(err, std::generic_category()).message());
            }
            done += size_t(n);
        }
        size += *got;
    }
    auto zip = ZipArchive::open_file(velora_io::OpenFile(file.release(), size));
    if (!zip) return std::unexpected(zip.error().display());
    return std::move(*zip);
}

std::string_view final_component(std::string_view name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// True when the file starts like a ZIP archive (a local header, or the end record of an empty
// archive), whatever its name.
bool looks_like_zip(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    char head[4] = {};
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got == 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

}  // namespace

namespace {

// An archive whose members are read. One inside another holds its own bytes (and its parent,
// which those bytes may point into when the member was stored uncompressed in memory).
struct Archive {
    std::string name;
    std::shared_ptr<const Archive> parent;
    velora_io::ZipEntryData data;
    std::optional<ZipArchive> zip;
};

struct Item {
    enum class Kind : uint8_t { File, Member, Nested, Failed };
    Kind kind;
    std::string name;
    std::string detail = {};  // File: the path; Failed: the message
    std::shared_ptr<const Archive> archive = nullptr;
    size_t entry = 0;
    uint64_t bytes = 0;
    int depth = 0;

    // Counted as one file: a document, or a source that failed as a whole.
    bool is_file() const noexcept { return kind != Kind::Nested; }
};

struct Slot {
    std::string name;
    uint64_t bytes = 0;
    bool ready = false;
    // The document parsed and prepared (see `TxcToGtfsConverter::prepare`): the document itself
    // is gone by then, so a slot holds about the document's share of the output.
    std::optional<PreparedDocument> document;
    DocumentSummary summary;
    std::string error;
};

}  // namespace

struct ConversionPipeline::State {
    // `batch` points to `converter`'s options: the state never moves (it lives on the heap).
    TxcToGtfsConverter converter;
    TxcToGtfsConverter::Batch batch;
    Limits limits;

    std::mutex mutex;
    std::condition_variable work_ready;  // workers: an item may be taken, or stop
    std::condition_variable slot_ready;  // the driver: a document is parsed, or the list grew
    std::deque<Item> pending;            // in source order; workers take the front
    std::map<uint64_t, Slot> slots;      // taken and not converted, by sequence number
    uint64_t next_seq = 0;               // the next item taken gets this number
    uint64_t converted_seq = 0;          // every number below it has been converted
    uint64_t window_bytes_used = 0;
    bool expanding = false;  // a worker is listing a ZIP inside a ZIP: the items after it wait
    bool stop = false;
    PipelineProgress progress;

    PipelineResult result;
    bool result_taken = false;
    std::vector<std::thread> workers;

    State(TxcToGtfsConverter c, Limits l) : converter(std::move(c)), batch(converter), limits(l) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        work_ready.notify_all();
        for (auto& t : workers)
            if (t.joinable()) t.join();
    }

    void add_failure(std::string name, std::string message) {
        pending.push_back(Item{Item::Kind::Failed, std::move(name), std::move(message)});
    }

    // The members of an archive as items, appended to `out`: XML documents and ZIPs, in archive
    // order. Folders and the resource forks some archivers add (under "__MACOSX/") are left out.
    static void list_archive(const std::shared_ptr<const Archive>& archive, int depth,
                             std::deque<Item>& out) {
        const auto& entries = archive->zip->entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (e.name.empty() || e.name.back() == '/' || e.name.starts_with("__MACOSX/")) continue;
            Item::Kind kind;
            if (velora_core::ends_with_nocase(e.name, ".xml"))
                kind = Item::Kind::Member;
            else if (velora_core::ends_with_nocase(e.name, ".zip"))
                kind = Item::Kind::Nested;
            else
                continue;
            out.push_back(Item{
                kind, archive->name + "/" + e.name, {}, archive, i, e.uncompressed_size, depth});
        }
    }

    // Files and archives already listed, by device and inode, with the path they came by.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    // Warnings of the listing (a source given twice), with the path each names.
    std::vector<velora_core::Warning> listing_warnings;
    std::vector<std::string> listing_warning_sources;

    // True the first time this file is met; a second time (the same path again, another path
    // to it, a link) is a warning, and the file is not read again.
    bool first_time(const std::string& path, const struct stat& st) {
        auto [it, added] = seen.try_emplace({st.st_dev, st.st_ino}, path);
        if (added) return true;
        std::string message =
            path == it->second
                ? "source " + path + " is given more than once; it is read once"
                : "source " + path + " is the same file as " + it->second + "; it is read once";
        listing_warnings.push_back({"DUPLICATE_SOURCE", std::move(message), std::nullopt});
        listing_warning_sources.push_back(path);
        return false;
    }

    std::optional<MissingSource> list_source(const std::string& path) {
        std::error_code ec;
        auto status = fs::status(path, ec);
        if (ec) return MissingSource{path, ec.value()};
        if (!fs::exists(status)) return MissingSource{path, ENOENT};
        struct stat st{};
        const bool stated = ::stat(path.c_str(), &st) == 0;
        if (stated && !first_time(path, st)) return std::nullopt;
        if (fs::is_directory(status)) {
            list_directory(path);
            return std::nullopt;
        }
        // Only a regular file is looked into: a FIFO's bytes would be taken from its writer. A
        // file named .zip is read as one, so that one that is not says so.
        if (stated && S_ISREG(st.st_mode) &&
            (looks_like_zip(path) || velora_core::ends_with_nocase(path, ".zip"))) {
            auto zip = ZipArchive::open_file(path);
            if (!zip) {
                add_failure(path, zip.error().display());
                return std::nullopt;
            }
            auto archive = std::make_shared<Archive>();
            archive->name = path;
            archive->zip.emplace(std::move(*zip));
            list_archive(archive, 0, pending);
        } else {
            uint64_t size = fs::file_size(path, ec);
            pending.push_back(Item{Item::Kind::File, path, path, nullptr, 0, ec ? 0 : size, 0});
        }
        return std::nullopt;
    }

    // What a folder walk finds: a *.xml file (its size), or a path it could not go into or
    // follow (the reason).
    struct Found {
        std::string path;
        bool failed = false;
        uint64_t size = 0;
        std::string reason = {};
    };

    // The *.xml files under the directory, at any depth, in order of their paths: the same on
    // every file system. A folder that cannot be read, and a link that leads nowhere, are named
    // with their reason, in their place in that order, and the walk goes on. Links to folders
    // are not followed (a link to a parent would make the walk endless).
    void walk(const std::string& dir, std::vector<Found>& out) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::error_code entry_ec;
            auto link = it->symlink_status(entry_ec);
            if (entry_ec) {
                // Gone since it was listed, or out of reach (a path too long to name).
                if (entry_ec != std::errc::no_such_file_or_directory)
                    out.push_back(
                        {p.native(), true, 0, velora_core::ParseError::io(entry_ec).display()});
                continue;
            }
            const bool named_xml = velora_core::ends_with_nocase(p.native(), ".xml");
            if (fs::is_symlink(link)) {
                auto target = fs::status(p, entry_ec);
                // A link that would be read (an *.xml name) and leads nowhere is named; links to
                // folders are not followed, so others are no loss.
                if (named_xml && (target.type() == fs::file_type::not_found || entry_ec)) {
                    std::error_code read_ec;
                    auto to = fs::read_symlink(p, read_ec);
                    out.push_back(
                        {p.native(), true, 0,
                         entry_ec && entry_ec != std::errc::no_such_file_or_directory
                             ? velora_core::ParseError::io(entry_ec).display()
                             : "broken symbolic link" +
                                   (read_ec ? std::string() : " (to " + to.native() + ")")});
                    continue;
                }
                if (!fs::is_regular_file(target)) continue;
            } else if (fs::is_directory(link)) {
                walk(p.native(), out);
                continue;
            } else if (!fs::is_regular_file(link)) {
                continue;
            }
            if (!named_xml) continue;
            uint64_t size = it->file_size(entry_ec);
            out.push_back({p.native(), false, entry_ec ? 0 : size});
        }
        if (ec) out.push_back({dir, true, 0, velora_core::ParseError::io(ec).display()});
    }

    void list_directory(const std::string& path) {
        std::vector<Found> found;
        walk(path, found);
        std::stable_sort(found.begin(), found.end(),
                         [](const Found& a, const Found& b) { return a.path < b.path; });
        for (auto& f : found) {
            if (f.failed) {
                add_failure(std::move(f.path), std::move(f.reason));
                continue;
            }
            struct stat st{};
            if (::stat(f.path.c_str(), &st) == 0 && !first_time(f.path, st)) continue;
            pending.push_back(Item{Item::Kind::File, f.path, f.path, nullptr, 0, f.size, 0});
        }
    }

    bool window_open(const Item& item) const {
        uint64_t in_flight = next_seq - converted_seq;
        if (in_flight == 0) return true;  // one document goes whatever its size
        if (in_flight >= limits.window_documents) return false;
        bool counted = item.kind == Item::Kind::File || item.kind == Item::Kind::Member;
        return !counted || window_bytes_used + item.bytes <= limits.window_bytes;
    }

    // The items an archive inside an archive holds, or the reason it cannot be opened.
    static std::deque<Item> expand(const Item& nested) {
        std::deque<Item> out;
        auto fail = [&](std::string message) {
            out.push_back(Item{Item::Kind::Failed, nested.name, std::move(message)});
            return out;
        };
        if (nested.depth + 1 > kMaxNesting)
            return fail("ZIP archives nested more than " + std::to_string(kMaxNesting) +
                        " deep are not opened");
        const ZipArchive& outer = *nested.archive->zip;
        const auto& entry = outer.entries()[nested.entry];
        auto archive = std::make_shared<Archive>();
        archive->name = nested.name;
        archive->parent = nested.archive;
        if (outer.in_place(entry) || entry.uncompressed_size <= kNestedInMemory) {
            // The recorded size bounds what the read may produce: a larger output is an error.
            auto data = outer.read(entry);
            if (!data) return fail(data.error().display());
            archive->data = std::move(*data);
            auto view = archive->data.view;
            auto zip = ZipArchive::open_memory(
                std::span(reinterpret_cast<const uint8_t*>(view.data()), view.size()));
            if (!zip) return fail(zip.error().display());
            archive->zip.emplace(std::move(*zip));
        } else {
            auto zip = inflate_to_file(outer, entry);
            if (!zip) return fail(std::move(zip.error()));
            archive->zip.emplace(std::move(*zip));
        }
        list_archive(archive, nested.depth + 1, out);
        return out;
    }

    // Parses the item's document and prepares its conversion, on the calling thread.
    static void parse(const TxcToGtfsConverter& converter, const Item& item, Slot& slot) {
        try {
            velora_core::ParseResult<TxcDocument> doc = std::unexpected(
                velora_core::ParseError(velora_core::ParseError::Kind::Io, "not read"));
            if (item.kind == Item::Kind::File) {
                doc = velora_txc::TxcReader::read_path(item.detail, kDocumentLimits);
            } else {
                const ZipArchive& zip = *item.archive->zip;
                const auto& member = zip.entries()[item.entry];
                if (member.uncompressed_size <= kWholeMember) {
                    // Small enough to hold: inflated whole (the recorded size bounds what the
                    // read may produce) and parsed in place, the faster way.
                    auto data = zip.read(member);
                    if (!data) {
                        slot.error = data.error().display();
                        return;
                    }
                    doc = velora_txc::TxcReader::read_bytes(data->view);
                } else {
                    // Parsed as it inflates: besides the document only the parser's window is
                    // held, whatever the member inflates to.
                    auto entry = zip.open_entry(member);
                    if (!entry) {
                        slot.error = entry.error().display();
                        return;
                    }
                    doc = velora_txc::TxcReader::read_source(
                        std::make_unique<velora_io::ZipEntrySource>(std::move(*entry)),
                        kDocumentLimits);
                }
                // Named like a document read from a file: the member's final component.
                auto name = final_component(item.name);
                if (doc && !name.empty() && velora_io::is_valid_utf8(name))
                    doc->filename = velora_core::Text(name);
            }
            if (!doc) {
                slot.error = doc.error().display();
                return;
            }
            std::string_view root = doc->root_element.view();
            if (size_t colon = root.find(':'); colon != std::string_view::npos)
                root.remove_prefix(colon + 1);  // a namespace prefix
            if (root != "TransXChange") {
                slot.error =
                    "not a TransXChange document: root element <" + doc->root_element.str() + ">";
                return;
            }
            auto& sum = slot.summary;
            for (const auto& o : doc->operators)
                sum.operator_names.emplace_back(o.display_name().view());
            for (const auto& v : doc->services)
                sum.service_codes.emplace_back(v.service_code.view());
            sum.vehicle_journeys = doc->vehicle_journeys.size();
            PreparedDocument prepared = converter.prepare(*doc);
            // A document that gives no trip adds nothing a passenger can use: it fails, and
            // says why.
            if (auto reason = no_trip_reason(prepared))
                slot.error = std::move(*reason);
            else
                slot.document = std::move(prepared);
        } catch (const std::bad_alloc&) {
            slot.error = "out of memory";
        } catch (const std::exception& e) {
            slot.error = e.what();
        }
    }

    // Whether the next item may be taken now (the lock held).
    bool can_take() const { return !expanding && !pending.empty() && window_open(pending.front()); }

    // Takes the next item and parses it into its slot, or expands the archive it names. The lock
    // is held on entry and on return, and released while the work is done.
    void take_one(std::unique_lock<std::mutex>& lock) {
        Item item = std::move(pending.front());
        pending.pop_front();
        if (item.kind == Item::Kind::Nested) {
            expanding = true;
            lock.unlock();
            std::deque<Item> inner;
            try {
                inner = expand(item);
            } catch (const std::exception& e) {
                inner.clear();
                inner.push_back(Item{Item::Kind::Failed, item.name, e.what()});
            }
            lock.lock();
            expanding = false;
            progress.bytes_total -= item.bytes;
            for (const auto& i : inner) {
                progress.files_total += i.is_file();
                progress.bytes_total += i.bytes;
            }
            pending.insert(pending.begin(), std::make_move_iterator(inner.begin()),
                           std::make_move_iterator(inner.end()));
            work_ready.notify_all();
            slot_ready.notify_one();
            return;
        }
        uint64_t seq = next_seq++;
        bool counted = item.kind != Item::Kind::Failed;
        if (counted) window_bytes_used += item.bytes;
        Slot& slot = slots[seq];  // map nodes stay put while others are added or erased
        slot.name = item.name;
        slot.bytes = counted ? item.bytes : 0;
        if (item.kind == Item::Kind::Failed) {
            slot.error = std::move(item.detail);
        } else {
            lock.unlock();
            parse(converter, item, slot);  // the slot is this thread's until it is marked ready
            item = Item{};  // an archive's last member lets it go here, not under the lock
            lock.lock();
        }
        slot.ready = true;
        slot_ready.notify_one();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] {
                return stop || (!expanding && (pending.empty() || window_open(pending.front())));
            });
            if (stop || pending.empty()) return;  // nothing more can arrive: nobody is expanding
            take_one(lock);
        }
    }

    PipelineProgress step(std::chrono::milliseconds budget) {
        auto deadline = Clock::now() + budget;
        std::unique_lock lock(mutex);
        for (;;) {
            auto it = slots.find(converted_seq);
            if (it != slots.end() && it->second.ready) {
                Slot slot = std::move(it->second);
                slots.erase(it);
                lock.unlock();
                if (slot.document) {
                    size_t before = batch.partial().warnings.size();
                    batch.add(std::move(*slot.document));
                    slot.document.reset();  // appended: what is left goes back now
                    size_t raised = batch.partial().warnings.size() - before;
                    result.warning_sources.insert(result.warning_sources.end(), raised, slot.name);
                    ++result.files_converted;
                    slot.summary.name = slot.name;
                    result.documents.push_back(std::move(slot.summary));
                } else {
                    result.failures.push_back({std::move(slot.name), std::move(slot.error)});
                }
                lock.lock();
                ++converted_seq;
                window_bytes_used -= slot.bytes;
                ++progress.files_done;
                progress.bytes_done += slot.bytes;
                work_ready.notify_all();
                if (Clock::now() >= deadline) break;
                continue;
            }
            if (pending.empty() && !expanding && converted_seq == next_seq) {
                progress.finished = true;
                break;
            }
            // The driving thread is one of the `jobs`: with nothing to append yet, it prepares the
            // next document itself rather than wait (with one job, it does all the work).
            if (can_take()) {
                take_one(lock);
                if (Clock::now() >= deadline) break;
                continue;
            }
            if (slot_ready.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        return progress;
    }
};

ConversionPipeline::ConversionPipeline(std::unique_ptr<State> state) noexcept
    : s_(std::move(state)) {}

ConversionPipeline::~ConversionPipeline() = default;

std::expected<std::unique_ptr<ConversionPipeline>, ConversionPipeline::MissingSource>
ConversionPipeline::start(TxcToGtfsConverter converter, const std::vector<std::string>& sources,
                          Limits limits) {
    if (limits.jobs == 0) limits.jobs = velora_core::available_cores();
    // Documents differ in size by a hundred times and more: while one thread prepares a large
    // one, the others go through many small ones, which a few per job would soon stop. The
    // byte budget is what bounds memory; a prepared document holds about its share of the output.
    if (limits.window_documents == 0) limits.window_documents = size_t(limits.jobs) * 16;
    auto state = std::make_unique<State>(std::move(converter), limits);
    for (const auto& path : sources)
        if (auto missing = state->list_source(path)) return std::unexpected(std::move(*missing));
    for (const auto& item : state->pending) {
        state->progress.files_total += item.is_file();
        state->progress.bytes_total += item.bytes;
    }
    State* s = state.get();
    // A thread that cannot be started throws; the state's destructor joins those already running.
    // The thread that drives the pipeline works too: jobs - 1 more.
    for (unsigned i = 1; i < limits.jobs; ++i) s->workers.emplace_back([s] { s->work(); });
    return std::unique_ptr<ConversionPipeline>(new ConversionPipeline(std::move(state)));
}

PipelineProgress ConversionPipeline::step(std::chrono::milliseconds budget) {
    return s_->step(budget);
}

PipelineResult ConversionPipeline::finish() {
    {
        std::lock_guard lock(s_->mutex);
        if (!s_->progress.finished || s_->result_taken) return {};
        s_->result_taken = true;
    }
    PipelineResult r = std::move(s_->result);
    r.conversion = std::move(s_->batch).finish();
    // The listing's warnings come first: they were raised before any document was read.
    auto& w = r.conversion.warnings;
    w.insert(w.begin(), std::make_move_iterator(s_->listing_warnings.begin()),
             std::make_move_iterator(s_->listing_warnings.end()));
    r.warning_sources.insert(r.warning_sources.begin(),
                             std::make_move_iterator(s_->listing_warning_sources.begin()),
                             std::make_move_iterator(s_->listing_warning_sources.end()));
    return r;
}

}  // namespace velora_convert
