// The entry on Linux and other POSIX systems: the arguments are bytes, and
// the file layer and the messages take them as they are.

#include "entry.hpp"
#include "worker_run.hpp"

const char* column_count_text(const char* argument)
{
    return argument;
}

int main(int argc, char** argv)
{
    return run_with_workers(argc, argv);
}
