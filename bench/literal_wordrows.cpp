// The conversion done the plain way, as the baseline that bench/compare.sh
// measures wordrows against: one fgetc per byte with an end-of-file test
// after each, one fprintf "%u" per value, fputc for every comma and line
// break, default-buffered streams. Same command line and messages as
// wordrows; it is no replacement for it. The count is read with sscanf, and a
// read error (which never sets the end-of-file indicator) is not handled:
// it is only ever run on regular files that read cleanly.

#include <cstdio>

static unsigned short write_word_rows(FILE* in, FILE* out, short column_count)
{
    const unsigned short per_row = static_cast<unsigned short>(column_count);
    unsigned short rows = 0;
    unsigned short in_row;
    do {
        in_row = 0;
        while (in_row != per_row) {
            int low = std::fgetc(in);
            if (std::feof(in))
                break;
            int high = std::fgetc(in);
            if (std::feof(in))
                break;
            if (in_row != 0)
                std::fputc(',', out);
            std::fprintf(out, "%u", static_cast<unsigned>(low + 256 * high));
            ++in_row;
        }
        if (in_row != 0) {
            std::fputc('\r', out);
            std::fputc('\n', out);
            ++rows;
        }
    } while (in_row == per_row);
    return rows;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::printf("Usage: %s <#cols> <infile> <outfile>\r\n", argc > 0 ? argv[0] : "wordrows");
        return 1;
    }
    int count = 0;
    if (std::sscanf(argv[1], "%d", &count) != 1 || static_cast<short>(count) == 0) {
        std::printf("Invalid number of columns: %s\r\n", argv[1]);
        return 1;
    }
    FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr) {
        std::printf("Unable to open input file: %s\r\n", argv[2]);
        return 1;
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::printf("Unable to open output file: %s\r\n", argv[3]);
        return 1;
    }
    std::printf("%u lines processed\r\n",
                static_cast<unsigned>(write_word_rows(in, out, static_cast<short>(count))));
    return 0;
}
