#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

#include "block.hpp"

// Worker threads that do a job on the blocks of a ring, while the thread
// that owns the ring (the writer) hands the blocks out and takes the
// finished ones back, both in order.
//
// Block n lives in place n % places of the ring and belongs to lane
// n % lanes; each lane has one worker, which does its lane's blocks in
// order. places is a multiple of lanes, so each lane keeps to its own
// places. Block numbers are 64 bits and count up from 0: they do not wrap,
// only the places are used again as the ring turns.
//
// One mutex guards every field of the schedule below it. A place is in one
// phase:
//   to_do  handed out: its lane's worker, or the owner, may claim it
//   busy   claimed: whoever claimed it does the job, without the lock
//   done   the job is done (or nothing is handed out there yet)
//
// The rules, each asserted where it applies:
// - taken_back <= handed_out: the owner takes back only blocks handed out,
//   in order (`taken_back` is the next one it takes back, and
//   `number < handed_out` when it asks for it).
// - handed_out < taken_back + places: block n is handed out only once the owner
//   has taken back block n - places and is done with it, so a place holds
//   one block at a time.
// - A block is claimed once: its place goes from to_do to busy under the
//   lock, by its lane's worker or by the owner.
// - Sleeps: each lane's worker sleeps on its lane's condition variable,
//   the owner on its own; each has that one sleeper at most, so a signal
//   wakes only the thread it is for.
//   A worker whose next block is not handed out sleeps until hand-outs
//   reach half its places ahead of it (so that it wakes to several), or the
//   stop. The owner, when the block it takes back is busy and no block is
//   to do, sleeps until a busy block a few ahead is done; the worker that
//   finishes that block wakes it.

// A worker's deepest call is its job (a read at offsets and a text
// kernel: a few KiB of frames), so it gets a small stack rather than the
// system's default (the stack limit, often 8 MiB a thread), which would
// take 64 MiB of address space for eight workers and fail under a small
// `ulimit -v`. 256 KiB is well above PTHREAD_STACK_MIN on every target
// (128 KiB on aarch64) and leaves the sanitizers' frames room.
inline constexpr std::size_t worker_stack = 256 * 1024;

// What a thread does with block `number`, which lives in `b`. `own_input`
// holds own_input_bytes bytes that only the calling thread uses, or is
// null when the job asks for none or the memory could not be had.
struct block_job {
    void (*run)(void* context, std::uint64_t number, block* b, unsigned char* own_input);
    void* context;
    std::size_t own_input_bytes;  // a file read at offsets: input_block; else 0
};

struct block_schedule;

struct schedule_lane {
    block_schedule* schedule;
    unsigned number;
    pthread_t thread{};
    pthread_cond_t wake{};
    std::uint64_t next = 0;     // the next block the worker does or passes over
    std::uint64_t wake_at = 0;  // while asleep: it wakes when handed_out passes this
    bool asleep = false;
};

enum class place_phase : unsigned char { to_do, busy, done };

struct block_schedule {
    block_ring* ring = nullptr;
    block_job job{};
    unsigned lanes = 1;   // one per worker; with none, one that the owner does alone
    unsigned places = 0;  // of the ring, in use
    unsigned workers = 0;
    // An input buffer for each thread, the owner's first, when the job asks
    // for them: a file read at offsets is read into memory that the reading
    // core has in its cache.
    malloc_array<unsigned char> own_input[1 + max_workers];

    pthread_mutex_t lock;
    pthread_cond_t owner_wake;
    std::uint64_t handed_out = 0;
    std::uint64_t taken_back = 0;
    std::uint64_t owner_waits_for = UINT64_MAX;  // while the owner sleeps: the block it waits for
    bool owner_asleep = false;
    bool stopping = false;
    std::uint64_t number_in[max_ring] = {};  // the block each place holds
    place_phase phase[max_ring] = {};
    schedule_lane lane[max_workers];
};

// Starts up to `workers` threads on the ring (its blocks already
// reserved), fewer when the ring is small (places_per_worker each) or
// the system refuses a thread. With none, the owner does every block
// itself when it takes it back. No block is handed out yet. Returns false
// when the lock cannot be set up; nothing is started then.
bool start_schedule(block_schedule* s, block_ring* ring, block_job job, unsigned workers);

// Where block `number` lives.
block* place_of(block_schedule* s, std::uint64_t number);

// Hands out the next block (handed_out, which it returns): its job may now
// be done. The owner must be done with the block before it in its place.
std::uint64_t hand_out_block(block_schedule* s);

// Block `number`, the next to take back and handed out already, once its
// job is done: this thread does the job itself, or another block's that
// nobody has claimed, or sleeps until it is done.
block* take_back_block(block_schedule* s, std::uint64_t number);

// Waits for the blocks in work and ends the workers; blocks handed out
// and not claimed are left undone.
void stop_schedule(block_schedule* s);

// Whether the worker of `lane`, or the owner, sleeps at this moment; for
// tests that show a sleeper is woken.
bool worker_is_asleep(block_schedule* s, unsigned lane);
bool owner_is_asleep(block_schedule* s);
