#pragma once

#include <cstddef>
#include <cstdint>

// What every system provides, DOS included: the two files of a run and
// standard output, opened, read in order, written and closed. A port
// defines each call here (posix/, windows/, dos/); the files shared with
// DOS may call nothing else of a system. Every call reports failure by its
// return value; a stream also keeps a sticky failure flag, like ferror().
// Names are the arguments as main has them (on Windows UTF-8, see
// windows/main_windows.cpp).

struct input_stream {
    int handle = -1;
    // A regular file that reports a size (read_at may read it anywhere,
    // unless reads_at_offsets says otherwise).
    // Files under /proc report 0 and are read in order.
    bool sized = false;
    std::uint64_t size = 0;  // of a sized file, when it was opened
    // A datagram or seqpacket socket: every read takes one record whole,
    // and what does not fit the read is lost, so a record too long for the
    // read is a failure.
    bool records = false;
    bool failed = false;  // a read failed (not the end of the input)
};

struct output_stream {
    int handle = -1;
    // The output is the file standard output writes to, and is written
    // through standard output itself (not emptied, not closed).
    bool standard_output = false;
    bool failed = false;  // a write or the close failed
};

// Opens an existing file for reading raw bytes. Refuses a directory.
bool open_input(const char* path, input_stream* in);

// Creates the file, or empties an existing regular one, for writing.
// Refuses a directory, an existing regular file without any write
// permission bit (a read-only file, even for root), and the very object
// that `in` reads: the same regular file or pipe (by device and inode, so
// links and /proc/self/fd names are caught too) or the same block device
// (by device number, so another node of it too). A refused file is left
// exactly as it was; nothing is written to it. Character devices and other
// FIFOs are written to as they are. The very file that standard output
// already writes to is written through standard output, at its position,
// as the shell opened it (`>` emptied it, `>>` appends, `1<>` does
// neither), so the report line follows the rows.
bool open_output(const char* path, const input_stream& in, output_stream* out);

// Reads up to `size` bytes. Returns the number read; 0 is the end of the
// input or a failure, which sets in->failed. Interrupted reads are retried,
// and a non-blocking input is waited for. A record longer than `size` is a
// failure.
std::size_t read_some(input_stream* in, unsigned char* buffer, std::size_t size);

// Whether a read would return at once: false while a pipe or a device has
// no bytes ready and is still open for writing.
bool input_ready(const input_stream& in);

// Writes all `size` bytes, retrying short and interrupted writes and
// waiting while a non-blocking output (standard output left so by a
// parent) takes no more. On failure sets out->failed and returns false.
bool write_all(output_stream* out, const char* data, std::size_t size);

// A piece of the output.
struct write_piece {
    const char* data;
    std::size_t size;
};

// Closes the output (but not standard output); returns false (and sets
// out->failed) when the system reports that the data could not be written.
bool close_output(output_stream* out);

// Writes a message line to standard output, as write_all writes; the
// outcome is not looked at.
void write_message(const char* data, std::size_t size);
