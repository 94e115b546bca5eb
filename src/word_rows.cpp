#include "word_rows.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "format_words.hpp"
#include "processors.hpp"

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
constexpr unsigned max_ring = 16;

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
    std::atomic<std::uint64_t> ready{0};  // 1 + the number of the block formatted here
};

// Worker threads and the ring of blocks they share with the main thread.
// The counters are atomic so that the hand-over of a block costs no lock;
// a thread sleeps on a condition variable only when it has nothing to do.
struct crew {
    input_stream* in;
    std::uint32_t values_per_row;
    format_words_fn format_words;
    bool workers_read;  // regular input: workers read their blocks themselves
    std::vector<block> ring;
    std::vector<std::thread> workers;

    std::atomic<std::uint64_t> claimed{0};  // blocks workers have taken on
    std::atomic<std::uint64_t> queued{0};   // blocks the main thread has read, when it reads
    std::atomic<std::uint64_t> written{0};  // blocks written, whose ring places are free again
    std::atomic<std::uint64_t> end{UINT64_MAX};  // one past the last block, once found
    std::atomic<bool> closing{false};

    std::mutex lock;
    std::condition_variable workers_wake, main_wake;
    std::atomic<unsigned> workers_asleep{0}, main_asleep{0};
};

// Sleeps on `wake` until `ready()` holds. Whoever makes it hold stores
// first and then looks at `asleep` (see wake_up); both are sequentially
// consistent, so either it sees the sleeper or the sleeper sees the store.
template <typename Ready>
void sleep_until(crew* c, std::condition_variable& wake, std::atomic<unsigned>& asleep, Ready ready)
{
    if (ready())
        return;
    std::unique_lock<std::mutex> hold(c->lock);
    asleep.fetch_add(1);
    wake.wait(hold, ready);
    asleep.fetch_sub(1);
}

void wake_up(crew* c, std::condition_variable& wake, std::atomic<unsigned>& asleep)
{
    if (asleep.load() == 0)
        return;
    // Taking the lock orders this wake-up after the sleeper's last look.
    { std::lock_guard<std::mutex> hold(c->lock); }
    wake.notify_all();
}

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

// Whether a worker may take on block `number` now.
bool block_workable(const crew* c, std::uint64_t number)
{
    if (c->workers_read)
        return number < c->written.load() + c->ring.size();
    return number < c->queued.load();
}

void run_worker(crew* c)
{
    for (;;) {
        std::uint64_t number = c->claimed.fetch_add(1);
        sleep_until(c, c->workers_wake, c->workers_asleep,
                    [c, number] { return c->closing.load() || block_workable(c, number); });
        if (c->closing.load() || number >= c->end.load())
            return;
        block* b = &c->ring[number % c->ring.size()];
        process_block(c, number, b);
        if (b->last) {
            std::uint64_t end = c->end.load();
            while (number + 1 < end && !c->end.compare_exchange_weak(end, number + 1)) {
            }
        }
        b->ready.store(number + 1);
        wake_up(c, c->main_wake, c->main_asleep);
    }
}

// Workers to start: WORDROWS_THREADS if set (0: the main thread does all
// the work), else one per processor besides the main thread's.
unsigned worker_count()
{
    unsigned processors = usable_processors();
    unsigned wanted = processors > 1 ? processors - 1 : 0;
    if (const char* forced = std::getenv("WORDROWS_THREADS"))
        wanted = static_cast<unsigned>(std::strtoul(forced, nullptr, 10));
    return std::min(wanted, max_workers);
}

void start_crew(crew* c, unsigned workers)
{
    // Two blocks per worker, so that workers go on while the main thread
    // waits for a block that is late, and one being written, one being read;
    // at most max_ring, which keeps the whole process under 8 MiB.
    c->ring = std::vector<block>(std::min(2 * workers + 2, max_ring));
    // A thread the system refuses only means fewer workers.
    try {
        for (unsigned i = 0; i < workers; ++i)
            c->workers.emplace_back(run_worker, c);
    } catch (const std::system_error&) {
    }
}

void stop_crew(crew* c)
{
    c->closing.store(true);
    wake_up(c, c->workers_wake, c->workers_asleep);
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
    c->queued.store(number + 1);
    wake_up(c, c->workers_wake, c->workers_asleep);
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
    auto done = [b, number] { return b->ready.load() == number + 1; };
    if (!done()) {
        // Workers may sleep behind ring places freed without a wake-up.
        wake_up(c, c->workers_wake, c->workers_asleep);
        sleep_until(c, c->main_wake, c->main_asleep, done);
    }
    return b;
}

// Frees the ring place of a written block. Waking workers for every block
// would cost the main thread a system call per block; it wakes them once
// half the ring is free, and before it sleeps itself.
void release_block(crew* c, std::uint64_t number)
{
    c->written.store(number + 1);
    if ((number + 1) % (c->ring.size() / 2) == 0)
        wake_up(c, c->workers_wake, c->workers_asleep);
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
