// The facts the documents state about the code, held to the code: every
// figure (block size, ring places, worker cap and default, the size that
// goes straight to the ring, the write sizes, the DOS read size, the fuzz
// targets' time, the DOS boots' timeout) where a document states it, the file map of doc/HACKING.md against the tree, its
// list of the files shared with DOS against src/shared_with_dos.cmake, and
// the freestanding check's list of a system's calls against the headers
// that declare them. A document reworded past a pattern fails here too, so
// the check cannot go quiet.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ring/block.hpp"
#include "ring/held_text.hpp"
#include "ring/pipeline.hpp"
#include "word_rows.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path source_tree = WORDROWS_SOURCE_DIR;

std::string read_text(const fs::path& relative)
{
    std::ifstream in(source_tree / relative, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text with every run of white space made one blank, so a phrase
// matches across the lines it wraps over.
std::string one_line(const std::string& text)
{
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

// Every match of `pattern`'s first group in `text`.
std::vector<std::string> matches_of(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1].str());
    return found;
}

// The one figure `pattern` finds in a source file.
std::uint64_t figure_in_source(const fs::path& file, const std::string& pattern)
{
    const std::vector<std::string> found = matches_of(read_text(file), pattern);
    EXPECT_EQ(found.size(), 1u) << pattern << " in " << file;
    return found.empty() ? 0 : std::stoull(found.front());
}

// The names in backquotes, `like_this.cpp`.
std::set<std::string> quoted_names(const std::string& text)
{
    const std::vector<std::string> found = matches_of(text, "`([^`\\s]+)`");
    return {found.begin(), found.end()};
}

// The words of a CMake list set by `set(<name> ...)`, comments left out.
std::set<std::string> cmake_list(const fs::path& file, const std::string& name)
{
    const std::string text = std::regex_replace(read_text(file), std::regex("#[^\n]*"), "");
    const std::vector<std::string> found = matches_of(text, "set\\(" + name + "\\s([^)]*)\\)");
    EXPECT_EQ(found.size(), 1u) << name << " in " << file;
    std::set<std::string> words;
    std::istringstream in(found.empty() ? "" : found.front());
    for (std::string word; in >> word;)
        words.insert(word);
    return words;
}

// The functions a header declares at the top level (a return type, the
// name, its parameters, a semicolon), other than `but`.
std::set<std::string> declared_calls(const fs::path& header, const std::string& but = "")
{
    const std::vector<std::string> found = matches_of(
        read_text(header), "\n(?:\\[\\[noreturn\\]\\] )?(?:const )?[a-z0-9_:]+[ *&]+([a-z_]+)\\([^;{]*\\);");
    std::set<std::string> calls(found.begin(), found.end());
    calls.erase(but);
    return calls;
}

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * 1024;

struct stated_figure {
    const char* document;  // in the source tree
    const char* pattern;   // its first group is the figure
    std::uint64_t value;   // what the code has
};

TEST(doc_facts, every_figure_a_document_states_is_the_codes)
{
    const std::uint64_t dos_block =
        figure_in_source("src/dos/main_dos.cpp", "block_room = ([0-9]+);");
    const std::uint64_t boot_timeout =
        figure_in_source("tests/dos/dos_test.cpp", "boot_dos\\(root_, disks_, ([0-9]+), ");
    const std::uint64_t fuzz_seconds =
        figure_in_source(".ci/checks/fuzz.sh", "seconds=\\$\\{FUZZ_SECONDS:-([0-9]+)\\}");
    const stated_figure figures[] = {
        {"doc/HACKING.md", "into ([0-9]+) KiB blocks", input_block / kib},
        {"doc/HACKING.md", "A regular file of more than ([0-9]+) KiB", blocks_alone * input_block / kib},
        {"doc/HACKING.md", "regular file of at most ([0-9]+) KiB only once", blocks_alone * input_block / kib},
        {"doc/HACKING.md", "Once ([0-9]+) full blocks have come in a row", blocks_alone},
        {"doc/HACKING.md", "a fixed ring of up to ([0-9]+) blocks", max_ring},
        {"doc/HACKING.md", "one per processor beyond the first, at most ([0-9]+)", default_workers},
        {"doc/HACKING.md", "on ([0-9]+) MiB boundaries of the output", write_unit / mib},
        {"doc/HACKING.md", "at least ([0-9]+) KiB long", least_write / kib},
        {"doc/HACKING.md", "([0-9]+) KiB boundaries when the half of the ring", least_write / kib},
        {"doc/HACKING.md", "Every boot has a timeout \\(([0-9]+) s\\)", boot_timeout},
        {"doc/HACKING.md", "`fuzz_values_per_row.hpp`\\), ([0-9]+) seconds each", fuzz_seconds},
        {"README.md", "more than ([0-9]+) meaning", max_workers},
        {"README.md", "meaning ([0-9]+); any other", max_workers},
        {"README.md", "a datagram over ([0-9]+) KiB", input_block / kib},
        {"man/wordrows.1", "more than ([0-9]+) meaning", max_workers},
        {"man/wordrows.1", "Every read asks for ([0-9]+) KiB", input_block / kib},
        {"man/wordrows.1", "\\(([0-9]+) KiB on DOS\\)", dos_block / kib},
        {"bench/README.md", "a block of ([0-9]+) KiB at a time", input_block / kib},
    };
    for (const stated_figure& f : figures) {
        SCOPED_TRACE(::testing::Message() << f.document << ": " << f.pattern);
        const std::vector<std::string> found = matches_of(one_line(read_text(f.document)), f.pattern);
        EXPECT_FALSE(found.empty()) << "the document no longer says it: reword the pattern or the document";
        for (const std::string& figure : found)
            EXPECT_EQ(std::stoull(figure), f.value);
    }
}

// The source files, their paths relative to src/, build directories aside.
std::vector<fs::path> source_files()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source_tree / "src"))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), source_tree / "src"));
    return files;
}

TEST(doc_facts, the_file_map_names_every_source_file)
{
    const std::set<std::string> named = [] {
        std::set<std::string> names;
        for (const std::string& name : quoted_names(read_text("doc/HACKING.md")))
            names.insert(fs::path(name).filename().string());
        return names;
    }();
    for (const fs::path& file : source_files())
        EXPECT_TRUE(named.count(file.filename().string()) != 0)
            << "doc/HACKING.md does not name src/" << file.string();
}

// A name the map gives that no file has any more (renamed or gone).
TEST(doc_facts, every_file_the_map_names_is_there)
{
    std::set<std::string> names_in_tree;
    for (auto it = fs::recursive_directory_iterator(source_tree); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.starts_with("build") || name == ".git"))
            it.disable_recursion_pending();
        else if (it->is_regular_file())
            names_in_tree.insert(name);
    }
    const std::regex file_name("[A-Za-z0-9_./+-]+\\.(cpp|hpp|S|ld|cmake|sh|md|TXT|ASM|toml|gz)");
    for (const std::string& name : quoted_names(read_text("doc/HACKING.md"))) {
        if (!std::regex_match(name, file_name))
            continue;
        const bool there = fs::exists(source_tree / name) || fs::exists(source_tree / "src" / name) ||
                           names_in_tree.count(fs::path(name).filename().string()) != 0;
        EXPECT_TRUE(there) << "doc/HACKING.md names " << name << ", which is not in the tree";
    }
}

TEST(doc_facts, the_files_shared_with_dos_are_those_the_build_shares)
{
    const std::string hacking = one_line(read_text("doc/HACKING.md"));
    const std::vector<std::string> lists =
        matches_of(hacking, "the files every build shares with wordrows.com: (.*?) \\(and the headers");
    ASSERT_EQ(lists.size(), 1u) << "doc/HACKING.md no longer lists the files shared with DOS";
    EXPECT_EQ(quoted_names(lists.front()),
              cmake_list("src/shared_with_dos.cmake", "WORDROWS_SHARED_WITH_DOS"));
}

// What a port must provide is file_io.hpp and entry.hpp's hooks: the
// freestanding check lets the shared files leave exactly those undefined.
TEST(doc_facts, the_freestanding_check_lists_exactly_what_every_system_provides)
{
    std::set<std::string> provided = declared_calls("src/file_io.hpp");
    for (const std::string& hook : declared_calls("src/entry.hpp", "run_steps"))
        provided.insert(hook);
    EXPECT_EQ(cmake_list("cmake/CheckFreestanding.cmake", "system_calls"), provided);
    // None of the other contracts is open to the shared files.
    for (const char* header : {"src/ring_io.hpp", "src/process_setup.hpp", "src/processors.hpp"})
        for (const std::string& call : declared_calls(header))
            EXPECT_EQ(provided.count(call), 0u) << call << " of " << header;
}

}  // namespace
