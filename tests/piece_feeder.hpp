#pragma once

// Feeds bytes into a pipe, a FIFO or a socket in pieces, from the thread
// that calls it, as a producer on the other end of `producer | wordrows`
// would: the one feeder of the unit tests, the black-box tests and the
// fuzz targets.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

struct feed_piece {
    std::size_t size;                    // one write (one record, on a packet pipe or a socket)
    std::chrono::microseconds pause{};  // after the piece
    // Written only once the reader has taken all the bytes before it, so
    // that no read sees it together with those.
    bool after_taken = false;
};

struct feed_plan {
    // Taken in turn; none: all the bytes in one go.
    std::vector<feed_piece> pieces;
    // After this many pieces the rest goes in one go, and after this many
    // pauses the pieces follow without one.
    std::size_t most_pieces = SIZE_MAX;
    std::size_t most_pauses = SIZE_MAX;
    // Called before each piece with its number (from 0), after the wait
    // that after_taken asks for.
    std::function<void(std::size_t)> before_piece;
    // Set by the reader once it is done: no more pieces are written.
    const std::atomic<bool>* reader_done = nullptr;
};

// Writes `bytes` to `fd` as `plan` says, retrying interrupted writes, and
// closes `fd`. A reader that goes away ends the writing (EPIPE, with
// SIGPIPE blocked in this thread), not the process. Returns the bytes
// written.
std::size_t feed_pieces(int fd, std::string_view bytes, const feed_plan& plan);

// A plan of pieces of the sizes in `sizes`, in turn, each followed by `pause`.
feed_plan pieces_of(const std::vector<std::size_t>& sizes, std::chrono::microseconds pause = {});
