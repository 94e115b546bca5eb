/*
 * Gives tests their temporary files, repeatable inputs and readable failures. A scratch directory
 * lives as long as its object, and the file helpers throw on failure so that a test does not go on
 * with partial data. The comparisons return gtest assertion results and build on one another: the
 * prefix check cuts the whole and hands over to the byte comparison, which prints escaped
 * excerpts. The random generators depend only on size and seed.
 */
#include "test_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

scratch_dir::scratch_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "wordrows-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs a mutable buffer, and
    // the path is taken from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    std::error_code ignored;
    // Tests may leave read-only files behind; make them removable first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only then, as on a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string shown(const std::string& bytes)
{
    std::ostringstream s;
    s << '"';
    // The unsigned type keeps bytes from 128 up positive, as the table lookup needs: 0xE9 gives
    // indexes 14 and 9, shown as \xE9.
    for (unsigned char c : bytes) {
        if (c == '\r')
            s << "\\r";
        else if (c == '\n')
            s << "\\n";
        else if (c == '"' || c == '\\')
            s << '\\' << c;
        else if (c < 32 || c > 126)
            s << "\\x" << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
        else
            s << c;
    }
    s << '"';
    return s.str();
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    std::size_t n = std::min(actual.size(), expected.size());
    std::size_t i = 0;
    while (i < n && actual[i] == expected[i])
        ++i;
    if (i == n && actual.size() == expected.size())
        return ::testing::AssertionSuccess();
    // Starts up to 20 bytes before the difference: at byte 50 the excerpts cover bytes 30 to 69.
    // The start never exceeds either size, so substr cannot throw, even when one string merely
    // ends early.
    std::size_t from = i < 20 ? 0 : i - 20;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size()
           << " (expected); first difference at byte " << i << ": got "
           << shown(actual.substr(from, 40)) << ", expected " << shown(expected.substr(from, 40));
}

::testing::AssertionResult is_prefix(const std::string& part, const std::string& whole)
{
    if (part.size() > whole.size())
        return ::testing::AssertionFailure() << part.size() << " bytes, longer than the whole "
                                             << whole.size();
    return same_bytes(part, whole.substr(0, part.size()));
}

std::string uniform_random_bytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

std::string quarter_zero_random_bytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // The low two bits choose zero and bits 8 to 15 give the value, so the two do not affect
        // each other: 0x4107 gives 0x41, 0x4104 gives 0.
        std::uint32_t r = static_cast<std::uint32_t>(gen());
        c = static_cast<char>(r % 4 == 0 ? 0 : r >> 8);
    }
    return bytes;
}

std::string lines_processed(std::uint16_t rows)
{
    return std::to_string(rows) + " lines processed\r\n";
}

std::vector<const text_kernel*> supported_kernels()
{
    std::vector<const text_kernel*> kernels;
    for (const text_kernel& k : text_kernels())
        if (k.supported())
            kernels.push_back(&k);
    return kernels;
}

void PrintTo(const text_kernel* k, std::ostream* os)
{
    *os << k->name;
}

std::string kernel_test_name(const ::testing::TestParamInfo<const text_kernel*>& info)
{
    return info.param->name;
}
