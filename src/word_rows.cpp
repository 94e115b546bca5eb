#include "word_rows.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "format_words.hpp"

// The input is read in blocks. Formatting a block needs only its words and
// the row position where it starts, which the reader knows from the words
// before it, so blocks are formatted by a few worker threads while the main
// thread reads the next blocks and writes the finished ones in order. The
// blocks form a fixed ring: memory stays the same whatever the input size.

namespace {

// Input is read in blocks of this size; the text of one block stays about
// the size of a core's L2 cache.
constexpr std::size_t input_block = 64 * 1024;
constexpr std::size_t text_block = input_block / 2 * max_text_per_word + format_overhang;
constexpr unsigned max_workers = 4;

struct block {
    // Byte 0 is spare: it takes an odd byte carried over from the block before.
    std::unique_ptr<unsigned char[]> input = std::make_unique<unsigned char[]>(input_block + 1);
    std::unique_ptr<char[]> text = std::make_unique<char[]>(text_block);
    const unsigned char* words_at = nullptr;
    std::size_t words = 0;
    row_position start{};
    std::size_t text_length = 0;
    bool formatted = false;  // guarded by crew::lock when workers run
};

// Worker threads and the ring of blocks they share with the main thread.
struct crew {
    format_words_fn format_words;
    std::vector<block> ring;
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable block_done;
    std::uint64_t submitted = 0;  // blocks handed out so far
    std::uint64_t taken = 0;      // blocks workers have started on
    bool closing = false;
};

void format_block(format_words_fn format_words, block* b)
{
    row_position position = b->start;
    b->text_length = format_words(b->words_at, b->words, &position, b->text.get());
}

void run_worker(crew* c)
{
    std::unique_lock<std::mutex> hold(c->lock);
    for (;;) {
        c->work_ready.wait(hold, [c] { return c->closing || c->taken < c->submitted; });
        if (c->taken == c->submitted)
            return;
        block* b = &c->ring[c->taken++ % c->ring.size()];
        hold.unlock();
        format_block(c->format_words, b);
        hold.lock();
        b->formatted = true;
        c->block_done.notify_all();
    }
}

// Workers to start: WORDROWS_THREADS if set (0 formats on the main thread),
// else one per spare processor, up to max_workers.
unsigned worker_count()
{
    if (const char* forced = std::getenv("WORDROWS_THREADS"))
        return std::min<unsigned>(static_cast<unsigned>(std::strtoul(forced, nullptr, 10)),
                                  max_workers);
    unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min(processors - 1, max_workers) : 0;
}

void start_crew(crew* c, unsigned workers)
{
    c->format_words = choose_format_words();
    // Two blocks more than workers: one being read, one being written.
    c->ring = std::vector<block>(workers + 2);
    for (unsigned i = 0; i < workers; ++i)
        c->workers.emplace_back(run_worker, c);
}

void stop_crew(crew* c)
{
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->closing = true;
    }
    c->work_ready.notify_all();
    for (std::thread& t : c->workers)
        t.join();
}

void submit_block(crew* c, block* b)
{
    if (c->workers.empty()) {
        format_block(c->format_words, b);
        b->formatted = true;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(c->lock);
        b->formatted = false;
        ++c->submitted;
    }
    c->work_ready.notify_one();
}

void wait_until_formatted(crew* c, block* b)
{
    if (c->workers.empty())
        return;
    std::unique_lock<std::mutex> hold(c->lock);
    c->block_done.wait(hold, [b] { return b->formatted; });
}

// Reads the next block's bytes behind an odd byte carried from the last
// block. Returns false at the end of the input or on a read failure.
bool read_block(input_stream& in, block* b, bool* carried, unsigned char* carry_byte,
                row_position* position)
{
    std::size_t got = read_some(&in, b->input.get() + 1, input_block);
    if (got == 0)
        return false;
    b->input[0] = *carry_byte;
    b->words_at = b->input.get() + 1 - *carried;
    std::size_t available = got + *carried;
    b->words = available / 2;
    b->start = *position;
    *carried = available % 2 != 0;
    *carry_byte = b->words_at[available - 1];

    // Where the next block starts: the words of this one move the position on.
    std::uint32_t per_row = position->values_per_row;
    std::uint32_t done_in_row = per_row - position->left_in_row;
    std::uint32_t next_done = static_cast<std::uint32_t>((done_in_row + b->words) % per_row);
    position->left_in_row = per_row - next_done;
    return true;
}

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0);

    crew c;
    start_crew(&c, worker_count());
    const std::uint64_t ring_size = c.ring.size();

    row_position position{values_per_row, values_per_row};
    bool carried = false;
    unsigned char carry_byte = 0;
    std::uint64_t words = 0;
    std::uint64_t blocks_read = 0, blocks_written = 0;
    bool reading = true;
    while (reading || blocks_written < blocks_read) {
        if (reading && blocks_read - blocks_written < ring_size) {
            block* b = &c.ring[blocks_read % ring_size];
            reading = read_block(in, b, &carried, &carry_byte, &position);
            if (reading) {
                words += b->words;
                submit_block(&c, b);
                ++blocks_read;
            }
            continue;
        }
        block* b = &c.ring[blocks_written % ring_size];
        wait_until_formatted(&c, b);
        if (!write_all(&out, b->text.get(), b->text_length))
            break;
        ++blocks_written;
    }
    stop_crew(&c);

    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    if (out.failed || in.failed)
        return 0;
    if (position.left_in_row != values_per_row && !write_all(&out, "\r\n", 2))
        return 0;
    std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
    return static_cast<std::uint16_t>(rows);
}
