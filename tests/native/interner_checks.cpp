// Checks of the text pool and the GTFS loader's interner that Python cannot reach: texts that
// agree in their length and in the bytes an entry keeps inline but differ elsewhere, texts of
// every length around the inline limits, and a text handed out more often than an entry's stock
// of references, whose block must live exactly as long as its texts. Built and run by
// tests/test_core.py (under the sanitizers too, which catch a block freed early or never freed).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/text.hpp"
#include "gtfs/types.hpp"

using velora_core::Text;
using velora_core::TextPool;
using velora_gtfs::Interner;

namespace {

// A text for a failure line: bytes outside printable ASCII as \xNN.
std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        out += buf;
    }
    return out;
}

// Texts of every length from 1 to 40, and for each a family of texts that differ from a base in
// exactly one byte, at every position: the first bytes, the middle ones that only the block holds
// once a text is longer than the inline bytes, and the last ones. Zero bytes and bytes above 0x7f
// are among the differences, so the zero padding of the inline bytes cannot pass for content.
std::vector<std::string> tricky_texts() {
    std::vector<std::string> out;
    for (size_t n = 1; n <= 40; ++n) {
        std::string base(n, 'a');
        for (size_t i = 0; i < n; ++i) base[i] = char('a' + i % 26);
        out.push_back(base);
        for (size_t i = 0; i < n; ++i)
            for (char c : {'\0', 'Z', '\xe9'}) {
                std::string t = base;
                t[i] = c;
                out.push_back(t);
            }
    }
    // Each text once, in order of first appearance (a base with a zero byte last is also the
    // next length's text with its last byte changed to zero).
    std::set<std::string> seen;
    std::erase_if(out, [&](const std::string& s) { return !seen.insert(s).second; });
    return out;
}

void check_distinct_texts(Interner::Slot slot) {
    std::vector<std::string> texts = tricky_texts();
    std::vector<Text> first, again;
    {
        Interner in;
        // In order, then again in order (the guesses of the first round all hold), then backwards
        // (every guess is wrong).
        for (const auto& s : texts) first.push_back(in.text(s, slot));
        for (const auto& s : texts) again.push_back(in.text(s, slot));
        for (size_t k = texts.size(); k-- > 0;) {
            Text t = in.text(texts[k], slot);
            expect(t.data() == first[k].data(), "backwards round shares: " + shown(texts[k]));
        }
        // One text followed in turn by two others (the second guess holds), then by three
        // (both guesses fail in turn).
        for (size_t followers : {2, 3})
            for (int round = 0; round < 4; ++round)
                for (size_t k = 1; k <= followers; ++k) {
                    expect(in.text(texts[0], slot).data() == first[0].data(), "followed text");
                    expect(in.text(texts[k], slot).data() == first[k].data(),
                           "follower: " + shown(texts[k]));
                }
        // One block for each text, whatever its kind.
        Interner::Slot other = slot == Interner::kOther ? Interner::kStop : Interner::kOther;
        for (size_t k = 0; k < texts.size(); k += 7)
            expect(in.text(texts[k], other).data() == first[k].data(),
                   "kinds share: " + shown(texts[k]));
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        expect_eq(first[k].view(), std::string_view(texts[k]), "content: " + shown(texts[k]));
        expect(again[k].data() == first[k].data(), "second round shares: " + shown(texts[k]));
    }
    // Distinct texts, distinct blocks.
    std::set<const char*> blocks;
    for (const Text& t : first) blocks.insert(t.data());
    expect_eq(blocks.size(), texts.size(), "one block per distinct text");
}

}  // namespace

int main() {
    check_distinct_texts(Interner::kOther);
    check_distinct_texts(Interner::kStop);

    // The pool alone: equal texts share, the empty text is no block.
    {
        TextPool pool;
        std::vector<std::string> texts = tricky_texts();
        std::vector<Text> held;
        for (const auto& s : texts) held.push_back(pool.intern(s));
        for (size_t k = 0; k < texts.size(); ++k) {
            expect(pool.intern(texts[k]).data() == held[k].data(),
                   "pool shares: " + shown(texts[k]));
            expect_eq(held[k].view(), std::string_view(texts[k]),
                      "pool content: " + shown(texts[k]));
        }
        expect_eq(pool.size(), texts.size(), "pool size");
        expect(pool.intern("").empty(), "pool empty text");
    }

    // One text handed out more often than an entry's stock of references (2^24), each copy
    // dropped at once; then the interner goes while a copy is still held. The block must outlive
    // it and be freed by the last copy.
    Text kept;
    {
        Interner in;
        for (uint32_t k = 0; k < (1u << 24) + 10; ++k) {
            Text t = in.text("a-trip-id-longer-than-24-bytes", Interner::kTrip);
            if (k == 5) kept = t;
        }
        expect(in.text("").empty(), "interner empty text");
    }
    expect_eq(kept.view(), std::string_view("a-trip-id-longer-than-24-bytes"), "kept text");

    return check_exit("interner checks");
}
