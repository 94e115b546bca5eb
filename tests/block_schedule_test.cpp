// The hand-over rules of the block schedule, each where it can fail: every
// block handed out is done exactly once, in its own place, by its lane's
// worker or by the owner, many times round rings of 16, 4 and 1 places; the
// owner does blocks that no worker is free for and the workers pass over
// them; a sleeper on either side is seen asleep and is woken; stopping
// waits for the blocks in work and wakes the workers that sleep. Block
// numbers are 64 bits and never wrap; only the places of the ring do. A
// run that hangs fails after a minute instead of stalling the suite.

#include "ring/block_schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>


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

// Runs `scenario` on a schedule of `workers` doing `job` on a ring of
// `places` (the blocks need no memory: the jobs here use none), within a
// minute; the scenario stops the schedule. Each thread's own input, by
// default that of a file read at offsets, tells the jobs who runs them.
template <typename Job, typename Scenario>
void with_schedule(Job* job, unsigned workers, Scenario scenario, unsigned places = max_ring,
                   std::size_t own_input_bytes = input_block)
{
    block_ring ring;
    ring.size = places;
    run_within_a_minute([&] {
        block_schedule schedule;
        job->schedule = &schedule;
        const block_job block_job{
            .run = Job::run, .context = job, .own_input_bytes = own_input_bytes};
        ASSERT_TRUE(start_schedule(&schedule, &ring, block_job, workers));
        scenario(&schedule);
    });
}

// Waits up to ten seconds for `condition`; returns whether it came.
template <typename Condition>
bool comes_within_seconds(Condition condition)
{
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts how often each block was done, and by which thread, and checks
// that it was done in its own place of the ring.
struct counting_job {
    block_schedule* schedule = nullptr;
    std::vector<std::atomic<unsigned>> times;
    std::atomic<unsigned> wrong_place{0};
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> by_workers{0};
    std::atomic<unsigned> by_lane[max_workers] = {};
    std::chrono::microseconds pause{0};

    explicit counting_job(std::size_t blocks) : times(blocks) {}

    static void run(void* context, std::uint64_t number, block* b, unsigned char* own_input)
    {
        auto* job = static_cast<counting_job*>(context);
        job->running.fetch_add(1);
        job->started.fetch_add(1);
        if (b != place_of(job->schedule, number))
            job->wrong_place.fetch_add(1);
        if (own_input != job->schedule->own_input[0].get())
            job->by_workers.fetch_add(1);
        for (unsigned lane = 0; lane < max_workers; ++lane)
            if (own_input == job->schedule->own_input[1 + lane].get())
                job->by_lane[lane].fetch_add(1);
        if (job->pause.count() > 0)
            std::this_thread::sleep_for(job->pause);
        b->words = static_cast<std::size_t>(number);  // seen by the owner once done
        if (number < job->times.size())
            job->times[number].fetch_add(1);
        job->running.fetch_sub(1);
    }
};

// The owner takes the blocks back in order and hands out the next ones as
// the row writer does: all places at once and each again once its block is
// back, as for a file, or one block at a time, as a pipe's reader may.
void take_back_blocks_in_order(block_schedule* s, std::uint64_t blocks, bool one_at_a_time,
                          std::vector<std::uint64_t>* wrong_block)
{
    std::uint64_t handed_out = 0;
    while (handed_out < (one_at_a_time ? 1 : s->places))
        handed_out = hand_out_block(s) + 1;
    for (std::uint64_t number = 0; number < blocks; ++number) {
        const block* b = take_back_block(s, number);
        if (b->words != number)
            wrong_block->push_back(number);
        if (handed_out < blocks)
            handed_out = hand_out_block(s) + 1;
    }
}

TEST(block_schedule, every_block_handed_out_is_done_once_in_its_own_place)
{
    struct schedule_case {
        unsigned workers;
        unsigned places;
        bool one_at_a_time;
    };
    for (schedule_case c : {schedule_case{0, max_ring, false}, schedule_case{1, max_ring, false},
                            schedule_case{2, max_ring, false}, schedule_case{3, max_ring, false},
                            schedule_case{8, max_ring, false}, schedule_case{1, 4, false},
                            schedule_case{2, 4, false}, schedule_case{0, 1, false},
                            schedule_case{1, max_ring, true}, schedule_case{2, max_ring, true},
                            schedule_case{8, max_ring, true}, schedule_case{2, 4, true}}) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.places << " places, "
                                          << (c.one_at_a_time ? "one at a time" : "all at once"));
        // Many times round the ring: a place's blocks follow each other there.
        const std::uint64_t blocks = 3000;
        counting_job job(blocks);
        std::vector<std::uint64_t> wrong_block;
        with_schedule(&job, c.workers, [&](block_schedule* s) {
            EXPECT_EQ(s->workers, c.workers);
            take_back_blocks_in_order(s, blocks, c.one_at_a_time, &wrong_block);
            stop_schedule(s);
        }, c.places);
        EXPECT_TRUE(wrong_block.empty()) << "first wrong block " << wrong_block.front();
        EXPECT_EQ(job.wrong_place.load(), 0u);
        unsigned not_once = 0;
        for (std::uint64_t n = 0; n < blocks; ++n)
            not_once += job.times[n].load() != 1;
        EXPECT_EQ(not_once, 0u) << "blocks done never or more than once";
    }
}

// A ring too small for two places a worker gets fewer workers, down to
// none on one place; places stay a multiple of the lanes.
TEST(block_schedule, a_small_ring_gets_fewer_workers)
{
    struct ring_case {
        unsigned places, workers_asked, workers, places_used;
    };
    for (ring_case c : {ring_case{1, 8, 0, 1}, ring_case{4, 8, 2, 4}, ring_case{5, 8, 2, 4},
                        ring_case{5, 1, 1, 5}, ring_case{16, 3, 3, 15}}) {
        SCOPED_TRACE(::testing::Message() << c.places << " places, " << c.workers_asked
                                          << " workers asked");
        counting_job job(0);
        with_schedule(&job, c.workers_asked, [&](block_schedule* s) {
            EXPECT_EQ(s->workers, c.workers);
            EXPECT_EQ(s->places, c.places_used);
            stop_schedule(s);
        }, c.places);
    }
}

// Only a file read at offsets is read into a thread's own input: a job
// that asks for none (a stream read in order) gets none, on any thread.
TEST(block_schedule, a_job_that_reads_no_input_of_its_own_is_given_none)
{
    struct seen_job {
        block_schedule* schedule = nullptr;
        std::atomic<unsigned> given{0};
        std::atomic<unsigned> done{0};

        static void run(void* context, std::uint64_t, block*, unsigned char* own_input)
        {
            auto* job = static_cast<seen_job*>(context);
            job->given.fetch_add(own_input != nullptr);
            job->done.fetch_add(1);
        }
    };
    for (unsigned workers : {0u, 2u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        seen_job job;
        with_schedule(&job, workers, [&](block_schedule* s) {
            for (unsigned thread = 0; thread <= max_workers; ++thread)
                EXPECT_EQ(s->own_input[thread], nullptr) << "thread " << thread;
            for (unsigned n = 0; n < s->places; ++n)
                hand_out_block(s);
            for (std::uint64_t n = 0; n < s->places; ++n)
                take_back_block(s, n);
            stop_schedule(s);
        }, max_ring, 0);
        EXPECT_EQ(job.done.load(), max_ring);
        EXPECT_EQ(job.given.load(), 0u);
    }
}

// Each worker stalls on its first block until the owner has done the
// blocks of the next round. No worker is free, so only the owner, with
// nothing done yet, can do them; the workers then pass over them.
struct stalling_job {
    block_schedule* schedule = nullptr;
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
            if (own_input != job->schedule->own_input[0].get())
                job->later_done_by_workers.fetch_add(1);
            return;
        }
        job->stalled.fetch_add(1);
        if (comes_within_seconds([job] { return job->later_done.load() >= job->lanes; }))
            job->stalls_ended_in_time.fetch_add(1);
    }
};

TEST(block_schedule, the_owner_does_the_blocks_no_worker_is_free_for_and_workers_pass_them_by)
{
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        stalling_job job;
        with_schedule(&job, workers, [&](block_schedule* s) {
            ASSERT_EQ(s->workers, workers);
            job.lanes = workers;
            ASSERT_GE(s->places, 2 * workers);
            for (unsigned n = 0; n < s->places; ++n)
                hand_out_block(s);
            // Let every worker claim its first block.
            EXPECT_TRUE(comes_within_seconds([&] { return job.stalled.load() == workers; }));
            for (std::uint64_t number = 0; number < s->places; ++number)
                take_back_block(s, number);
            stop_schedule(s);
        });
        EXPECT_EQ(job.stalls_ended_in_time.load(), workers);
        EXPECT_EQ(job.done_twice.load(), 0u);
        // The owner did the second round while the workers stalled.
        EXPECT_GE(job.later_done.load() - job.later_done_by_workers.load(), workers);
    }
}

// Workers with nothing handed out are seen asleep; a lap of hand-outs
// wakes each of them, and each does a block before the owner asks for
// any. (A worker that catches up with the hand-outs sleeps again until
// half its places ahead are handed out, so it need not do all of its own.)
TEST(block_schedule, sleeping_workers_are_seen_asleep_and_woken_by_hand_outs)
{
    for (unsigned workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        counting_job job(max_ring);
        with_schedule(&job, workers, [&](block_schedule* s) {
            auto all_asleep = [&] {
                for (unsigned lane = 0; lane < s->workers; ++lane)
                    if (!worker_is_asleep(s, lane))
                        return false;
                return true;
            };
            EXPECT_TRUE(comes_within_seconds(all_asleep)) << "the workers never slept";
            for (unsigned n = 0; n < s->places; ++n)
                hand_out_block(s);
            for (unsigned lane = 0; lane < s->workers; ++lane)
                EXPECT_TRUE(comes_within_seconds([&] { return job.by_lane[lane].load() > 0; }))
                    << "the worker of lane " << lane << " was not woken";
            for (std::uint64_t n = 0; n < s->places; ++n)
                take_back_block(s, n);
            // A lap later they sleep again.
            EXPECT_TRUE(comes_within_seconds(all_asleep)) << "the workers did not sleep again";
            stop_schedule(s);
        });
    }
}

// The owner, asking for a block that a worker holds, is seen asleep, and
// the worker that finishes the block wakes it.
struct held_job {
    block_schedule* schedule = nullptr;
    std::atomic<bool> release{false};
    std::atomic<bool> first_claimed{false};
    std::atomic<bool> first_by_owner{false};

    static void run(void* context, std::uint64_t number, block*, unsigned char* own_input)
    {
        auto* job = static_cast<held_job*>(context);
        if (number != 0)
            return;
        job->first_by_owner = own_input == job->schedule->own_input[0].get();
        job->first_claimed = true;
        comes_within_seconds([job] { return job->release.load(); });
    }
};

TEST(block_schedule, a_sleeping_owner_is_woken_by_the_worker_that_finishes_its_block)
{
    held_job job;
    with_schedule(&job, 1, [&](block_schedule* s) {
        // Half a lane: the worker wakes at the last of them and claims block 0.
        for (unsigned n = 0; n < s->places / 2; ++n)
            hand_out_block(s);
        ASSERT_TRUE(comes_within_seconds([&] { return job.first_claimed.load(); }));
        EXPECT_FALSE(job.first_by_owner.load());
        const block* got = nullptr;
        std::thread owner([&] { got = take_back_block(s, 0); });
        EXPECT_TRUE(comes_within_seconds([&] { return owner_is_asleep(s); }))
            << "the owner never slept on the busy block";
        job.release = true;
        owner.join();
        EXPECT_EQ(got, place_of(s, 0));
        stop_schedule(s);
    });
}

// Stopping waits for every block in work, wakes workers that sleep, and
// leaves blocks that nobody has claimed undone.
TEST(block_schedule, stopping_waits_for_blocks_in_work_and_wakes_sleeping_workers)
{
    for (unsigned workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        counting_job job(max_ring);
        job.pause = 30ms;
        unsigned running_after_stop = 0;
        with_schedule(&job, workers, [&](block_schedule* s) {
            EXPECT_TRUE(comes_within_seconds([&] { return worker_is_asleep(s, 0); }));
            for (unsigned n = 0; n < s->places; ++n)
                hand_out_block(s);
            EXPECT_TRUE(comes_within_seconds([&] { return job.started.load() > 0; }));
            stop_schedule(s);
            running_after_stop = job.running.load();
        });
        unsigned done = 0;
        for (unsigned n = 0; n < max_ring; ++n) {
            EXPECT_LE(job.times[n].load(), 1u);
            done += job.times[n].load();
        }
        // The blocks claimed were finished; the rest, handed out but not
        // claimed when stopping began, stay undone.
        EXPECT_EQ(running_after_stop, 0u);
        EXPECT_GE(done, 1u);
        EXPECT_LT(done, max_ring);
    }
}

}  // namespace
