// The hand-over rules of the block schedule, each where it can fail: every
// block handed out is done exactly once, by its lane's worker or by the
// owner; the owner does blocks that no worker is free for and the workers
// pass over them; sleepers on either side are woken; stopping waits for the
// blocks in work and wakes the workers that sleep. A run that hangs fails
// after a minute instead of stalling the suite.

#include "block_schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "word_rows.hpp"

namespace {

using namespace std::chrono_literals;

// Runs `scenario` and fails the whole test binary if it has not ended
// within a minute: a lost wake-up shows as a hang.
template <typename Scenario>
void run_within_a_minute(Scenario scenario)
{
    std::packaged_task<void()> task(scenario);
    std::future<void> ended = task.get_future();
    std::thread runner(std::move(task));
    if (ended.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "the scenario hung: a sleeper was never woken\n");
        std::_Exit(1);
    }
    runner.join();
}

// Runs `scenario` on a crew of `workers` doing `job` on a whole ring,
// within a minute; the scenario stops the crew.
template <typename Job, typename Scenario>
void with_crew(Job* job, unsigned workers, Scenario scenario)
{
    block_ring ring;
    ASSERT_TRUE(reserve_blocks(&ring));
    run_within_a_minute([&] {
        block_crew crew;
        job->crew = &crew;
        start_crew(&crew, &ring, {Job::run, job}, workers);
        scenario(&crew);
    });
}

// Counts how often each block was done, and checks that it was done in its
// own place of the ring.
struct counting_job {
    block_crew* crew = nullptr;
    std::vector<std::atomic<unsigned>> times;
    std::atomic<unsigned> wrong_place{0};
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> started{0};
    std::chrono::microseconds pause{0};

    explicit counting_job(std::size_t blocks) : times(blocks) {}

    static void run(void* context, std::uint64_t number, block* b, unsigned char*)
    {
        auto* job = static_cast<counting_job*>(context);
        job->running.fetch_add(1);
        job->started.fetch_add(1);
        if (b != place_of(job->crew, number))
            job->wrong_place.fetch_add(1);
        if (job->pause.count() > 0)
            std::this_thread::sleep_for(job->pause);
        b->words = static_cast<std::size_t>(number);  // seen by the owner once done
        if (number < job->times.size())
            job->times[number].fetch_add(1);
        job->running.fetch_sub(1);
    }
};

struct crew_case {
    unsigned workers;
    bool one_at_a_time;  // hand out each block only once the one before is taken back, as a pipe's reader does
};

// The owner takes the blocks back in order as the row writer does: it does
// a block itself when none is done, and sleeps only when there is nothing
// to do.
void take_blocks_in_order(block_crew* crew, std::uint64_t blocks, bool one_at_a_time,
                          std::vector<std::uint64_t>* wrong_block)
{
    const unsigned places = crew_places(*crew);
    std::uint64_t handed = one_at_a_time ? 1 : places;
    for (std::uint64_t n = 0; n < handed; ++n)
        hand_out_block(crew, n);
    for (std::uint64_t number = 0; number < blocks; ++number) {
        block* b;
        while ((b = done_block(crew, number)) == nullptr) {
            if (!do_a_block(crew, number, handed))
                wait_for_blocks(crew, number, std::min(handed, number + places / 2 + 1));
        }
        if (b->words != number)
            wrong_block->push_back(number);
        const std::uint64_t next = one_at_a_time ? number + 1 : number + places;
        if (next < blocks + places && next >= handed) {
            hand_out_block(crew, next);
            handed = next + 1;
        }
    }
}

TEST(block_schedule, every_block_handed_out_is_done_once_in_its_own_place)
{
    for (crew_case c : {crew_case{0, false}, crew_case{1, false}, crew_case{2, false},
                        crew_case{3, false}, crew_case{8, false}, crew_case{1, true},
                        crew_case{2, true}, crew_case{8, true}}) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, "
                                          << (c.one_at_a_time ? "one at a time" : "all at once"));
        const std::uint64_t blocks = 3000;
        counting_job job(blocks + max_ring);
        std::vector<std::uint64_t> wrong_block;
        with_crew(&job, c.workers, [&](block_crew* crew) {
            EXPECT_EQ(crew->worker_count, c.workers);
            take_blocks_in_order(crew, blocks, c.one_at_a_time, &wrong_block);
            stop_crew(crew);
        });
        EXPECT_TRUE(wrong_block.empty()) << "first wrong block " << wrong_block.front();
        EXPECT_EQ(job.wrong_place.load(), 0u);
        unsigned not_once = 0;
        for (std::uint64_t n = 0; n < blocks; ++n)
            not_once += job.times[n].load() != 1;
        EXPECT_EQ(not_once, 0u) << "blocks done never or more than once";
    }
}

// Each worker stalls on its first block until the owner has done the
// blocks of the next round. No worker is free, so only the owner, with
// nothing done yet, can do them; the workers then pass over them.
struct stalling_job {
    block_crew* crew = nullptr;
    unsigned lanes = 0;
    std::atomic<unsigned> later_done{0};
    std::atomic<unsigned> later_done_by_workers{0};
    std::atomic<unsigned> done_twice{0};
    std::atomic<unsigned> stalls_ended_in_time{0};
    std::atomic<unsigned> stalled{0};
    std::atomic<unsigned> times[64] = {};

    static void run(void* context, std::uint64_t number, block*, unsigned char* own_input)
    {
        auto* job = static_cast<stalling_job*>(context);
        if (job->times[number].fetch_add(1) != 0)
            job->done_twice.fetch_add(1);
        if (number >= job->lanes) {
            job->later_done.fetch_add(1);
            if (own_input != job->crew->own_input[0].get())
                job->later_done_by_workers.fetch_add(1);
            return;
        }
        job->stalled.fetch_add(1);
        auto give_up = std::chrono::steady_clock::now() + 10s;
        while (job->later_done.load() < job->lanes && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        if (job->later_done.load() >= job->lanes)
            job->stalls_ended_in_time.fetch_add(1);
    }
};

TEST(block_schedule, a_waiting_owner_does_the_blocks_no_worker_is_free_for_and_workers_pass_them_by)
{
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        stalling_job job;
        with_crew(&job, workers, [&](block_crew* crew) {
            ASSERT_EQ(crew->worker_count, workers);
            job.lanes = workers;
            const unsigned places = crew_places(*crew);
            ASSERT_GE(places, 2 * workers);
            for (unsigned n = 0; n < places; ++n)
                hand_out_block(crew, n);
            // Let every worker take on its first block.
            while (job.stalled.load() < workers)
                std::this_thread::sleep_for(1ms);
            for (std::uint64_t number = 0; number < places; ++number) {
                while (done_block(crew, number) == nullptr) {
                    if (!do_a_block(crew, number, places))
                        wait_for_blocks(crew, number, number + 1);
                }
            }
            stop_crew(crew);
        });
        EXPECT_EQ(job.stalls_ended_in_time.load(), workers);
        EXPECT_EQ(job.done_twice.load(), 0u);
        // The owner did the second round while the workers stalled.
        EXPECT_GE(job.later_done.load() - job.later_done_by_workers.load(), workers);
    }
}

// Workers with nothing handed out fall asleep; handing out the ring's next
// lap must wake them, and the owner, which sleeps on the blocks without
// ever doing one itself, must be woken as they get done.
TEST(block_schedule, sleepers_on_either_side_are_woken)
{
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        const unsigned laps = 40;
        counting_job job(laps * max_ring);
        job.pause = 100us;
        unsigned not_once = 0;
        with_crew(&job, workers, [&](block_crew* crew) {
            const unsigned places = crew_places(*crew);
            for (std::uint64_t first = 0; first < laps * places; first += places) {
                std::this_thread::sleep_for(2ms);
                for (std::uint64_t n = first; n < first + places; ++n)
                    hand_out_block(crew, n);
                wait_for_blocks(crew, first, first + places);
            }
            stop_crew(crew);
            for (std::uint64_t n = 0; n < laps * places; ++n)
                not_once += job.times[n].load() != 1;
        });
        EXPECT_EQ(not_once, 0u);
    }
}

// The owner's sleep for several blocks ends only when all of them are done.
TEST(block_schedule, waiting_for_several_blocks_returns_when_all_are_done)
{
    counting_job job(max_ring);
    job.pause = 2ms;
    unsigned not_done = 0;
    with_crew(&job, 2, [&](block_crew* crew) {
        const unsigned places = crew_places(*crew);
        for (unsigned n = 0; n < places; ++n)
            hand_out_block(crew, n);
        wait_for_blocks(crew, 0, places);
        for (unsigned n = 0; n < places; ++n)
            not_done += done_block(crew, n) == nullptr;
        stop_crew(crew);
    });
    EXPECT_EQ(not_done, 0u);
}

// Stopping waits for every block in work, wakes workers that sleep, and
// leaves blocks that nobody has taken on undone.
TEST(block_schedule, stopping_waits_for_blocks_in_work_and_wakes_sleeping_workers)
{
    for (unsigned workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        counting_job job(max_ring);
        job.pause = 30ms;
        unsigned running_after_stop = 0;
        with_crew(&job, workers, [&](block_crew* crew) {
            // Let the workers fall asleep with nothing handed out.
            std::this_thread::sleep_for(10ms);
            const unsigned places = crew_places(*crew);
            for (unsigned n = 0; n < places; ++n)
                hand_out_block(crew, n);
            while (job.started.load() == 0)
                std::this_thread::sleep_for(1ms);
            stop_crew(crew);
            running_after_stop = job.running.load();
        });
        unsigned done = 0;
        for (unsigned n = 0; n < max_ring; ++n) {
            EXPECT_LE(job.times[n].load(), 1u);
            done += job.times[n].load();
        }
        // The blocks taken on were finished; the rest, handed out but not
        // taken on when stopping began, stay undone.
        EXPECT_EQ(running_after_stop, 0u);
        EXPECT_GE(done, 1u);
        EXPECT_LT(done, max_ring);
    }
}

}  // namespace
