// The DOS command tail's split into arguments: a table of tails as DOS
// hands them over (after the program name, usually from a blank on, CR at
// the end) and the arguments they give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_tail.hpp"

namespace {

std::vector<std::string> split(const std::string& tail, std::size_t most = 64)
{
    std::string buffer = tail + '\0';  // room for the last NUL
    std::vector<char*> pointers(most);
    std::size_t count = split_command_tail(buffer.data(), tail.size(), pointers.data(), most);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < count && i < most; ++i)
        arguments.emplace_back(pointers[i]);
    arguments.push_back("count " + std::to_string(count));
    return arguments;
}

TEST(command_tail, splits_at_blanks_and_tabs_and_keeps_quoted_blanks)
{
    const struct {
        std::string tail;
        std::vector<std::string> arguments;  // then "count N"
    } cases[] = {
        {"", {"count 0"}},
        {"\r", {"count 0"}},
        {"   \t ", {"count 0"}},
        {" 3 IN.BIN OUT.TXT\r", {"3", "IN.BIN", "OUT.TXT", "count 3"}},
        {"3\tIN.BIN\t\tOUT.TXT", {"3", "IN.BIN", "OUT.TXT", "count 3"}},
        {"  leading and trailing  ", {"leading", "and", "trailing", "count 3"}},
        // Quotes hold blanks and drop out, also inside an argument.
        {" \"3 4\" IN", {"3 4", "IN", "count 2"}},
        {" a\"b c\"d e", {"ab cd", "e", "count 2"}},
        {" \"\" IN", {"", "IN", "count 2"}},
        {" \"\"", {"", "count 1"}},
        // An unclosed quote runs to the end of the tail.
        {" \"open to the end", {"open to the end", "count 1"}},
        // A backslash is a path's character, also before a quote.
        {" C:\\DIR\\ \"C:\\A B\\\"", {"C:\\DIR\\", "C:\\A B\\", "count 2"}},
        // The tail ends at CR; what DOS leaves after it is not read.
        {" A B\rC D", {"A", "B", "count 2"}},
        // Bytes above 127 are kept as they are.
        {" \x82t\xE9", {"\x82t\xE9", "count 1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.tail), c.arguments) << "tail \"" << c.tail << "\"";
}

TEST(command_tail, counts_the_arguments_past_the_room_for_them)
{
    EXPECT_EQ(split(" 1 2 3 4 5", 2), (std::vector<std::string>{"1", "2", "count 5"}));
}

TEST(command_tail, a_full_127_byte_tail_fits_its_buffer)
{
    // Every argument one byte: the last NUL lands on the byte past the tail.
    std::string tail;
    while (tail.size() < 127)
        tail += tail.size() % 2 == 0 ? "x" : " ";
    std::vector<std::string> arguments = split(tail);
    EXPECT_EQ(arguments.back(), "count 64");
    EXPECT_EQ(arguments[63], "x");
}

}  // namespace
