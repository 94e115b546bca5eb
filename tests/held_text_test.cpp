// The writer's hold: which held text a write takes, what is left after it,
// and where the next write ends, for holds that start at an aligned and at
// an unaligned output offset, cut inside a block, and hold empty blocks.

#include "ring/held_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kib = 1024;

// A hold of blocks of the given sizes, after `written` bytes of output;
// each block's text is its own letter repeated, so pieces show whose they are.
struct hold_fixture {
    std::vector<std::string> texts;
    held_text hold;

    hold_fixture(std::uint64_t written, const std::vector<std::uint64_t>& sizes)
    {
        hold.written_bytes = written;
        texts.reserve(sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            texts.emplace_back(sizes[i], static_cast<char>('a' + i));
            hold_text(&hold, {texts.back().data(), texts.back().size()});
        }
    }
};

std::string joined(const write_piece* pieces, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_GT(pieces[i].size, 0u) << "piece " << i << " is empty";
        text.append(pieces[i].data, pieces[i].size);
    }
    return text;
}

TEST(held_text, aligned_write_end_waits_for_a_whole_unit_or_a_full_hold)
{
    struct end_case {
        const char* what;
        std::uint64_t written;
        std::vector<std::uint64_t> sizes;
        unsigned hold_limit;
        unsigned places;
        std::uint64_t end;
    };
    const end_case cases[] = {
        {"less than a unit held: wait", 0, {300 * kib, 300 * kib}, 8, 16, 0},
        {"a unit held: up to it", 0, {400 * kib, 400 * kib, 400 * kib}, 8, 16, 1024 * kib},
        {"two units: up to the second", 0, {1500 * kib, 700 * kib}, 8, 16, 2048 * kib},
        {"the unit boundary too near: wait", 900 * kib, {300 * kib}, 8, 16, 900 * kib},
        {"past it by least_write: up to it", 700 * kib, {400 * kib}, 8, 16, 1024 * kib},
        {"a full hold short of a unit: a least_write boundary", 100 * kib,
         {200 * kib, 200 * kib}, 2, 16, 256 * kib},
        {"a full hold of less than least_write: all of it", 0, {50 * kib, 60 * kib}, 2, 16,
         110 * kib},
        {"a full hold inside one least_write: all of it", 300 * kib, {100 * kib}, 1, 16,
         400 * kib},
        {"one place: all of it", 100 * kib, {500 * kib}, 1, 1, 600 * kib},
        // The one-place rule comes before the unit rule: a write to the
        // unit boundary would keep part of the only block, and its place.
        {"one place, a unit boundary inside its block: all of it", 700 * kib, {400 * kib}, 1, 1,
         1100 * kib},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        hold_fixture f(c.written, c.sizes);
        EXPECT_EQ(aligned_write_end(f.hold, c.hold_limit, c.places), c.end);
    }
}

TEST(held_text, a_write_takes_the_held_text_in_order_and_leaves_the_rest)
{
    struct write_case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::vector<std::uint64_t> ends;  // successive write ends, from 1000 bytes written
        std::vector<std::string> texts;   // what each write takes
        std::uint64_t first_after;        // the first block still held at the end
    };
    const write_case cases[] = {
        {"whole blocks", {3, 2, 4}, {1005, 1009}, {"aaabb", "cccc"}, 3},
        {"cut inside blocks", {3, 2, 4}, {1002, 1004, 1009}, {"aa", "ab", "bcccc"}, 3},
        {"empty blocks give no piece", {0, 3, 0, 0, 2}, {1003, 1005}, {"bbb", "ee"}, 5},
        {"a write of nothing", {3}, {1000, 1003}, {"", "aaa"}, 1},
        {"the rest held", {3, 2, 4}, {1004}, {"aaab"}, 1},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        hold_fixture f(1000, c.sizes);
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            write_piece pieces[max_held_pieces];
            const std::size_t count = text_up_to(f.hold, c.ends[i], pieces);
            EXPECT_EQ(joined(pieces, count), c.texts[i]) << "write " << i;
            text_written(&f.hold, c.ends[i]);
            EXPECT_EQ(f.hold.written_bytes, c.ends[i]);
        }
        EXPECT_EQ(f.hold.first_block, c.first_after);
        std::uint64_t total = 0;
        for (std::uint64_t size : c.sizes)
            total += size;
        EXPECT_EQ(f.hold.written_bytes + f.hold.held_bytes, 1000 + total);
    }
}

// The hold is a ring of its own: block n's text at n % max_ring, used
// again as blocks leave.
TEST(held_text, the_hold_goes_round_its_places)
{
    std::vector<std::string> texts;
    for (unsigned n = 0; n < 3 * max_ring; ++n)
        texts.emplace_back(n % 5 + 1, static_cast<char>('a' + n % 26));
    held_text hold;
    std::string expected, got;
    for (unsigned n = 0; n < texts.size(); ++n) {
        hold_text(&hold, {texts[n].data(), texts[n].size()});
        expected += texts[n];
        // Keep half the places full, writing the oldest block each time.
        if (hold.next_block - hold.first_block > max_ring / 2) {
            const std::uint64_t end = hold.written_bytes + texts[hold.first_block].size();
            write_piece pieces[max_held_pieces];
            got += joined(pieces, text_up_to(hold, end, pieces));
            text_written(&hold, end);
        }
    }
    write_piece pieces[max_held_pieces];
    got += joined(pieces, text_up_to(hold, hold.written_bytes + hold.held_bytes, pieces));
    EXPECT_EQ(got, expected);
}

}  // namespace
