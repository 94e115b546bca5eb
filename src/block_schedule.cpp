#include "block_schedule.hpp"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A slot's word: the round in the upper 29 bits, the phase, the sleeper
// bit. Rounds count modulo 2^29; a worker never falls anywhere near that
// many rounds behind its slots, so the signed difference of two rounds
// tells which is later.
enum phase : std::uint32_t { to_do, busy, done, closed };
constexpr std::uint32_t sleeper = 1;

std::uint32_t slot_word(std::uint64_t round, phase p)
{
    return static_cast<std::uint32_t>(round << 3) | p << 1;
}

phase phase_of(std::uint32_t word)
{
    return static_cast<phase>(word >> 1 & 3);
}

// How many rounds the slot's word is past `round` (negative: behind it).
std::int32_t rounds_past(std::uint32_t word, std::uint64_t round)
{
    return static_cast<std::int32_t>((word & ~7u) - slot_word(round, to_do)) / 8;
}

struct slot_of_block {
    std::atomic<std::uint32_t>* word;
    std::uint64_t round;
    unsigned place;
};

slot_of_block slot_of(block_crew* crew, std::uint64_t number)
{
    const unsigned lanes = crew->lanes.load(std::memory_order_relaxed);
    const auto lane = static_cast<unsigned>(number % lanes);
    const std::uint64_t round = number / lanes;
    const unsigned place = lane * crew->slots_per_lane +
                           static_cast<unsigned>(round % crew->slots_per_lane);
    return {&crew->slots[place], round, place};
}

// Waits while `word` holds `seen`, and wakes the one thread that does. On
// Windows, where the C++ library waits on an atomic with a condition
// variable that can miss a wake-up, the system's own wait on an address.
#ifdef _WIN32
void wait_while(std::atomic<std::uint32_t>* word, std::uint32_t seen)
{
    WaitOnAddress(word, &seen, sizeof seen, INFINITE);
}

void wake_one(std::atomic<std::uint32_t>* word)
{
    WakeByAddressSingle(word);
}
#else
void wait_while(std::atomic<std::uint32_t>* word, std::uint32_t seen)
{
    word->wait(seen);
}

void wake_one(std::atomic<std::uint32_t>* word)
{
    word->notify_one();
}
#endif

// Sleeps while the slot's word is `seen`; returns at once if it has
// changed already. The caller looks again at what it waits for.
void sleep_on(std::atomic<std::uint32_t>* word, std::uint32_t seen)
{
    if ((seen & sleeper) == 0 && !word->compare_exchange_strong(seen, seen | sleeper))
        return;
    wait_while(word, seen | sleeper);
}

// Gives the slot its next word and wakes whoever sleeps on it.
void set_slot(std::atomic<std::uint32_t>* word, std::uint32_t next)
{
    if ((word->exchange(next) & sleeper) != 0)
        wake_one(word);
}

// Takes block `number` on if it is to do, does the job and marks it done.
bool do_if_to_do(block_crew* crew, std::uint64_t number, unsigned char* own_input)
{
    slot_of_block s = slot_of(crew, number);
    std::uint32_t word = s.word->load();
    if (phase_of(word) != to_do || rounds_past(word, s.round) != 0)
        return false;
    // A sleeper bit stays, so that a sleeper is woken when the job is done.
    if (!s.word->compare_exchange_strong(word, slot_word(s.round, busy) | (word & sleeper)))
        return false;
    crew->job.run(crew->job.context, number, &crew->ring->places[s.place], own_input);
    set_slot(s.word, slot_word(s.round, done));
    return true;
}

// A worker does its lane's blocks in order, passing over those the owner
// has taken on. When its next block is not handed out yet, it sleeps on
// the slot of the block half a lane ahead, so that it wakes to several.
void* run_worker(void* context)
{
    auto* crew = static_cast<block_crew*>(context);
    const unsigned lane = crew->workers_seated.fetch_add(1);
    // The owner sets the lanes as soon as it has started the workers.
    unsigned lanes;
    while ((lanes = crew->lanes.load()) == 0)
        std::this_thread::yield();
    unsigned char* own_input = crew->own_input[1 + lane].get();
    const std::uint64_t wake_ahead = std::max(crew->slots_per_lane / 2, 1u) - 1;
    for (std::uint64_t round = 0;;) {
        const std::uint64_t number = round * lanes + lane;
        slot_of_block s = slot_of(crew, number);
        const std::uint32_t word = s.word->load();
        if (phase_of(word) == closed)
            return nullptr;
        if (rounds_past(word, round) < 0) {
            slot_of_block later = slot_of(crew, number + wake_ahead * lanes);
            const std::uint32_t seen = later.word->load();
            if (phase_of(seen) != closed && rounds_past(seen, later.round) < 0)
                sleep_on(later.word, seen);
            continue;
        }
        if (rounds_past(word, round) > 0 || phase_of(word) != to_do ||
            do_if_to_do(crew, number, own_input))
            ++round;
    }
}

}  // namespace

void start_crew(block_crew* crew, block_ring* ring, block_job job, unsigned workers)
{
    crew->ring = ring;
    crew->job = job;
    workers = std::min({workers, max_workers, ring->size / 2});
    for (unsigned i = 0; i <= workers; ++i)
        crew->own_input[i].reset(static_cast<unsigned char*>(std::malloc(input_block)));
    // A thread the system refuses only means fewer workers.
    pthread_attr_t small_stack;
    if (pthread_attr_init(&small_stack) == 0) {
        pthread_attr_setstacksize(&small_stack, worker_stack);
        while (crew->worker_count < workers &&
               pthread_create(&crew->workers[crew->worker_count], &small_stack, run_worker,
                              crew) == 0)
            ++crew->worker_count;
        pthread_attr_destroy(&small_stack);
    }
    // Without workers, one lane that the owner does alone.
    const unsigned lanes = std::max(crew->worker_count, 1u);
    crew->slots_per_lane = ring->size / lanes;
    // Every slot starts as if the round before its first block were done.
    for (unsigned place = 0; place < lanes * crew->slots_per_lane; ++place) {
        const unsigned first_round = place % crew->slots_per_lane;
        crew->slots[place].store(slot_word(first_round - crew->slots_per_lane, done));
    }
    crew->lanes.store(lanes);
}

unsigned crew_places(const block_crew& crew)
{
    return crew.lanes.load(std::memory_order_relaxed) * crew.slots_per_lane;
}

block* place_of(block_crew* crew, std::uint64_t number)
{
    return &crew->ring->places[slot_of(crew, number).place];
}

void hand_out_block(block_crew* crew, std::uint64_t number)
{
    slot_of_block s = slot_of(crew, number);
    set_slot(s.word, slot_word(s.round, to_do));
}

block* done_block(block_crew* crew, std::uint64_t number)
{
    slot_of_block s = slot_of(crew, number);
    const std::uint32_t word = s.word->load();
    if (phase_of(word) != done || rounds_past(word, s.round) != 0)
        return nullptr;
    return &crew->ring->places[s.place];
}

bool do_a_block(block_crew* crew, std::uint64_t first, std::uint64_t end)
{
    for (std::uint64_t number = first; number < end; ++number)
        if (do_if_to_do(crew, number, crew->own_input[0].get()))
            return true;
    return false;
}

void wait_for_blocks(block_crew* crew, std::uint64_t first, std::uint64_t end)
{
    // The last first: the blocks before it are mostly done by then.
    for (std::uint64_t number : {end - 1, first}) {
        for (; number < end; ++number) {
            slot_of_block s = slot_of(crew, number);
            std::uint32_t word;
            while (phase_of(word = s.word->load()) != done || rounds_past(word, s.round) != 0)
                sleep_on(s.word, word);
        }
    }
}

void stop_crew(block_crew* crew)
{
    // First every slot that is not busy: no block is taken on there any
    // more, though a worker may still take on one in a slot not closed
    // yet. Then each busy slot, once its job is done.
    const unsigned places = crew_places(*crew);
    for (unsigned place = 0; place < places; ++place) {
        std::atomic<std::uint32_t>* word = &crew->slots[place];
        std::uint32_t seen = word->load();
        while (phase_of(seen) != busy && !word->compare_exchange_weak(seen, slot_word(0, closed))) {
        }
        if (phase_of(seen) != busy && (seen & sleeper) != 0)
            wake_one(word);
    }
    for (unsigned place = 0; place < places; ++place) {
        std::atomic<std::uint32_t>* word = &crew->slots[place];
        for (std::uint32_t seen; phase_of(seen = word->load()) == busy;)
            sleep_on(word, seen);
        set_slot(word, slot_word(0, closed));
    }
    for (unsigned i = 0; i < crew->worker_count; ++i)
        pthread_join(crew->workers[i], nullptr);
    crew->worker_count = 0;
}
