// Checks of the CSV tokenizer and the GTFS file parsers that Python cannot reach: the reader's
// options, input given in small pieces, lenient parsing, and the fast time path. Built and run by
// tests/test_gtfs.py; prints one line per failure on stdout and exits non-zero on any. The lenient
// parser's warnings go to stderr, where the test reads them.
#include <sys/mman.h>

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/records.hpp"
#include "csv_records.hpp"
#include "gtfs/parse.hpp"
#include "gtfs/types.hpp"
#include "io/csv.hpp"

using namespace velora_io;

static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
}

int main() {
    // Options of the tokenizer.
    struct Case {
        const char* name;
        std::string text;
        CsvOptions opt;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"no header, no trim", "a, b\n c,d\n", {',', false, false, false}, {"a| b", " c|d"}},
        {"semicolon", "a;\"b;c\"\n", {';', false, false, false}, {"a|b;c"}},
        {"flexible", "h1,h2\n1\n1,2,3\n", {',', true, false, true}, {"1", "1|2|3"}},
        {"fixed length, goes on after a fault",
         "h1,h2\n1\n1,2\n",
         {',', true, false, false},
         {"!CSV error: record 1 (line: 2, byte: 6): found record with 1 fields, but the previous "
          "record has 2 fields",
          "1|2"}},
        {"trailing delimiter", "a,b,\n", {',', false, false, false}, {"a|b|"}},
        {"only delimiters", ",\n", {',', false, false, false}, {"|"}},
        {"bom skipped", "\xEF\xBB\xBFh\nx\n", {',', false, false, false}, {"h", "x"}},
        {"bad header is fatal",
         "h\xFF\nx\n",
         {',', true, false, false},
         {"!CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 "
          "in field 0 near byte index 1"}},
        {"quoted line breaks count lines",
         "\"a\nb\"\r\n\"c\rd\"\nx,y\n",
         {',', false, false, false},
         {"a\nb", "c\rd",
          "!CSV error: record 2 (line: 5, byte: 13): found record with 2 fields, but the previous "
          "record has 1 fields"}},
    };
    for (const Case& c : cases) {
        auto whole = csv_records(c.text, c.opt);
        expect_eq(join(whole), join(c.want), std::string("options: ") + c.name);
        for (size_t piece : {1, 2, 3, 5})
            expect_eq(join(csv_records(c.text, c.opt, piece)), join(whole),
                      std::string("pieces of ") + std::to_string(piece) + ": " + c.name);
    }

    // Random CSV text with every kind of quoting and line break: reading it in pieces of any size
    // gives what reading it whole gives, errors and positions included.
    std::mt19937 rng(7);
    const char* bits[] = {"a",    "bc", ",",        "\"",       "\"\"",     "\n",  "\r",
                          "\r\n", " ",  "\xC3\xA9", "\xE2\x82", "x,\"y\"z", "\n\n"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int n = 1 + int(rng() % 40);
        for (int i = 0; i < n; ++i) text += bits[rng() % std::size(bits)];
        for (bool trim : {false, true}) {
            CsvOptions opt{',', true, trim, false};
            auto whole = csv_records(text, opt);
            size_t piece = 1 + rng() % 7;
            expect_eq(join(csv_records(text, opt, piece)), join(whole),
                      "random text round " + std::to_string(round));
        }
    }

    // The fast time path agrees with parse_time.
    const char* times[] = {"08:05:09", "25:30:00", "99:59:59", "8:05:09",  "08:5:09",
                           "0a:00:00", "08:00",    "+8:00:00", "08:00:0/", "08:00:0:",
                           "-1:00:00", "08:60:99", "",         " 8:00:00", "08:00:00 "};
    for (const char* t : times) {
        auto fast = velora_gtfs::parse_time_fast(t);
        auto slow = velora_core::StopTime::parse_time(t);
        expect_eq(fast.to_std(), slow, std::string("time ") + t);
    }

    // Lenient parsing: malformed records are skipped with a warning, the rest kept.
    velora_gtfs::Interner in;
    std::string stops =
        "stop_id,stop_name,stop_lat\n"
        "S1,One,1\n"
        "S2,Two,2,extra\n"
        "S3,Three,north\n"
        "S4,Fo\xFFur,4\n"
        "S5\n"
        ",Nameless,5\n";
    auto lenient = velora_gtfs::parse_file<velora_core::Stop>(std::string_view(stops), {true}, in);
    std::string ids;
    if (lenient)
        for (auto& s : *lenient) ids += "[" + s.id.str() + "]";
    expect_eq(ids, std::string("[S1][S2][S5][]"),
              "lenient stops keep good, long and short records");
    auto strict = velora_gtfs::parse_file<velora_core::Stop>(std::string_view(stops), {false}, in);
    expect_eq(strict.has_value(), false, "strict stops fail");

    // A caller's sink collects the same warnings instead of standard error.
    velora_core::WarningSink sink;
    auto collected = velora_gtfs::parse_file<velora_core::Stop>(
        std::string_view(stops), {true, velora_gtfs::FaultOrder::CsvFirst, &sink}, in);
    expect_eq(collected ? collected->size() : 0, size_t(4), "collected stops");
    std::string seen;
    for (const auto& w : sink.warnings())
        seen += w.code + ":" + w.message.substr(0, 30) + (w.context ? "+" : "") + ";";
    expect_eq(seen,
              std::string("MALFORMED_RECORD:skipping malformed record: CSV;"
                          "MALFORMED_RECORD:skipping malformed record: CSV;"),
              "warnings collected by the sink");

    // Decimals read the same whatever rounding mode the caller has set, and the mode is kept.
    std::string decimals = "stop_id,stop_lat,stop_lon\n";
    const char* decimal_texts[] = {"0.1",  "-2.9916", "53.4084", "0.30000000000000004", "-0.7",
                                   "1e-5", "2.5E3",   ".3",      "1234567890123456.7",  "-1.1"};
    for (const char* t : decimal_texts) decimals += std::string("S,") + t + "," + t + "\n";
    auto nearest =
        velora_gtfs::parse_file<velora_core::Stop>(std::string_view(decimals), {false}, in);
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        auto other =
            velora_gtfs::parse_file<velora_core::Stop>(std::string_view(decimals), {false}, in);
        expect_eq(std::fegetround(), mode, "rounding mode kept");
        std::fesetround(FE_TONEAREST);
        bool same = nearest && other && nearest->size() == other->size();
        for (size_t i = 0; same && i < nearest->size(); ++i)
            same = (*nearest)[i].latitude == (*other)[i].latitude &&
                   (*nearest)[i].longitude == (*other)[i].longitude;
        expect(same, "decimals read in round-to-nearest under mode " + std::to_string(mode));
    }

    // Conversion faults fail the file even when lenient.
    auto dates = velora_gtfs::parse_file<velora_core::CalendarDate>(
        std::string_view("service_id,date,exception_type\nWK,20240101,1,x\nWK,20240102,3\n"),
        {true}, in);
    expect_eq(dates ? std::string("ok") : dates.error().display(),
              std::string("Invalid data: Invalid exception_type: 3"), "lenient conversion fault");

    // Which of a CSV fault and an earlier conversion fault a file reports.
    std::string_view two_faults =
        "service_id,date,exception_type\nWK,2024-01-01,1\nWK,20240102,1,x\n";
    for (auto [order, want] :
         {std::pair{velora_gtfs::FaultOrder::CsvFirst,
                    std::string("CSV parsing error: CSV error: record 2 (line: 3, byte: 47): found "
                                "record with 4 fields, but the previous record has 3 fields")},
          std::pair{velora_gtfs::FaultOrder::FileOrder,
                    std::string("Invalid date format: 2024-01-01")}}) {
        auto r = velora_gtfs::parse_file<velora_core::CalendarDate>(two_faults, {false, order}, in);
        expect_eq(r ? std::string("ok") : r.error().display(), want, "fault order");
    }

    // Fast counts: records, faulty ones included, not lines.
    auto count = [](std::string_view text) {
        auto r = velora_gtfs::count_records(text);
        return r ? *r : ~uint64_t(0);
    };
    expect_eq(count("stop_id,stop_name\nS1,\"a\nb\"\n\nS2,x,y\nS3,z\n"), uint64_t(3),
              "count_records");
    expect_eq(count("stop_id\n"), uint64_t(0), "count_records header only");
    expect_eq(count(""), uint64_t(0), "count_records empty");

    // The record counter agrees with the tokenizer on every text, whole or in pieces of any size,
    // across the 64-byte blocks it works in: quotes anywhere, doubled, unterminated, line breaks
    // of every kind inside and outside quotes, byte-order marks whole and broken.
    const char* cbits[] = {"a",        "bc",
                           ",",        "\"",
                           "\"\"",     "\n",
                           "\r",       "\r\n",
                           " ",        "\n\n",
                           "x,\"y\"z", "\xEF\xBB\xBF",
                           "\xEF\xBB", "0123456789012345678901234567890123456789"};
    std::mt19937 crng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        if (round % 5 == 0) text = "\xEF\xBB\xBF";
        int n = 1 + int(crng() % (round % 3 == 0 ? 200 : 30));
        for (int i = 0; i < n; ++i) text += cbits[crng() % std::size(cbits)];
        uint64_t want = 0;
        CsvReader rd(text, CsvOptions{',', false, false, true});
        for (;;) {
            auto st = rd.next();
            if (st == CsvReader::Status::End) break;
            ++want;
        }
        for (size_t piece : {size_t(0), size_t(1) + crng() % 7, size_t(1) + crng() % 130}) {
            CsvRecordCounter counter;
            if (piece == 0) {
                counter.feed(text);
            } else {
                for (size_t at = 0; at < text.size(); at += piece)
                    counter.feed(std::string_view(text).substr(at, piece));
            }
            expect_eq(counter.finish(), want,
                      "record counter, pieces of " + std::to_string(piece) + ", round " +
                          std::to_string(round));
        }
    }

    // The writer quotes only where needed and keeps a lone empty field visible.
    std::string out;
    CsvWriter w(out);
    for (const char* f : {"plain", "a,b", "say \"hi\"", "two\nlines", "cr\r", " spaced "})
        w.field(f);
    w.end_record();
    w.field("");
    w.end_record();
    expect_eq(
        out,
        std::string("plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\", spaced \n\"\"\n"),
        "writer quoting");

    // Read in pieces, a record that reaches the bound without ending stops the reading; blank
    // lines and the records before it are no concern of the bound.
    {
        CsvOptions opt;
        opt.max_record = 50;
        std::string text =
            "h\n" + std::string(200, '\n') + "ok\n" + std::string(100, 'x') + "\nlater\n";
        expect_eq(join(csv_records(text, opt, 16)),
                  std::string("ok\n!CSV error: record 2 (line: 203, byte: 205): record longer than "
                              "50 bytes\n"),
                  "record bound in pieces");
        expect_eq(join(csv_records(text, opt)),
                  std::string("ok\n") + std::string(100, 'x') + "\nlater\n",
                  "no bound on text given whole");
    }

    // A field of 4 GiB or more is refused, not cut to its low 32 bits. The text is a mapping of
    // untouched pages (all read as zero bytes), so it costs no memory.
    {
        const size_t field = (size_t(4) << 30) + 100;
        const size_t size = field + 4;
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        expect(map != MAP_FAILED, "mapping 4 GiB");
        if (map != MAP_FAILED) {
            char* p = static_cast<char*>(map);
            std::memcpy(p, "a\n", 2);
            std::memcpy(p + 2 + field, "\n", 1);
            CsvReader rd(std::string_view(p, size), CsvOptions{});
            auto st = rd.next();
            expect(st == CsvReader::Status::Error &&
                       rd.error() ==
                           "CSV error: record 1 (line: 2, byte: 2): a field of 4294967396 "
                           "bytes, more than the 4294967295 a field may hold",
                   "4 GiB field refused: " + rd.error());
            munmap(map, size);
        }
    }

    return check_exit("gtfs checks");
}
