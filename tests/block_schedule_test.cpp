#include "block_schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Each worker gets one block that stalls until the blocks after it are
// done. No worker is free, so only the owner, waiting for block 0, can do
// them: an owner that slept instead would leave every stalled block to give
// up after its time.
struct stalling_job {
    unsigned stalled = 0;  // blocks 0 .. stalled-1 stall
    unsigned free = 0;     // the blocks after them
    std::atomic<unsigned> free_done{0};
    std::atomic<unsigned> stalls_ended_in_time{0};

    static void run(void* context, std::uint64_t number, block*, unsigned char*)
    {
        auto* job = static_cast<stalling_job*>(context);
        if (number >= job->stalled) {
            job->free_done.fetch_add(1);
            return;
        }
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (job->free_done.load() < job->free && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (job->free_done.load() == job->free)
            job->stalls_ended_in_time.fetch_add(1);
    }
};

TEST(block_schedule, a_waiting_owner_does_the_blocks_that_no_worker_is_free_for)
{
    for (unsigned workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        block_ring ring;
        ASSERT_TRUE(reserve_blocks(&ring, workers));
        stalling_job job;
        job.stalled = workers;
        job.free = 3;
        ASSERT_GE(ring.size, job.stalled + job.free);

        block_crew crew;
        start_crew(&crew, &ring, {stalling_job::run, &job}, workers);
        ASSERT_EQ(crew.worker_count, workers);
        // Every worker takes on a block number before any is handed out.
        while (crew.claimed.load() < workers)
            std::this_thread::yield();
        hand_out_blocks(&crew, job.stalled + job.free);
        for (std::uint64_t number = 0; number < job.stalled + job.free; ++number)
            wait_for_block(&crew, number);
        stop_crew(&crew);

        EXPECT_EQ(job.free_done.load(), job.free);
        EXPECT_EQ(job.stalls_ended_in_time.load(), workers);
    }
}

}  // namespace
