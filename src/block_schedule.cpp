#include "block_schedule.hpp"

#include <algorithm>
#include <exception>
#include <new>

bool reserve_blocks(block_ring* ring, unsigned wanted)
{
    ring->size = 0;
    for (block& b : ring->places) {
        if (ring->size == std::min(wanted, max_ring))
            break;
        b.input.reset(new (std::nothrow) unsigned char[input_block + 1]);
        b.text.reset(new (std::nothrow) char[text_block + 1]);
        if (!b.input || !b.text)
            break;
        ++ring->size;
    }
    return ring->size > 0;
}

namespace {

// Waits until `value` is other than `old`; returns the new value.
std::uint64_t wait_for_change(const std::atomic<std::uint64_t>& value, std::uint64_t old)
{
    std::uint64_t now;
    while ((now = value.load()) == old)
        value.wait(old);
    return now;
}

void run_worker(block_crew* crew)
{
    for (;;) {
        const std::uint64_t number = crew->claimed.fetch_add(1);
        std::uint64_t handed = crew->handed_out.load();
        while (handed <= number)
            handed = wait_for_change(crew->handed_out, handed);
        // stop_crew sets `closing` before it wakes the workers.
        if (crew->closing.load())
            return;
        const unsigned place = static_cast<unsigned>(number % crew->ring->size);
        crew->job.run(crew->job.context, number, &crew->ring->places[place]);
        crew->done[place].store(number + 1);
        crew->done[place].notify_one();
    }
}

}  // namespace

void start_crew(block_crew* crew, block_ring* ring, block_job job, unsigned workers)
{
    crew->ring = ring;
    crew->job = job;
    // Two places per worker, so that workers go on while the owner waits for
    // a block that is late, and one being written, one being read.
    workers = std::min({workers, max_workers, ring->size / 2});
    // A thread the system refuses, or memory for it, only means fewer workers.
    try {
        while (crew->worker_count < workers) {
            crew->workers[crew->worker_count] = std::thread(run_worker, crew);
            ++crew->worker_count;
        }
    } catch (const std::exception&) {
    }
}

void hand_out_blocks(block_crew* crew, std::uint64_t end)
{
    crew->handed_out.store(end);
    crew->handed_out.notify_all();
}

block* wait_for_block(block_crew* crew, std::uint64_t number)
{
    const unsigned place = static_cast<unsigned>(number % crew->ring->size);
    block* b = &crew->ring->places[place];
    if (crew->worker_count == 0) {
        crew->job.run(crew->job.context, number, b);
        return b;
    }
    std::uint64_t done = crew->done[place].load();
    while (done != number + 1)
        done = wait_for_change(crew->done[place], done);
    return b;
}

void stop_crew(block_crew* crew)
{
    crew->closing.store(true);
    crew->handed_out.store(UINT64_MAX);
    crew->handed_out.notify_all();
    for (unsigned i = 0; i < crew->worker_count; ++i)
        crew->workers[i].join();
    crew->worker_count = 0;
}
