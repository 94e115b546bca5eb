// wordrows: writes a binary file's 16-bit words as rows of decimal text.
//
//   wordrows <#cols> <infile> <outfile>
//
// Every message goes to standard output and ends with CR LF. Exit status 0
// after a completed conversion, 1 after any refusal.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "column_count.hpp"
#include "file_io.hpp"
#include "word_rows.hpp"

namespace {

void print_line(const char* text, const char* detail)
{
    std::string line = text;
    line += detail;
    line += "\r\n";
    write_console(line.data(), line.size());
}

[[noreturn]] void refuse(const char* text, const char* detail)
{
    print_line(text, detail);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    ignore_write_signals();

    if (argc != 4) {
        // Linux turns an empty argument vector into one empty name.
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        const char* program = named ? argv[0] : "wordrows";
        std::string usage = program;
        usage += " <#cols> <infile> <outfile>";
        refuse("Usage: ", usage.c_str());
    }
    const char* columns_arg = argv[1];
    const char* input_name = argv[2];
    const char* output_name = argv[3];

    // A count of 0 (any multiple of 65536) would make rows that never end.
    std::int16_t column_count = 0;
    if (!scan_column_count(columns_arg, &column_count) || column_count == 0)
        refuse("Invalid number of columns: ", columns_arg);

    input_stream in;
    if (!open_input(input_name, &in))
        refuse("Unable to open input file: ", input_name);
    output_stream out;
    if (!open_output(output_name, in, &out))
        refuse("Unable to open output file: ", output_name);

    std::uint16_t rows = write_word_rows(in, out, column_count);

    if (out.failed || !close_output(&out))
        refuse("Unable to write output file: ", output_name);
    if (in.failed)
        refuse("Unable to read input file: ", input_name);
    print_line(std::to_string(rows).c_str(), " lines processed");
    return 0;
}
