// The entry on DOS, called by start.S: the argument vector from the PSP's
// command tail and the program's path, then the entry routine's steps
// (entry.hpp) with the one-thread row writer.

#include <cstddef>
#include <cstdint>

#include "command_tail.hpp"
#include "dos_call.hpp"
#include "entry.hpp"
#include "handlers.hpp"
#include "kernels/format_pairs.hpp"
#include "standard_output.hpp"
#include "word_rows_alone.hpp"

namespace {

// The PSP: the command tail's length at 80h and its bytes from 81h; the
// environment's segment at 2Ch.
constexpr std::uint16_t tail_length_at = 0x80;
constexpr std::uint16_t tail_at = 0x81;
constexpr std::uint16_t environment_segment_at = 0x2C;
constexpr std::size_t tail_room = 127;

// The tail holds at most 127 bytes, so at most 64 arguments.
constexpr std::size_t most_arguments = 64;

// DOS's paths are at most 67 bytes, a network name may be longer.
constexpr std::size_t path_room = 128;
// The environment is at most 32 KiB.
constexpr std::uint16_t environment_room = 0x8000;

// The program's path as DOS 3 and later leave it behind the environment:
// after the strings' closing empty one, a count (1) and the path. Empty
// when DOS is older or the environment is cut short.
void program_path(std::uint16_t psp, char (&path)[path_room])
{
    path[0] = '\0';
    if (dos_version().major < 3)
        return;
    std::uint16_t environment;
    copy_far(psp, environment_segment_at, &environment, 2);
    // An empty environment holds only its closing NUL.
    std::uint16_t at = 0;
    char pair[2];
    for (;; ++at) {
        if (at + 4u >= environment_room)
            return;
        copy_far(environment, at, pair, 2);
        if (pair[0] == '\0' && (pair[1] == '\0' || at == 0))
            break;
    }
    at = static_cast<std::uint16_t>(at + (at == 0 ? 1 : 2));
    std::uint16_t strings;
    copy_far(environment, at, &strings, 2);
    if (strings == 0)
        return;
    copy_far(environment, static_cast<std::uint16_t>(at + 2), path, path_room - 1);
    path[path_room - 1] = '\0';
}

// The one-thread row writer's memory, kept by the program. A block of
// 4 KiB takes about 22 KiB with its text and makes few int 21h calls.
constexpr std::size_t block_room = 4096;
unsigned char block_input[block_room + 1];
unsigned char block_spill[block_room];
char block_text[alone_text_room(block_room)];

}  // namespace

const char* column_count_text(const char* argument)
{
    return argument;
}

bool prepare_conversion()
{
    return true;
}

std::uint16_t convert(input_stream& in, output_stream& out, std::int16_t column_count)
{
    const alone_buffers buffers{
        .room = block_room, .input = block_input, .spill = block_spill, .text = block_text};
    return write_word_rows_alone(&in, &out, static_cast<std::uint16_t>(column_count),
                                 format_words_pairs, buffers);
}

void end_run(int status)
{
    // The message or the report is on its disk before the process ends;
    // the outcome of a message's write is not looked at.
    end_standard_output();
    end_process(static_cast<std::uint8_t>(status));
}

extern "C" [[noreturn]] void dos_main()
{
    static char tail[tail_room + 1];
    static char path[path_room];
    static char* argv[most_arguments + 1];

    handlers_dos_major = dos_version().major;
    const std::uint16_t psp = program_segment();
    std::uint8_t length;
    copy_far(psp, tail_length_at, &length, 1);
    if (length > tail_room)
        length = tail_room;
    copy_far(psp, tail_at, tail, length);
    program_path(psp, path);
    argv[0] = path;
    const std::size_t count = split_command_tail(tail, length, argv + 1, most_arguments - 1);
    const int argc = static_cast<int>(count < most_arguments ? count + 1 : most_arguments);
    end_run(run_steps(argc, argv));
}
