#include "word_rows.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "format_words.hpp"

// The input is cut into blocks. Formatting a block needs only its words and
// the row position where it starts, so a few worker threads format blocks
// side by side while the main thread writes the finished ones in order. A
// regular file is read by the workers themselves, each block at its own
// offset; a pipe or a device is read by the main thread, block after block.
// The blocks form a fixed ring: memory stays the same whatever the input.

namespace {

// A block's text stays about the size of a core's L2 cache, where the
// worker leaves it for the write. Even, so no block but the last has an
// odd byte when the workers read.
constexpr std::size_t input_block = 64 * 1024;
constexpr std::size_t text_block = input_block / 2 * max_text_per_word + format_overhang;
constexpr unsigned max_workers = 8;

struct block {
    // Byte 0 is spare: it takes an odd byte carried over from the block before.
    std::unique_ptr<unsigned char[]> input =
        std::make_unique_for_overwrite<unsigned char[]>(input_block + 1);
    // Text starts at byte 1: byte 0 takes a comma held back from the block before.
    std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(text_block + 1);
    const unsigned char* words_at = nullptr;
    std::size_t words = 0;
    row_position start{};
    std::size_t text_length = 0;
    bool last = false;         // the input ends in this block
    bool read_failed = false;  // ... because a read failed
    std::uint64_t ready = 0;   // 1 + the number of the block formatted here
};

// Worker threads and the ring of blocks they share with the main thread.
struct crew {
    input_stream* in;
    std::uint32_t values_per_row;
    format_words_fn format_words;
    bool workers_read;  // regular input: workers read their blocks themselves
    std::vector<block> ring;
    std::vector<std::thread> workers;

    std::mutex lock;  // guards everything below and every block's `ready`
    std::condition_variable work_ready;
    std::condition_variable block_done;
    std::uint64_t queued = 0;   // blocks the main thread has read, when it reads
    std::uint64_t taken = 0;    // blocks workers have started on
    std::uint64_t written = 0;  // blocks written, whose ring places are free again
    std::uint64_t end = UINT64_MAX;  // one past the last block, once a worker finds it
    bool closing = false;
};

// Where a block starting after `words` words falls in its row.
row_position position_after(std::uint64_t words, std::uint32_t values_per_row)
{
    auto done_in_row = static_cast<std::uint32_t>(words % values_per_row);
    return {values_per_row, values_per_row - done_in_row};
}

// Reads block `number` of a regular file; a short block is the last.
void read_block_at(crew* c, std::uint64_t number, block* b)
{
    std::size_t got = 0;
    b->read_failed = !read_at(*c->in, number * input_block, b->input.get() + 1, input_block, &got);
    b->last = b->read_failed || got < input_block;
    b->words_at = b->input.get() + 1;
    b->words = got / 2;
    b->start = position_after(number * (input_block / 2), c->values_per_row);
}

// A worker's part of a block: its reading, when workers read, and its text.
void process_block(crew* c, std::uint64_t number, block* b)
{
    if (c->workers_read)
        read_block_at(c, number, b);
    row_position position = b->start;
    b->text_length = c->format_words(b->words_at, b->words, &position, b->text.get() + 1);
}

bool work_available(const crew* c)
{
    if (c->workers_read)
        return c->taken < c->end && c->taken < c->written + c->ring.size();
    return c->taken < c->queued;
}

void run_worker(crew* c)
{
    std::unique_lock<std::mutex> hold(c->lock);
    for (;;) {
        c->work_ready.wait(hold, [c] { return c->closing || work_available(c); });
        if (c->closing)
            return;
        std::uint64_t number = c->taken++;
        block* b = &c->ring[number % c->ring.size()];
        hold.unlock();
        process_block(c, number, b);
        hold.lock();
        b->ready = number + 1;
        if (b->last)
            c->end = std::min(c->end, number + 1);
        c->block_done.notify_one();
    }
}

// Workers to start: WORDROWS_THREADS if set (0: the main thread does all
// the work), else one per processor besides the main thread's.
unsigned worker_count()
{
    unsigned processors = std::thread::hardware_concurrency();  // 0 when unknown
    unsigned wanted = processors > 1 ? processors - 1 : 0;
    if (const char* forced = std::getenv("WORDROWS_THREADS"))
        wanted = static_cast<unsigned>(std::strtoul(forced, nullptr, 10));
    return std::min(wanted, max_workers);
}

void start_crew(crew* c, unsigned workers)
{
    // Two blocks per worker, so that workers go on while the main thread
    // waits for a block that is late; and one being written, one being read.
    c->ring = std::vector<block>(2 * workers + 2);
    // A thread the system refuses only means fewer workers.
    try {
        for (unsigned i = 0; i < workers; ++i)
            c->workers.emplace_back(run_worker, c);
    } catch (const std::system_error&) {
    }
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

// The main thread's reading, for input that is not a regular file: the
// next block's bytes go behind an odd byte carried from the block before.
// Returns false at the end of the input or on a read failure.
bool read_next_block(crew* c, std::uint64_t number, bool* carried, unsigned char* carry_byte,
                     std::uint64_t* words_before)
{
    block* b = &c->ring[number % c->ring.size()];
    std::size_t got = read_some(c->in, b->input.get() + 1, input_block);
    if (got == 0)
        return false;
    b->input[0] = *carry_byte;
    b->words_at = b->input.get() + 1 - *carried;
    std::size_t available = got + *carried;
    b->words = available / 2;
    b->start = position_after(*words_before, c->values_per_row);
    *carried = available % 2 != 0;
    *carry_byte = b->words_at[available - 1];
    *words_before += b->words;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        ++c->queued;
    }
    c->work_ready.notify_one();
    return true;
}

// Waits until block `number` is formatted and returns it.
block* wait_for_block(crew* c, std::uint64_t number)
{
    block* b = &c->ring[number % c->ring.size()];
    if (c->workers.empty()) {
        process_block(c, number, b);
        return b;
    }
    std::unique_lock<std::mutex> hold(c->lock);
    auto done = [b, number] { return b->ready == number + 1; };
    if (!done()) {
        // Workers may be idle behind ring places freed without a wake-up.
        c->work_ready.notify_all();
        c->block_done.wait(hold, done);
    }
    return b;
}

// Frees the ring place of a written block. Waking a worker for every block
// would cost the main thread a system call per block; it wakes them once
// half the ring is free, and before it waits itself.
void release_block(crew* c, std::uint64_t number)
{
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->written = number + 1;
    }
    if (c->written % (c->ring.size() / 2) == 0)
        c->work_ready.notify_all();
}

// Writes a block's text. The kernels put a comma after every value that
// does not end a row, so text that stops inside a row ends in a comma that
// belongs to a value still to come. It is held back (*comma_held) and
// written in front of the next text; at the end of the input, CR LF takes
// its place.
bool write_block_text(output_stream* out, block* b, bool* comma_held)
{
    char* from = b->text.get() + 1;
    std::size_t length = b->text_length;
    if (length == 0)
        return true;
    if (*comma_held) {
        *--from = ',';
        ++length;
    }
    *comma_held = from[length - 1] == ',';
    return write_all(out, from, length - *comma_held);
}

// Formats and writes every block in order. Returns the words written, or
// stops at a failed write or read with the stream's flag set. *comma_held
// tells whether the last row is still open.
std::uint64_t convert_blocks(crew* c, output_stream* out, bool* comma_held)
{
    bool reading = !c->workers_read;
    bool carried = false;
    unsigned char carry_byte = 0;
    std::uint64_t words_before = 0;  // of the blocks the main thread read
    std::uint64_t read = 0;
    std::uint64_t words = 0;
    for (std::uint64_t number = 0;; ++number) {
        while (reading && read - number < c->ring.size())
            if ((reading = read_next_block(c, read, &carried, &carry_byte, &words_before)))
                ++read;
        if (!c->workers_read && number == read)
            return words;
        block* b = wait_for_block(c, number);
        if (!write_block_text(out, b, comma_held))
            return words;
        words += b->words;
        if (b->read_failed)
            c->in->failed = true;
        if (b->last)
            return words;
        release_block(c, number);
    }
}

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0);

    crew c;
    c.in = &in;
    c.values_per_row = values_per_row;
    c.format_words = choose_format_words();
    c.workers_read = in.regular;
    start_crew(&c, worker_count());
    bool row_open = false;
    std::uint64_t words = convert_blocks(&c, &out, &row_open);
    stop_crew(&c);

    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    if (out.failed || in.failed)
        return 0;
    if (row_open && !write_all(&out, "\r\n", 2))
        return 0;
    std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
    return static_cast<std::uint16_t>(rows);
}
