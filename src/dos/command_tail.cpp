#include "command_tail.hpp"

namespace {

bool is_separator(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::size_t split_command_tail(char* tail, std::size_t length, char** arguments, std::size_t most)
{
    // An argument is never longer than the bytes it was read from, so the
    // text can be moved down in place as quotes drop out.
    for (std::size_t i = 0; i < length; ++i)
        if (tail[i] == '\r')
            length = i;
    std::size_t read = 0, write = 0, count = 0;
    auto at_end = [&] { return read == length; };
    for (;;) {
        while (!at_end() && is_separator(tail[read]))
            ++read;
        if (at_end())
            return count;
        if (count < most)
            arguments[count] = tail + write;
        ++count;
        bool quoted = false;
        for (; !at_end() && (quoted || !is_separator(tail[read])); ++read) {
            if (tail[read] == '"')
                quoted = !quoted;
            else
                tail[write++] = tail[read];
        }
        tail[write++] = '\0';
        // The separator, if any, is behind the NUL just written.
        if (!at_end())
            ++read;
    }
}
