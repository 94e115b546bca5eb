#include "entry.hpp"

#include <cstddef>

#include "column_count.hpp"

namespace {

std::size_t length_of(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// Room for a message's line in one write: the longest text and a name of
// nearly 4 KiB, which most names are well under.
constexpr std::size_t line_room = 4096;

// Prints the pieces as one line. It is put together in a buffer of its own,
// so that a run short of memory can still say why it stops, and not on the
// stack, which may be only a few KiB (only the main thread prints); a line
// too long for it goes out piece by piece.
void print_line(const char* first, const char* second, const char* third = "")
{
    static char line[line_room];
    const char* const pieces[] = {first, second, third, "\r\n"};
    std::size_t length = 0;
    for (const char* piece : pieces)
        length += length_of(piece);
    if (length > sizeof line) {
        for (const char* piece : pieces)
            write_message(piece, length_of(piece));
        return;
    }
    char* end = line;
    for (const char* piece : pieces)
        for (const char* p = piece; *p != '\0'; ++p)
            *end++ = *p;
    write_message(line, length);
}

[[noreturn]] void refuse(const char* first, const char* second, const char* third = "")
{
    print_line(first, second, third);
    end_run(1);
}

// `rows` in decimal, NUL-terminated.
void decimal_text(std::uint16_t rows, char (&text)[6])
{
    char digits[5];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + rows % 10);
        rows = static_cast<std::uint16_t>(rows / 10);
    } while (rows != 0);
    for (std::size_t i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
}

}  // namespace

int run_steps(int argc, char** argv)
{
    if (argc != 4) {
        // Linux turns an empty argument vector into one empty name.
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        const char* program = named ? argv[0] : "wordrows";
        refuse("Usage: ", program, " <#cols> <infile> <outfile>");
    }
    const char* columns_arg = argv[1];
    const char* input_name = argv[2];
    const char* output_name = argv[3];

    // A count of 0 (any multiple of 65536) would make rows that never end.
    std::int16_t column_count = 0;
    if (!scan_column_count(column_count_text(columns_arg), &column_count) || column_count == 0)
        refuse("Invalid number of columns: ", columns_arg);

    input_stream in;
    if (!open_input(input_name, &in))
        refuse("Unable to open input file: ", input_name);
    // An input that cannot get memory to be read into cannot be read; the
    // output is not touched yet.
    if (!prepare_conversion())
        refuse("Unable to read input file: ", input_name);
    output_stream out;
    if (!open_output(output_name, in, &out))
        refuse("Unable to open output file: ", output_name);

    std::uint16_t rows = convert(in, out, column_count);

    if (out.failed || !close_output(&out))
        refuse("Unable to write output file: ", output_name);
    if (in.failed)
        refuse("Unable to read input file: ", input_name);
    char count[6];
    decimal_text(rows, count);
    print_line(count, " lines processed");
    return 0;
}
