/*
 * Writes a buffer in a loop, taking each write's size and pause from the plan, until the bytes run
 * out, a write fails or the reader sets its flag. The wait for unread bytes looks at that flag
 * too, so a finished reader ends it. The descriptor is closed in each case, which shows the reader
 * the end.
 */
#include "piece_feeder.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool done(const feed_plan& plan)
{
    return plan.reader_done != nullptr && plan.reader_done->load();
}

// Waits until nothing written to `fd` is left unread, or the reader is done.
void wait_until_taken(int fd, const feed_plan& plan)
{
    int queued = 0;
    while (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 && !done(plan))
        sched_yield();
}

}  // namespace

std::size_t feed_pieces(int fd, std::string_view bytes, const feed_plan& plan)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::size_t at = 0, pauses = 0;
    for (std::size_t i = 0; at < bytes.size() && !done(plan); ++i) {
        std::size_t size = bytes.size() - at;
        std::chrono::microseconds pause{};
        if (!plan.pieces.empty() && i < plan.most_pieces) {
            const feed_piece& piece = plan.pieces[i % plan.pieces.size()];
            // With pieces of 3 and 2, most_pieces 3 and 10 bytes, the sizes are 3, 2, 3 and then
            // the 2 left.
            size = std::min(size, piece.size);
            if (pauses < plan.most_pauses)
                pause = piece.pause;
            if (piece.after_taken)
                wait_until_taken(fd, plan);
        }
        if (plan.before_piece)
            plan.before_piece(i);
        ssize_t n;
        do {
            n = ::write(fd, bytes.data() + at, size);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
        // After a short write the next piece starts at the first unwritten byte.
        at += static_cast<std::size_t>(n);
        if (pause.count() > 0) {
            ++pauses;
            std::this_thread::sleep_for(pause);
        }
    }
    ::close(fd);
    return at;
}

feed_plan pieces_of(const std::vector<std::size_t>& sizes, std::chrono::microseconds pause)
{
    feed_plan plan;
    for (std::size_t size : sizes)
        plan.pieces.push_back({size, pause});
    return plan;
}
