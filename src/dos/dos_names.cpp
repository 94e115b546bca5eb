#include "dos_names.hpp"

#include <cstddef>

namespace {

char folded(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c == '/')
        return '\\';
    return c;
}

bool ends_component(char c)
{
    return c == '\0' || c == '\\' || c == '/';
}

// Where the next component starts, and the most of each of its parts that
// DOS keeps.
struct component_reader {
    const char* at;
    std::size_t kept = 0;  // characters taken from the current part
    bool in_extension = false;
};

// The next character DOS keeps of the name, '\0' at its end.
char next_kept(component_reader* r)
{
    for (;;) {
        char c = *r->at;
        if (c == '\0')
            return c;
        ++r->at;
        if (ends_component(c)) {
            r->kept = 0;
            r->in_extension = false;
            return '\\';
        }
        if (c == '.' && !r->in_extension && r->kept > 0) {
            r->kept = 0;
            r->in_extension = true;
            return c;
        }
        std::size_t room = r->in_extension ? 3 : 8;
        if (r->kept < room) {
            ++r->kept;
            return folded(c);
        }
    }
}

}  // namespace

bool same_dos_name(const char* a, const char* b)
{
    component_reader x{a}, y{b};
    for (;;) {
        char c = next_kept(&x);
        if (c != next_kept(&y))
            return false;
        if (c == '\0')
            return true;
    }
}
