// A file read on two threads gives exactly what one thread reading it gives: the same records,
// field for field, texts shared with the interner as one read shares them, the same fault, the
// same warnings; and so does a read into a sink (the records in order, chunk by chunk and fork
// by fork). Random stop-times and trips files (quoted fields with line breaks, CR, LF and
// CRLF endings, blank lines, padded fields, faulty records) are read whole and then split at
// every byte, strictly and leniently, from text in memory and from a file read in pieces. And a
// source read ahead on its own thread gives the bytes and the error its source gives. Built and
// run by tests/test_gtfs.py; prints one line per failure and exits non-zero on any.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/records.hpp"
#include "core/warnings.hpp"
#include "describe_records.hpp"
#include "gtfs/parse.hpp"
#include "gtfs/types.hpp"
#include "io/file.hpp"

using namespace velora_gtfs;
using velora_core::OptText;
using velora_core::StopTime;
using velora_core::Text;
using velora_core::Trip;

namespace {

// Every text of a record must be the interner's block for its content, as after a one-thread
// read; a text left on a block of the second thread's interner would fail here (and, freed,
// under the sanitizers).
void expect_shared(const Text& t, Interner& in, const std::string& what) {
    if (t.empty()) return;
    expect(in.text(t.view()).data() == t.data(), what + ": text '" + t.str() + "' not shared");
}
void expect_shared(const OptText& t, Interner& in, const std::string& what) {
    if (t) expect_shared(*t, in, what);
}
void expect_shared(const StopTime& r, Interner& in, const std::string& what) {
    expect_shared(r.trip_id, in, what);
    expect_shared(r.stop_id, in, what);
    expect_shared(r.stop_headsign, in, what);
}
void expect_shared(const Trip& r, Interner& in, const std::string& what) {
    expect_shared(r.id, in, what);
    expect_shared(r.route_id, in, what);
    expect_shared(r.service_id, in, what);
    expect_shared(r.headsign, in, what);
    expect_shared(r.block_id, in, what);
}

// What a read gives, as text: the records or the fault, then the warnings.
template <class Model>
std::vector<std::string> read(CsvSource csv, bool lenient, uint64_t split_at, Interner& in,
                              const std::string& what, uint64_t* used = nullptr) {
    velora_core::WarningSink warnings;
    FileOptions opt{lenient, FaultOrder::CsvFirst, &warnings, split_at, used};
    auto r = parse_file<Model>(csv, opt, in);
    std::vector<std::string> out;
    if (!r) {
        out.push_back("!" + r.error().display());
    } else {
        for (const Model& m : *r) {
            out.push_back(describe(m));
            expect_shared(m, in, what);
        }
    }
    for (const auto& w : warnings.warnings()) out.push_back("?" + w.message);
    return out;
}

// What a read into a sink gives, as `read` writes it.
template <class Model>
std::vector<std::string> read_into(CsvSource csv, bool lenient, uint64_t split_at,
                                   const std::string& what, uint64_t* used) {
    velora_core::WarningSink warnings;
    FileOptions opt{lenient, FaultOrder::CsvFirst, &warnings, split_at, used};
    Recorder<Model> sink;
    auto r = parse_into<Model>(csv, opt, sink);
    std::vector<std::string> out;
    if (!r) {
        out.push_back("!" + r.error().display());
    } else {
        expect(sink.finished, what + ": sink finished");
        out = std::move(sink.rows);
    }
    for (const auto& w : warnings.warnings()) out.push_back("?" + w.message);
    return out;
}

// A random file: `fields` cells per record under `header`, with the quirks a split must survive.
struct Gen {
    std::mt19937 rng;
    bool faults;
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    std::string eol() {
        static const char* const kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
        return kEnds[pick(5)];
    }
    std::string cell(const std::string& plain) {
        switch (pick(12)) {
            case 0:
                return "\"" + plain + "\nx\"";  // a line break inside quotes
            case 1:
                return "\"" + plain + ",\r\n\"\"y\"";  // CRLF, comma and quote inside
            case 2:
                return " " + plain + " ";  // trimmed
            default:
                return plain;
        }
    }
    std::string fault() {
        switch (pick(4)) {
            case 0:
                return "T1,08:00:00,08:00:00,S1,x1";  // not an integer
            case 1:
                return "T1,08:00:00";  // short record
            case 2:
                return "T1,08:00:00,08:00:00,S\xFF,1";  // not UTF-8
            default:
                return "T1,08:00:00,08:00:00,S1,1,,,,,,,,,,";  // long record
        }
    }
    std::string stop_times(size_t records) {
        std::string s = pick(4) == 0 ? "\xEF\xBB\xBF" : "";
        s += "trip_id,arrival_time,departure_time,stop_id,stop_sequence,stop_headsign,"
             "shape_dist_traveled" +
             eol();
        for (size_t i = 0; i < records; ++i) {
            if (faults && pick(40) == 0) {
                s += fault() + eol();
                continue;
            }
            std::string trip = "T" + std::to_string(pick(6));
            std::string stop = "S" + std::to_string(pick(9));
            s += cell(trip) + "," + "0" + std::to_string(pick(10)) + ":1" +
                 std::to_string(pick(6)) + ":00," + (pick(3) ? "09:00:00" : "") + "," + cell(stop) +
                 "," + std::to_string(i) + "," + (pick(4) ? "" : cell("to " + stop)) + "," +
                 (pick(2) ? std::to_string(pick(1000)) + ".5" : "") + eol();
        }
        return s;
    }
    std::string trips(size_t records) {
        std::string s = "route_id,service_id,trip_id,trip_headsign,block_id" + eol();
        for (size_t i = 0; i < records; ++i) {
            if (faults && pick(40) == 0) {
                s += "R1,WK" + eol();  // short record
                continue;
            }
            s += cell("R" + std::to_string(pick(3))) + ",WK," + cell("TR" + std::to_string(i)) +
                 "," + cell("H" + std::to_string(pick(4))) + "," + (pick(2) ? "B1" : "") + eol();
        }
        return s;
    }
};

// An interner that has seen the files before this one, as a feed's has: some texts of the file
// are known before it is read, others are new.
void seen_before(Interner& in) {
    for (const char* t : {"T1", "T4", "S2", "S7", "R1", "H2", "TR3", "WK"}) in.text(t);
}

template <class Model>
void check_text(const std::string& name, const std::string& text, size_t step, bool faults) {
    for (bool lenient : {false, true}) {
        const std::string what = name + (lenient ? " lenient" : " strict");
        Interner one_in;
        seen_before(one_in);
        const auto one = read<Model>(CsvSource(text), lenient, 0, one_in, what + " whole");
        uint64_t used = 0;  // splits whose second part was used: a check of the check
        uint64_t used_by_sink = 0;
        expect(read_into<Model>(CsvSource(text), lenient, 0, what + " into a sink", nullptr) == one,
               what + " into a sink");
        for (uint64_t at = 1; at < text.size(); at += step) {
            const std::string where = what + " split at " + std::to_string(at);
            Interner in;
            if (at % 2) seen_before(in);
            expect(read<Model>(CsvSource(text), lenient, at, in, where, &used) == one, where);
            expect(read_into<Model>(CsvSource(text), lenient, at, where, &used_by_sink) == one,
                   where + " into a sink");
        }
        // From a file: the second thread reads its part with its own reads.
        const std::string path = temp_file_with(text);
        for (uint64_t at = 1; at < text.size(); at += step * 7 + 1) {
            const std::string where = what + " file split at " + std::to_string(at);
            auto chunks = velora_io::FileChunks::open(path);
            if (!chunks) std::abort();
            Interner in;
            seen_before(in);
            expect(read<Model>(CsvSource(*chunks), lenient, at, in, where, &used) == one, where);
            auto again = velora_io::FileChunks::open(path);
            if (!again) std::abort();
            expect(read_into<Model>(CsvSource(*again), lenient, at, where, &used_by_sink) == one,
                   where + " into a sink");
        }
        unlink(path.c_str());
        // A fault in the second part sends the reading back to one thread, leniently too.
        if (!faults) expect(used > 0 && used_by_sink > 0, what + ": no split was used");
    }
}

// Bytes 0, 1, 2, ... in reads of odd sizes, then an error or the end.
class Numbered final : public velora_io::ByteSource {
  public:
    Numbered(size_t size, bool fails) : size_(size), fails_(fails) {}
    velora_core::ParseResult<size_t> read(char* out, size_t n) override {
        if (at_ == size_) {
            if (fails_) return std::unexpected(velora_core::ParseError::io_errno(EIO));
            return 0;
        }
        n = std::min({n, size_ - at_, size_t(1 + at_ % 70001)});
        for (size_t i = 0; i < n; ++i) out[i] = char(uint8_t((at_ + i) * 7));
        at_ += n;
        return n;
    }
    uint64_t size_hint() const noexcept override { return size_; }

  private:
    size_t size_, at_ = 0;
    bool fails_;
};

// Everything `source` gives, read in pieces of `piece` bytes: the bytes, then "!" and the error.
std::string drain(velora_io::ByteSource& source, size_t piece) {
    std::string out, buf(piece, '\0');
    for (;;) {
        auto got = source.read(buf.data(), piece);
        if (!got) return out + "!" + got.error().display();
        if (*got == 0) return out;
        out.append(buf, 0, *got);
    }
}

void check_read_ahead() {
    for (size_t size : {size_t(0), size_t(1), size_t(3) << 20, size_t(9) << 20})
        for (bool fails : {false, true})
            for (size_t piece : {size_t(1000), size_t(1) << 20}) {
                Numbered plain(size, fails);
                auto ahead = velora_io::read_ahead(std::make_unique<Numbered>(size, fails));
                expect(drain(*ahead, piece) == drain(plain, piece),
                       "read ahead of " + std::to_string(size) + (fails ? " failing" : ""));
            }
    // Dropped half read: the reading thread stops and is joined.
    auto ahead = velora_io::read_ahead(std::make_unique<Numbered>(size_t(20) << 20, false));
    std::string buf(1000, '\0');
    expect(ahead->read(buf.data(), buf.size()).value_or(0) > 0, "read ahead starts");
}

}  // namespace

int main() {
    check_read_ahead();
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Gen gen{std::mt19937(seed), seed % 3 != 0};
        const std::string tag = "seed " + std::to_string(seed);
        check_text<StopTime>(tag + " stop_times", gen.stop_times(25), 1, gen.faults);
        check_text<Trip>(tag + " trips", gen.trips(25), 1, gen.faults);
    }
    // Larger than a file piece (512 KiB), so that both threads read on in pieces.
    for (bool faults : {false, true}) {
        Gen gen{std::mt19937(99), faults};
        check_text<StopTime>("large stop_times", gen.stop_times(30000), 9973, faults);
    }
    return check_exit("split_checks");
}
