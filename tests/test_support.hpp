#pragma once

// What every test binary needs: a scratch directory, whole files read and
// written, byte comparisons that point at the first difference, random
// inputs from a fixed seed, the report line, and the kernels to run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/text_kernels.hpp"

// A fresh directory for one test, removed with everything in it afterwards.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Both throw std::runtime_error when the file cannot be read or written.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// The bytes as a quoted C string, CR, LF and other non-printing bytes escaped.
std::string shown(const std::string& bytes);

// Byte for byte; a failure shows the sizes and the bytes around the first
// difference instead of megabytes.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// `part` is the start of `whole` (or all of it).
::testing::AssertionResult is_prefix(const std::string& part, const std::string& whole);

// `size` bytes from a fixed seed, every byte value equally likely.
std::string uniform_random_bytes(std::size_t size, std::uint32_t seed);

// `size` bytes from a fixed seed, each zero one time in four and any value
// otherwise: zeros make short values common next to five-digit ones.
std::string quarter_zero_random_bytes(std::size_t size, std::uint32_t seed);

// The report line for `rows` rows.
std::string lines_processed(std::uint16_t rows);

// The kernels of the table that this CPU runs, best first.
std::vector<const text_kernel*> supported_kernels();

// Names the kernel in test output, in place of its address.
void PrintTo(const text_kernel* k, std::ostream* os);

// A kernel's name as the name of a test instance.
std::string kernel_test_name(const ::testing::TestParamInfo<const text_kernel*>& info);
