// Every text kernel of the table that this CPU runs, against the
// byte-at-a-time model: all 65536 values, every digit-count boundary in
// every vector lane, every input shorter than a vector, long and short
// rows, rows continued across calls (at every split of a short input, and
// in random chunks of a long one), runs of zeros and single digits between
// longer values, and random inputs. Input sits right before an unmapped
// page so a read past it faults, and guard bytes around the output catch
// stores before the text or more than format_overhang bytes past its end.
// Then the table's promises, and the choice of a kernel from a made-up table.

#include "kernels/format_pairs.hpp"
#include "kernels/format_words.hpp"
#include "kernels/text_kernels.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "row_model.hpp"
#include "test_support.hpp"

namespace {

const std::uint32_t column_counts[] = {1, 2, 3, 7, 8, 15, 16, 17, 32767, 32768, 65535};

std::string to_bytes(const std::vector<std::uint16_t>& words)
{
    std::string bytes;
    bytes.reserve(2 * words.size());
    for (std::uint16_t w : words) {
        bytes += static_cast<char>(w & 0xFF);
        bytes += static_cast<char>(w >> 8);
    }
    return bytes;
}

// Half the words uniform over 0 to 65535 (mostly five digits), half with a
// uniformly chosen number of digits, so short values are common too.
std::vector<std::uint16_t> random_words(std::mt19937& rng, std::size_t count)
{
    static constexpr std::uint32_t limit[] = {10, 100, 1000, 10000, 65536};
    std::vector<std::uint16_t> words(count);
    for (std::uint16_t& w : words) {
        std::uint32_t r = static_cast<std::uint32_t>(rng());
        w = static_cast<std::uint16_t>((r & 1) ? rng() : rng() % limit[(r >> 1) % 5]);
    }
    return words;
}

// Bytes placed so that their end touches an inaccessible page.
class page_end_bytes {
public:
    explicit page_end_bytes(const std::string& bytes)
    {
        std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t data_pages = (bytes.size() + page - 1) / page;
        map_size_ = (data_pages + 1) * page;
        void* m = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        map_ = static_cast<unsigned char*>(m);
        if (::mprotect(map_ + data_pages * page, page, PROT_NONE) != 0)
            std::abort();
        data_ = map_ + data_pages * page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~page_end_bytes() { ::munmap(map_, map_size_); }
    page_end_bytes(const page_end_bytes&) = delete;
    page_end_bytes& operator=(const page_end_bytes&) = delete;

    const unsigned char* data() const { return data_; }

private:
    unsigned char* map_;
    std::size_t map_size_;
    unsigned char* data_;
};

constexpr std::size_t guard_size = 64;
constexpr char guard_byte = static_cast<char>(0xA5);

// Runs `fn` over `words` from `*position` and returns its text. The output
// buffer has exactly the room the contract asks for, with guard bytes in
// front and behind; those in front, and every byte from format_overhang
// past the end of the text on, must stay as they are.
std::string run_kernel(format_words_fn fn, const std::vector<std::uint16_t>& words,
                       row_position* position)
{
    page_end_bytes in(to_bytes(words));
    std::size_t room = words.size() * max_text_per_word + format_overhang;
    std::vector<char> buffer(guard_size + room + guard_size, guard_byte);
    char* out = buffer.data() + guard_size;

    std::size_t length = fn(in.data(), words.size(), position, out);

    EXPECT_LE(length, words.size() * max_text_per_word);
    auto is_guard = [](char c) { return c == guard_byte; };
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + guard_size, is_guard))
        << "wrote before the start of the output";
    const std::size_t text_end = guard_size + std::min(length, words.size() * max_text_per_word);
    auto untouched = buffer.begin() + static_cast<std::ptrdiff_t>(text_end + format_overhang);
    EXPECT_TRUE(std::all_of(untouched, buffer.end(), is_guard))
        << "wrote more than format_overhang bytes past the end of the text";
    return std::string(out, std::min(length, room));
}

// The model's text for `words` written from `start`. The model always
// begins a row, so it gets zero words in front to reach the position, and
// their text is cut off again. The model also ends an unfinished last row
// with CR LF; a kernel leaves the row open, its last value followed by the
// comma that the next call's first value needs.
std::string model_text(const std::vector<std::uint16_t>& words, row_position start)
{
    if (words.empty())
        return {};
    std::uint32_t done = start.values_per_row - start.left_in_row;
    std::vector<std::uint16_t> all(done, 0);
    all.insert(all.end(), words.begin(), words.end());
    model_result model = model_word_rows(
        to_bytes(all), static_cast<std::int16_t>(static_cast<std::uint16_t>(start.values_per_row)));

    std::string prefix;
    for (std::uint32_t i = 0; i < done; ++i)
        prefix += "0,";
    EXPECT_EQ(model.text.compare(0, prefix.size(), prefix), 0);
    std::string text = model.text.substr(prefix.size());
    if (all.size() % start.values_per_row != 0) {
        EXPECT_TRUE(text.ends_with("\r\n"));
        text.resize(text.size() - 2);
        text += ',';
    }
    return text;
}

std::uint32_t left_after(row_position start, std::size_t count)
{
    std::uint64_t done = start.values_per_row - start.left_in_row + count;
    return start.values_per_row - static_cast<std::uint32_t>(done % start.values_per_row);
}

class FormatWords : public ::testing::TestWithParam<const text_kernel*> {
protected:
    // Checks one call of the kernel against the model: its text and the
    // position it leaves.
    void expect_like_model(const std::vector<std::uint16_t>& words, row_position start)
    {
        SCOPED_TRACE(::testing::Message() << words.size() << " words, " << start.values_per_row
                                          << " values per row, " << start.left_in_row
                                          << " left in the row");
        row_position position = start;
        std::string text = run_kernel(GetParam()->format, words, &position);
        std::string expected = model_text(words, start);
        ASSERT_EQ(text.size(), expected.size());
        if (text != expected) {
            auto mismatch = std::mismatch(text.begin(), text.end(), expected.begin());
            std::size_t at = static_cast<std::size_t>(mismatch.first - text.begin());
            std::size_t from = at < 40 ? 0 : at - 40;
            FAIL() << "text differs at byte " << at << ":\n  got      "
                   << ::testing::PrintToString(text.substr(from, 80)) << "\n  expected "
                   << ::testing::PrintToString(expected.substr(from, 80));
        }
        EXPECT_EQ(position.values_per_row, start.values_per_row);
        EXPECT_EQ(position.left_in_row, left_after(start, words.size()));
    }
};

TEST_P(FormatWords, EveryValueInEveryLane)
{
    std::vector<std::uint16_t> values(65536);
    for (std::uint32_t v = 0; v < 65536; ++v)
        values[v] = static_cast<std::uint16_t>(v);

    for (std::uint32_t lead = 0; lead < 16; ++lead) {
        std::vector<std::uint16_t> words(lead, 4);
        words.insert(words.end(), values.begin(), values.end());
        for (std::uint32_t per_row : {1u, 8u, 65535u})
            expect_like_model(words, {per_row, per_row});
    }
}

TEST_P(FormatWords, DigitCountBoundaries)
{
    // The powers of ten, the sign bit, the top, and where a five-digit
    // value's first digit (value / 10000) changes at its ends.
    const std::uint16_t boundaries[] = {0,     1,     9,     10,    11,    99,    100,   101,
                                        999,   1000,  1001,  9999,  10000, 10001, 19999, 20000,
                                        32767, 32768, 59999, 60000, 65534, 65535};
    // Every ordered pair, so each value stands next to every other.
    std::vector<std::uint16_t> pairs;
    for (std::uint16_t a : boundaries) {
        for (std::uint16_t b : boundaries) {
            pairs.push_back(a);
            pairs.push_back(b);
        }
    }
    for (std::uint32_t lead = 0; lead < 16; ++lead) {
        std::vector<std::uint16_t> words(lead, 7);
        words.insert(words.end(), pairs.begin(), pairs.end());
        for (std::uint32_t per_row : {1u, 2u, 3u, 16u, 17u, 65535u})
            expect_like_model(words, {per_row, per_row});
    }
}

// Lengths up to and beyond two vectors of 16 words, at the start, middle
// and end of a row, so the tail of a call meets every row position.
TEST_P(FormatWords, EveryShortLengthAtSeveralRowPositions)
{
    std::mt19937 rng(20240611);
    for (std::uint32_t per_row : column_counts) {
        std::vector<std::uint32_t> lefts{1, 2, 3, per_row / 2, per_row - 1, per_row};
        std::sort(lefts.begin(), lefts.end());
        lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
        for (std::uint32_t left : lefts) {
            if (left < 1 || left > per_row)
                continue;
            for (std::size_t count = 0; count <= 40; ++count)
                expect_like_model(random_words(rng, count), {per_row, left});
        }
    }
}

TEST_P(FormatWords, ColumnCounts)
{
    std::mt19937 rng(77);
    // Long enough for more than two rows of 65535 values.
    const std::vector<std::uint16_t> words = random_words(rng, 140001);
    for (std::uint32_t per_row : column_counts) {
        for (std::uint32_t left : {per_row, 1u, 5u, 17u}) {
            if (left <= per_row)
                expect_like_model(words, {per_row, left});
        }
    }
}

// A short input in two calls, split at every word: each call's end and the
// next one's start meet every place in a row and in a vector.
TEST_P(FormatWords, ContinuesTheRowAtEverySplitOfAShortInput)
{
    std::mt19937 rng(5);
    const std::vector<std::uint16_t> words = random_words(rng, 40);
    for (std::uint32_t per_row : {1u, 3u, 8u, 16u, 17u, 39u, 40u, 41u}) {
        const row_position start{per_row, per_row};
        const std::string expected = model_text(words, start);
        for (std::size_t split = 0; split <= words.size(); ++split) {
            SCOPED_TRACE(::testing::Message() << per_row << " values per row, split at word "
                                              << split);
            auto at = words.begin() + static_cast<std::ptrdiff_t>(split);
            row_position position = start;
            std::string text = run_kernel(GetParam()->format, {words.begin(), at}, &position);
            text += run_kernel(GetParam()->format, {at, words.end()}, &position);
            EXPECT_TRUE(text == expected) << "two calls' text differs from the model";
            EXPECT_EQ(position.values_per_row, per_row);
            EXPECT_EQ(position.left_in_row, left_after(start, words.size()));
        }
    }
}

TEST_P(FormatWords, ContinuesTheRowAcrossCalls)
{
    std::mt19937 rng(4242);
    const std::vector<std::uint16_t> words = random_words(rng, 60000);
    for (std::uint32_t per_row : {1u, 3u, 8u, 16u, 17u, 1000u, 32768u, 65535u}) {
        SCOPED_TRACE(::testing::Message() << per_row << " values per row");
        row_position whole{per_row, per_row};
        const std::string one_call = run_kernel(GetParam()->format, words, &whole);

        // Chunks of 0 to 40 words mostly, some of a few thousand.
        row_position position{per_row, per_row};
        std::string joined;
        for (std::size_t at = 0; at < words.size();) {
            std::size_t size = rng() % 8 == 0 ? rng() % 5000 : rng() % 41;
            size = std::min(size, words.size() - at);
            auto first = words.begin() + static_cast<std::ptrdiff_t>(at);
            std::vector<std::uint16_t> chunk(first, first + static_cast<std::ptrdiff_t>(size));
            row_position before = position;
            joined += run_kernel(GetParam()->format, chunk, &position);
            ASSERT_EQ(position.left_in_row, left_after(before, size)) << "after word " << at;
            at += size;
        }
        EXPECT_TRUE(joined == one_call) << "chunked text differs from one call's";
        EXPECT_TRUE(one_call == model_text(words, {per_row, per_row}))
            << "one call's text differs from the model";
        EXPECT_EQ(position.left_in_row, whole.left_in_row);
    }
}

TEST_P(FormatWords, RandomInputs)
{
    std::mt19937 rng(1987);
    for (int round = 0; round < 300; ++round) {
        bool short_row = rng() % 2 != 0;
        auto per_row = static_cast<std::uint32_t>(short_row ? 1 + rng() % 40 : 1 + rng() % 65535);
        std::uint32_t left = static_cast<std::uint32_t>(1 + rng() % per_row);
        std::size_t count = rng() % 3000;
        expect_like_model(random_words(rng, count), {per_row, left});
    }
}

// Vectors of 16 zeros and of 16 single digits take paths of their own, and
// a run of longer values is stored a vector behind: runs of each kind, one
// to four vectors long, start and stop anywhere, in and out of step with
// the vectors.
TEST_P(FormatWords, RunsOfZerosAndSingleDigitsBetweenLongerValues)
{
    std::mt19937 rng(5150);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint16_t> words(rng() % 16, 10000);
        while (words.size() < 600) {
            const std::uint32_t limit[] = {1, 10, 65536};  // zeros, single digits, any
            std::uint32_t kind = limit[rng() % 3];
            std::size_t run = 16 * (1 + rng() % 4) + (rng() % 4 == 0 ? rng() % 16 : 0);
            for (std::size_t i = 0; i < run; ++i)
                words.push_back(static_cast<std::uint16_t>(rng() % kind));
        }
        auto per_row = static_cast<std::uint32_t>(
            round % 3 == 0 ? 1 + rng() % 20 : round % 3 == 1 ? 1 + rng() % 200 : 1 + rng() % 65535);
        std::uint32_t left = static_cast<std::uint32_t>(1 + rng() % per_row);
        expect_like_model(words, {per_row, left});
    }
}

// A row position a kernel cannot go on from (no values a row, none or
// more than a row's left, a row past 65535 values) stops it at its assert
// (a trap: SIGILL on x86, SIGTRAP elsewhere), before it stores a byte past
// its text. Asserts are off under NDEBUG; the sanitized build has them.
TEST_P(FormatWords, AssertsThatTheRowPositionCanEndARow)
{
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off (NDEBUG)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto trapped = [](int status) {
        return WIFSIGNALED(status) && (WTERMSIG(status) == SIGILL || WTERMSIG(status) == SIGTRAP);
    };
    const std::string bytes = to_bytes({1, 2, 3});
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (row_position position : {row_position{0, 0}, row_position{0, 1}, row_position{8, 0},
                                  row_position{8, 9}, row_position{65536, 1}}) {
        SCOPED_TRACE(::testing::Message() << position.values_per_row << " values a row, "
                                          << position.left_in_row << " left");
        EXPECT_EXIT(
            {
                std::vector<char> out(3 * max_text_per_word + format_overhang);
                GetParam()->format(in, 3, &position, out.data());
                std::_Exit(0);
            },
            trapped, "");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Kernels, FormatWords, ::testing::ValuesIn(supported_kernels()),
                         kernel_test_name);

// The table's promises: every kernel built in, once, under its own name,
// in the order that makes the first this CPU runs the fastest: "avx2" where
// it is built in, then "portable" and "pairs", which run on any CPU (so the
// last row, find_text_kernel's fallback, runs everywhere).
TEST(TextKernels, ListsEveryKernelBuiltInOnceFastestFirst)
{
    const struct {
        const char* name;
        format_words_fn format;
        bool runs_everywhere;
    } built_in[] = {
#ifdef WORDROWS_HAVE_AVX2
        {"avx2", format_words_avx2, false},
#endif
        {"portable", format_words_portable, true},
        {"pairs", format_words_pairs, true},
    };
    std::span<const text_kernel> kernels = text_kernels();
    ASSERT_EQ(kernels.size(), std::size(built_in));
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        EXPECT_STREQ(kernels[i].name, built_in[i].name) << "row " << i;
        EXPECT_EQ(kernels[i].format, built_in[i].format) << kernels[i].name;
        if (built_in[i].runs_everywhere)
            EXPECT_TRUE(kernels[i].supported()) << kernels[i].name;
    }
}

// What the command runs without WORDROWS_KERNEL: the fastest kernel this
// CPU runs, never the small one. A kernel listed below a slower one, or
// chosen where the CPU cannot run it, fails here.
TEST(TextKernels, NoNameGivesTheFastestKernelThisCpuRuns)
{
    EXPECT_STREQ(find_text_kernel(nullptr).name, avx2_supported() ? "avx2" : "portable");
}

TEST(TextKernels, EachNameFindsItsKernelWhereThisCpuRunsIt)
{
    for (const text_kernel& k : text_kernels()) {
        const text_kernel& found = find_text_kernel(k.name);
        if (k.supported())
            EXPECT_EQ(&found, &k) << k.name;
        else
            EXPECT_EQ(&found, &find_text_kernel(nullptr)) << k.name;
    }
}

// Finding in a made-up table, whose rows run or not as the test says.
std::size_t fake_kernel(const unsigned char*, std::size_t, row_position*, char*)
{
    return 0;
}
bool yes()
{
    return true;
}
bool no()
{
    return false;
}
const text_kernel made_up_table[] = {
    {"wide", fake_kernel, no},
    {"narrow", fake_kernel, yes},
    {"other", fake_kernel, yes},
    {"plain", format_words_portable, yes},
};

// A name finds its row only where the row runs, compared whole; anything
// else gives the first row that runs.
TEST(TextKernels, ANameForcesItsKernelAndAnyOtherGivesTheFirstThatRuns)
{
    const struct {
        const char* name;
        const text_kernel& found;
    } cases[] = {
        {"other", made_up_table[2]},  {"narrow", made_up_table[1]},
        {"plain", made_up_table[3]},  {nullptr, made_up_table[1]},
        {"wide", made_up_table[1]},   {"fastest", made_up_table[1]},
        {"", made_up_table[1]},       {"othe", made_up_table[1]},
        {"other ", made_up_table[1]}, {"Other", made_up_table[1]},
        {"others", made_up_table[1]}, {"plain\n", made_up_table[1]},
    };
    for (const auto& c : cases)
        EXPECT_EQ(&find_text_kernel(c.name, made_up_table), &c.found)
            << (c.name != nullptr ? c.name : "no name");
    EXPECT_EQ(&find_text_kernel(nullptr, std::span(made_up_table).subspan(2)), &made_up_table[2]);
    EXPECT_EQ(&find_text_kernel(nullptr, std::span(made_up_table).first(1)), &made_up_table[0])
        << "a table whose rows all fail gives its last";
}

}  // namespace
