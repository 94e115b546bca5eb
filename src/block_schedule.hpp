#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "block.hpp"

// Worker threads that do a job on the blocks of a ring, several blocks side
// by side, while the thread that owns the ring hands the blocks out in order
// and takes the finished ones back in order.

// At most 16 blocks, which keeps the whole process under 8 MiB.
inline constexpr unsigned max_ring = 16;

// The blocks of a conversion; block n of the input lives in place n % size.
struct block_ring {
    block places[max_ring];
    unsigned size = 0;
};

// Gets the blocks for `workers` workers: two places each, so that workers
// go on while the owner waits for a block that is late, and two more, one
// being written and one being read; at most max_ring. With less memory it
// takes as many as the system grants, and start_crew then starts one worker
// per two places. Returns false when not even one block can be had.
bool reserve_blocks(block_ring* ring, unsigned workers);

inline constexpr unsigned max_workers = 8;
inline constexpr std::size_t worker_stack = 256 * 1024;

// What a thread does with block `number`, which lives in `b`. `own_input`
// holds input_block bytes that only the calling thread uses, or is null
// when the memory could not be had.
struct block_job {
    void (*run)(void* context, std::uint64_t number, block* b, unsigned char* own_input);
    void* context;
};

// The hand-over goes through atomic counters and costs no lock; a thread
// sleeps on a condition only when it has nothing to do, and the counts of
// sleepers let the other side skip the wake-up when nobody sleeps. (A
// mutex held for every hand-over made all-zero input, where blocks are done
// fastest, a fifth slower.) The owner is woken only for the block it waits
// for, and does blocks itself rather than sleep: the block costs the same
// on any thread, and the sleep and the wake-up are saved.
struct block_crew {
    block_ring* ring = nullptr;
    block_job job{};
    pthread_t workers[max_workers];
    unsigned worker_count = 0;
    // An input buffer for each thread, the owner's first. A file read at
    // offsets is read into it, so the bytes land in memory that the
    // thread's own core has in its cache; the ring's places were last
    // written by other cores (into /dev/null, reading into the places took
    // about 7% more processor time).
    malloc_array<unsigned char> own_input[1 + max_workers];
    std::atomic<unsigned> workers_seated{0};  // hands each worker its buffer
    std::atomic<std::uint64_t> claimed{0};     // block numbers taken on, by workers or the owner
    std::atomic<std::uint64_t> handed_out{0};  // blocks below this number may be worked on
    // 1 + the number of the block last done in each place.
    std::atomic<std::uint64_t> done[max_ring] = {};
    std::atomic<bool> closing{false};

    std::mutex lock;
    std::condition_variable workers_wake, owner_wake;
    std::atomic<unsigned> workers_asleep{0}, owner_asleep{0};
    std::atomic<std::uint64_t> owner_waits_for{0};  // the block the owner sleeps on
};

// Starts up to `workers` threads on `ring`, fewer when the ring is small
// or the system refuses a thread; with none, wait_for_block does the job.
void start_crew(block_crew* crew, block_ring* ring, block_job job, unsigned workers);

// Lets the workers take on every block below `end`. A block is handed out
// only once the block that had its place before is taken back.
void hand_out_blocks(block_crew* crew, std::uint64_t end);

// Waits until the job on block `number` (handed out already) is done, and
// returns the block. Meanwhile the calling thread does the job on blocks
// that are handed out and that no worker has taken on yet.
block* wait_for_block(block_crew* crew, std::uint64_t number);

// Ends the workers; blocks handed out but not waited for may be left undone.
void stop_crew(block_crew* crew);
