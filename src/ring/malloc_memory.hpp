#pragma once

#include <cstdlib>
#include <memory>

// Memory from malloc, which tells of a shortage by its result alone (even
// the nothrow operator new throws and catches inside, and a throw needs
// memory too).
struct free_memory {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, free_memory>;
template <typename T>
using malloc_array = std::unique_ptr<T[], free_memory>;
