#include "block_schedule.hpp"

#include <algorithm>
#include <cassert>

namespace {

unsigned place_index(const block_schedule* s, std::uint64_t number)
{
    return static_cast<unsigned>(number % s->places);
}

// Runs the job on block `number`, which the calling thread has just
// claimed (busy), with the lock released meanwhile, and marks it done.
void run_job(block_schedule* s, std::uint64_t number, unsigned char* own_input)
{
    const unsigned place = place_index(s, number);
    pthread_mutex_unlock(&s->lock);
    s->job.run(s->job.context, number, &s->ring->places[place], own_input);
    pthread_mutex_lock(&s->lock);
    // Claimed once: nobody else touched the place while the job ran.
    assert(s->number_in[place] == number && s->phase[place] == place_phase::busy);
    s->phase[place] = place_phase::done;
}

// Claims block `number` when it is handed out and still to do.
bool claim_block(block_schedule* s, std::uint64_t number)
{
    const unsigned place = place_index(s, number);
    if (number >= s->handed_out || s->number_in[place] != number ||
        s->phase[place] != place_phase::to_do)
        return false;
    s->phase[place] = place_phase::busy;
    return true;
}

bool is_done(const block_schedule* s, std::uint64_t number)
{
    const unsigned place = place_index(s, number);
    return s->number_in[place] == number && s->phase[place] == place_phase::done;
}

// A worker does its lane's blocks in order and passes over those that the
// owner has claimed.
void* run_worker(void* context)
{
    auto* lane = static_cast<schedule_lane*>(context);
    block_schedule* s = lane->schedule;
    unsigned char* own_input = s->own_input[1 + lane->number].get();
    pthread_mutex_lock(&s->lock);
    // Half its places ahead: the block it waits for, and those before it.
    const std::uint64_t wake_ahead = (std::max(s->places / s->lanes / 2, 1u) - 1) * s->lanes;
    while (!s->stopping) {
        const std::uint64_t number = lane->next;
        if (number >= s->handed_out) {
            lane->wake_at = number + wake_ahead;
            assert(!lane->asleep);  // one sleeper on the lane's condition variable
            lane->asleep = true;
            pthread_cond_wait(&lane->wake, &s->lock);
            lane->asleep = false;
            continue;
        }
        if (claim_block(s, number)) {
            run_job(s, number, own_input);
            // Woken with the lock free, the owner need not wait for it.
            if (s->owner_waits_for == number) {
                pthread_mutex_unlock(&s->lock);
                pthread_cond_signal(&s->owner_wake);
                pthread_mutex_lock(&s->lock);
            }
        }
        lane->next += s->lanes;
    }
    pthread_mutex_unlock(&s->lock);
    return nullptr;
}

// Starts the workers' threads; the lock is held, so they wait for the
// schedule to be complete before they look at it.
void start_workers(block_schedule* s, unsigned workers)
{
    pthread_attr_t small_stack;
    if (pthread_attr_init(&small_stack) != 0)
        return;
    pthread_attr_setstacksize(&small_stack, worker_stack);
    for (; s->workers < workers; ++s->workers) {
        schedule_lane* lane = &s->lane[s->workers];
        *lane = {.schedule = s, .number = s->workers, .next = s->workers};
        if (pthread_cond_init(&lane->wake, nullptr) != 0)
            break;
        // A thread the system refuses only means fewer workers.
        if (pthread_create(&lane->thread, &small_stack, run_worker, lane) != 0) {
            pthread_cond_destroy(&lane->wake);
            break;
        }
    }
    pthread_attr_destroy(&small_stack);
}

// The lock is held for a few loads and stores at a time, so a thread that
// finds it taken spins a little before it sleeps, where the system lets
// it (glibc's adaptive mutex): a sleep there would cost a switch for
// nothing.
bool init_lock(pthread_mutex_t* lock)
{
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_t adaptive;
    if (pthread_mutexattr_init(&adaptive) != 0)
        return false;
    pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP);
    const bool made = pthread_mutex_init(lock, &adaptive) == 0;
    pthread_mutexattr_destroy(&adaptive);
    return made;
#else
    return pthread_mutex_init(lock, nullptr) == 0;
#endif
}

}  // namespace

bool start_schedule(block_schedule* s, block_ring* ring, block_job job, unsigned workers)
{
    s->ring = ring;
    s->job = job;
    if (!init_lock(&s->lock))
        return false;
    if (pthread_cond_init(&s->owner_wake, nullptr) != 0) {
        pthread_mutex_destroy(&s->lock);
        return false;
    }
    workers = std::min({workers, max_workers, ring->size / places_per_worker});
    for (unsigned i = 0; i <= workers && job.own_input_bytes > 0; ++i)
        s->own_input[i].reset(static_cast<unsigned char*>(std::malloc(job.own_input_bytes)));
    pthread_mutex_lock(&s->lock);
    start_workers(s, workers);
    s->lanes = std::max(s->workers, 1u);
    s->places = ring->size / s->lanes * s->lanes;
    // Nothing is handed out yet: every place shows a block before block 0
    // as done, so none of them looks like block 0's.
    for (unsigned place = 0; place < s->places; ++place) {
        s->number_in[place] = UINT64_MAX;
        s->phase[place] = place_phase::done;
    }
    pthread_mutex_unlock(&s->lock);
    return true;
}

block* place_of(block_schedule* s, std::uint64_t number)
{
    return &s->ring->places[place_index(s, number)];
}

std::uint64_t hand_out_block(block_schedule* s)
{
    pthread_mutex_lock(&s->lock);
    const std::uint64_t number = s->handed_out;
    const unsigned place = place_index(s, number);
    assert(number < s->taken_back + s->places);
    assert(s->phase[place] == place_phase::done);
    s->number_in[place] = number;
    s->phase[place] = place_phase::to_do;
    s->handed_out = number + 1;
    schedule_lane* lane = &s->lane[number % s->lanes];
    const bool wake = s->workers > 0 && lane->asleep && number >= lane->wake_at;
    pthread_mutex_unlock(&s->lock);
    // Woken with the lock free, the worker need not wait for it.
    if (wake)
        pthread_cond_signal(&lane->wake);
    return number;
}

block* take_back_block(block_schedule* s, std::uint64_t number)
{
    // The owner sleeps until a busy block a few ahead is done, so that it
    // wakes to several done blocks.
    const std::uint64_t several = std::max(s->places / 2, 1u);
    pthread_mutex_lock(&s->lock);
    assert(number == s->taken_back && number < s->handed_out);
    while (!is_done(s, number)) {
        std::uint64_t first_to_do = number;
        while (first_to_do < s->handed_out && !claim_block(s, first_to_do))
            ++first_to_do;
        if (first_to_do < s->handed_out) {
            run_job(s, first_to_do, s->own_input[0].get());
            continue;
        }
        // Every block from `number` on is busy or done, and `number` busy.
        std::uint64_t wait_for = std::min(s->handed_out, number + several) - 1;
        while (is_done(s, wait_for))
            --wait_for;
        s->owner_waits_for = wait_for;
        assert(!s->owner_asleep);  // one sleeper on the owner's condition variable
        s->owner_asleep = true;
        pthread_cond_wait(&s->owner_wake, &s->lock);
        s->owner_asleep = false;
        s->owner_waits_for = UINT64_MAX;
    }
    s->taken_back = number + 1;
    pthread_mutex_unlock(&s->lock);
    return place_of(s, number);
}

void stop_schedule(block_schedule* s)
{
    pthread_mutex_lock(&s->lock);
    s->stopping = true;
    for (unsigned i = 0; i < s->workers; ++i)
        pthread_cond_signal(&s->lane[i].wake);
    pthread_mutex_unlock(&s->lock);
    for (unsigned i = 0; i < s->workers; ++i) {
        pthread_join(s->lane[i].thread, nullptr);
        pthread_cond_destroy(&s->lane[i].wake);
    }
    s->workers = 0;
    pthread_cond_destroy(&s->owner_wake);
    pthread_mutex_destroy(&s->lock);
}

bool worker_is_asleep(block_schedule* s, unsigned lane)
{
    pthread_mutex_lock(&s->lock);
    const bool asleep = s->lane[lane].asleep;
    pthread_mutex_unlock(&s->lock);
    return asleep;
}

bool owner_is_asleep(block_schedule* s)
{
    pthread_mutex_lock(&s->lock);
    const bool asleep = s->owner_asleep;
    pthread_mutex_unlock(&s->lock);
    return asleep;
}
