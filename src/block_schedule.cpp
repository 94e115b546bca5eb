#include "block_schedule.hpp"

#include <algorithm>

bool reserve_blocks(block_ring* ring, unsigned workers)
{
    const unsigned wanted = std::min(2 * workers + 2, max_ring);
    ring->size = 0;
    while (ring->size < wanted) {
        block& b = ring->places[ring->size];
        b.input.reset(static_cast<unsigned char*>(std::malloc(input_block + 1)));
        b.text.reset(static_cast<char*>(std::malloc(text_block + 1)));
        if (!b.input || !b.text) {
            b.input.reset();
            b.text.reset();
            break;
        }
        ++ring->size;
    }
    return ring->size > 0;
}

namespace {

// Sleeps on `wake` until `ready()` holds. Whoever makes it hold stores
// first and then looks at `asleep` (see wake_up); both are sequentially
// consistent, so either it sees the sleeper or the sleeper sees the store.
template <typename Ready>
void sleep_until(block_crew* crew, std::condition_variable& wake, std::atomic<unsigned>& asleep,
                 Ready ready)
{
    if (ready())
        return;
    std::unique_lock<std::mutex> hold(crew->lock);
    asleep.fetch_add(1);
    wake.wait(hold, ready);
    asleep.fetch_sub(1);
}

void wake_up(block_crew* crew, std::condition_variable& wake, std::atomic<unsigned>& asleep)
{
    if (asleep.load() == 0)
        return;
    // Taking the lock orders this wake-up after the sleeper's last look.
    { std::lock_guard<std::mutex> hold(crew->lock); }
    wake.notify_all();
}

// Does the job on block `number` and marks its place done.
void do_block(block_crew* crew, std::uint64_t number, unsigned char* own_input)
{
    const unsigned place = static_cast<unsigned>(number % crew->ring->size);
    crew->job.run(crew->job.context, number, &crew->ring->places[place], own_input);
    crew->done[place].store(number + 1);
}

void* run_worker(void* context)
{
    auto* crew = static_cast<block_crew*>(context);
    unsigned char* own_input = crew->own_input[1 + crew->workers_seated.fetch_add(1)].get();
    for (;;) {
        const std::uint64_t number = crew->claimed.fetch_add(1);
        sleep_until(crew, crew->workers_wake, crew->workers_asleep, [crew, number] {
            return crew->closing.load() || crew->handed_out.load() > number;
        });
        if (crew->closing.load())
            return nullptr;
        do_block(crew, number, own_input);
        if (crew->owner_waits_for.load() == number)
            wake_up(crew, crew->owner_wake, crew->owner_asleep);
    }
}

// Takes on the lowest block that is handed out and no worker has taken on.
bool claim_free_block(block_crew* crew, std::uint64_t* number)
{
    std::uint64_t next = crew->claimed.load();
    while (next < crew->handed_out.load()) {
        if (crew->claimed.compare_exchange_weak(next, next + 1)) {
            *number = next;
            return true;
        }
    }
    return false;
}

}  // namespace

void start_crew(block_crew* crew, block_ring* ring, block_job job, unsigned workers)
{
    crew->ring = ring;
    crew->job = job;
    workers = std::min({workers, max_workers, ring->size / 2});
    for (unsigned i = 0; i <= workers; ++i)
        crew->own_input[i].reset(static_cast<unsigned char*>(std::malloc(input_block)));
    // A thread the system refuses only means fewer workers. Workers need
    // little stack, so they are given little address space.
    pthread_attr_t small_stack;
    if (pthread_attr_init(&small_stack) != 0)
        return;
    pthread_attr_setstacksize(&small_stack, worker_stack);
    while (crew->worker_count < workers &&
           pthread_create(&crew->workers[crew->worker_count], &small_stack, run_worker, crew) == 0)
        ++crew->worker_count;
    pthread_attr_destroy(&small_stack);
}

void hand_out_blocks(block_crew* crew, std::uint64_t end)
{
    crew->handed_out.store(end);
    wake_up(crew, crew->workers_wake, crew->workers_asleep);
}

block* wait_for_block(block_crew* crew, std::uint64_t number)
{
    const unsigned place = static_cast<unsigned>(number % crew->ring->size);
    const std::atomic<std::uint64_t>& done = crew->done[place];
    // A block nobody has taken on is done here rather than slept through.
    std::uint64_t free_block;
    while (done.load() != number + 1) {
        if (claim_free_block(crew, &free_block)) {
            do_block(crew, free_block, crew->own_input[0].get());
            continue;
        }
        crew->owner_waits_for.store(number);
        sleep_until(crew, crew->owner_wake, crew->owner_asleep,
                    [&done, number] { return done.load() == number + 1; });
    }
    return &crew->ring->places[place];
}

void stop_crew(block_crew* crew)
{
    crew->closing.store(true);
    wake_up(crew, crew->workers_wake, crew->workers_asleep);
    for (unsigned i = 0; i < crew->worker_count; ++i)
        pthread_join(crew->workers[i], nullptr);
    crew->worker_count = 0;
}
