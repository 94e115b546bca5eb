#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "block.hpp"

// Worker threads that do a job on the blocks of a ring, while the thread
// that owns the ring (the writer) hands the blocks out and takes the
// finished ones back, both in order.
//
// Nobody takes a block number ahead of time. Block n belongs to lane
// n % lanes (one lane per worker) and, in that lane, to slot
// n / lanes % slots_per_lane; n / lanes is its round. Each slot has one
// atomic word, which only the lane's worker and the owner touch: the round
// of the block in it, a phase, and a sleeper bit.
//
//   to_do   handed out: the lane's worker, or the owner, may take it on
//   busy    taken on: whoever took it does the job
//   done    the job is done; the owner uses the block, and the slot stays
//           done until the owner hands out the slot's next block
//   closed  the crew is ending
//
// The rules:
// - Taking a block on moves its slot from to_do to busy by a
//   compare-and-swap, so each block is done once. A worker passes over a
//   block of its lane that the owner has taken on (the slot shows the
//   block's round or a later one, and not to_do).
// - The owner hands blocks out in order, one slot's next block only once
//   it is done with the block before. A worker whose next block is not
//   handed out yet sleeps until half its slots are handed out; the owner,
//   when no block is done or to do, sleeps until several are done.
// - Whoever sleeps sets the slot's sleeper bit and waits for the word to
//   change; whoever changes a word with the bit set wakes the one sleeper.
//   Only one side ever sleeps on a slot at a time: a worker on a slot
//   whose next block is not handed out yet (done, or busy with the
//   owner's earlier block), the owner on one that is busy.

// Workers need little stack, so they are given little address space.
inline constexpr std::size_t worker_stack = 256 * 1024;

// What a thread does with block `number`, which lives in `b`. `own_input`
// holds input_block bytes that only the calling thread uses, or is null
// when the memory could not be had.
struct block_job {
    void (*run)(void* context, std::uint64_t number, block* b, unsigned char* own_input);
    void* context;
};

struct block_crew {
    block_ring* ring = nullptr;
    block_job job{};
    pthread_t workers[max_workers];
    unsigned worker_count = 0;
    // Set once the workers are started, 0 until then; lanes *
    // slots_per_lane blocks of the ring are used.
    std::atomic<unsigned> lanes{0};
    unsigned slots_per_lane = 0;
    std::atomic<unsigned> workers_seated{0};  // hands each worker its lane
    // An input buffer for each thread, the owner's first: a file read at
    // offsets is read into memory that the reading core has in its cache.
    malloc_array<unsigned char> own_input[1 + max_workers];
    std::atomic<std::uint32_t> slots[max_ring] = {};
};

// Starts up to `workers` threads on `ring`, one per lane, fewer when the
// ring is small or the system refuses a thread. With none, the owner does
// every block itself (see do_a_block). No block is handed out yet.
void start_crew(block_crew* crew, block_ring* ring, block_job job, unsigned workers);

// The number of blocks of the ring in use: block n lives in the same
// place as block n - crew_places.
unsigned crew_places(const block_crew& crew);

// Where block `number` lives.
block* place_of(block_crew* crew, std::uint64_t number);

// Lets the job be done on block `number`. The owner must be done with the
// block before it in its place.
void hand_out_block(block_crew* crew, std::uint64_t number);

// Block `number` (handed out already) once its job is done, else null.
block* done_block(block_crew* crew, std::uint64_t number);

// Does the job on the first block of `first` .. `end` - 1 that is handed
// out and that nobody has taken on. Returns false when there is none.
bool do_a_block(block_crew* crew, std::uint64_t first, std::uint64_t end);

// Sleeps until the jobs on the blocks `first` .. `end` - 1, all handed
// out, are done. Call it only when do_a_block finds nothing to do.
void wait_for_blocks(block_crew* crew, std::uint64_t first, std::uint64_t end);

// Waits for the blocks in work and ends the workers; blocks handed out
// and not taken on are left undone.
void stop_crew(block_crew* crew);
