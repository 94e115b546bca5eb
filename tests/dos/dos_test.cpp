// wordrows.com in DOSBox and on two real DOS kernels booted in qemu, as a
// DOS user and a batch file meet it: each case is a folder on drive C: with
// its files and a batch file that runs the command, keeps what it printed,
// and records the status it saw through an IF ERRORLEVEL ladder. All cases
// of a machine run in one session (one DOSBox, one boot of each kernel); a
// case that left no status behind in DOSBox is run again alone, and on a
// real kernel it failed (the boot's timeout ends a prompt). Then every
// case's printed line, status and files are compared byte for byte with
// what the row model and the refusal table say.
//
// WORDROWS_COM names wordrows.com, WORDROWS_DOS_MEMORY_KIB the memory it
// needs; WORDROWS_DOS_TOOLS the folder of the harness's own .COM files
// (tests/dos/tools/, assembled by nasm).
// WORDROWS_DOSBOX names the dosbox to run (default: dosbox on the PATH);
// WORDROWS_DOS_KERNELS the folder of the real kernels (tests/dos/kernels/),
// which qemu-system-i386 boots. A machine whose tools are missing is
// skipped. WORDROWS_KEEP_DOS=1 keeps the sessions' folders in the temporary
// directory for a look afterwards.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qemu_session.hpp"
#include "row_model.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The files of a case's folder, by their DOS (upper-case) names.
using folder_files = std::map<std::string, std::string>;

// Files the harness itself makes in a case's folder.
const char* const harness_files[] = {"CASE.BAT", "PRINTED.OUT", "STATUS.OUT"};

// The machines a case runs on.
enum machine : unsigned { dosbox = 1, freedos = 2, edrdos = 4, dos_2 = 8 };
constexpr unsigned real_kernels = freedos | edrdos;
constexpr unsigned every_machine = dosbox | real_kernels;
// FreeDOS reporting DOS 2.11 (dos_2) runs the cases marked for it alone.

// The mtools names of the two small disks of a session, for the checks
// of a case that writes outside its folder.
struct dos_disks {
    std::string small;           // {SMALL}: nearly empty, 160 KiB
    std::string full_directory;  // B:, its root directory full
    std::string failing_write = {};  // F: on a real kernel
};

// In a command and in what it prints, {DIR} stands for the case's folder
// and {SMALL} for the small disk's drive (A: in DOSBox, D: on a real
// kernel, whose A: is the boot floppy).
struct dos_case {
    std::string name;        // the test's name
    std::string command;     // the command line, as typed in the batch file
    folder_files before;     // the folder's files before the run
    std::string printed;     // what the run prints
    int status;              // the ERRORLEVEL it leaves
    folder_files after;      // the folder's files after the run, exactly
    // Batch lines before the command and after it, and a check of anything
    // outside the folder (a disk image).
    std::vector<std::string> setup = {};
    std::vector<std::string> cleanup = {};
    std::function<void(const dos_disks& disks)> check_elsewhere = {};
    unsigned machines = every_machine;
    // What a machine prints in place of `printed`.
    std::map<unsigned, std::string> printed_on = {};
    // Files of the folder that hold the start of these bytes, shorter than
    // all of them (a run cut short), in place of an exact `after` entry.
    folder_files prefixes = {};
    // The command redirects standard output itself (no PRINTED.OUT).
    bool redirects = false;
    // Ctrl-C is pressed during the run (on a real kernel).
    bool ctrl_c = false;
    // mattrib's flags for files of the folder, on a real kernel's disk.
    std::vector<std::pair<std::string, std::string>> attributes = {};
};

std::string report(std::uint16_t rows)
{
    return std::to_string(rows) + " lines processed\r\n";
}

const char usage_tail[] = " <#cols> <infile> <outfile>\r\n";

// The worked example: 9 bytes, 3 to a row.
const std::string example_input("\x01\x00\xFF\xFF\x34\x12\x00\x80\x07", 9);
const std::string example_rows = "1,65535,4660\r\n32768\r\n";
const std::string earlier = "rows of an earlier run, longer than the new ones\r\n";

// A converting case: `input` as IN.BIN, the rows in OUT.TXT (written over
// `existing` when given).
dos_case conversion(std::string name, const std::string& columns, std::int16_t column_count,
                    const std::string& input, std::optional<std::string> existing = {})
{
    model_result expected = model_word_rows(input, column_count);
    dos_case c{std::move(name), "C:\\WORDROWS.COM " + columns + " IN.BIN OUT.TXT",
               {{"IN.BIN", input}}, report(expected.rows), 0,
               {{"IN.BIN", input}, {"OUT.TXT", expected.text}}};
    if (existing)
        c.before["OUT.TXT"] = *existing;
    return c;
}

// A refused case: the files stay as they were.
dos_case refusal(std::string name, std::string command, folder_files files, std::string printed)
{
    return {std::move(name), std::move(command), files, std::move(printed), 1, files};
}

// The same input under another spelling as the output.
dos_case same_file(std::string name, const std::string& output)
{
    folder_files files = {{"DATAFILE.BIN", example_input}};
    return refusal(std::move(name), "C:\\WORDROWS.COM 3 DATAFILE.BIN " + output, files,
                   "Unable to open output file: " + output + "\r\n");
}

// In DOSBox drive A: is a 160 KiB floppy image, almost all of it free; B:
// one whose root directory is full. A real kernel boots from A: and has the
// small disk as D:, the full one as B: (write-protected, which nothing of
// its cases writes to but the ones meant to fail), and E:, whose sector at
// byte 20480 of BAD.BIN fails to read.
const char small_disk[] = "SMALL.IMG";
const char full_directory_disk[] = "FULLDIR.IMG";
const std::string bad_input = uniform_random_bytes(40000, 31);
constexpr std::size_t bad_input_fails_at = 20480;
// F:, whose sector at this byte of a new file fails to be written.
constexpr std::size_t failing_write_at = 20480;

std::string run_tool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return output;
}

std::string image_file(const std::string& image, const std::string& name)
{
    return run_tool("mtype -i '" + image + "' ::" + name);
}

std::string replaced(std::string text, const std::string& mark, const std::string& by);

// The indented lines of the README.TXT example that holds `mark`, without
// their indent: what a DOS user copies, run here as it is written.
std::vector<std::string> readme_example(const std::string& mark)
{
    std::istringstream text(read_file(WORDROWS_DOS_README));
    std::vector<std::string> example;
    bool marked = false;
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("    ")) {
            example.push_back(line.substr(4));
            marked = marked || line.find(mark) != std::string::npos;
        } else if (marked) {
            break;
        } else {
            example.clear();
        }
    }
    return marked ? example : std::vector<std::string>{};
}

// The names between the parentheses of a FOR line.
std::vector<std::string> for_set(const std::string& line)
{
    const std::size_t open = line.find('('), close = line.find(')');
    std::vector<std::string> names;
    if (open == std::string::npos || close == std::string::npos || close < open)
        return names;
    std::istringstream set(line.substr(open + 1, close - open - 1));
    for (std::string name; set >> name;)
        names.push_back(name);
    return names;
}

std::string doubled_percents(const std::string& line)
{
    std::string doubled;
    for (char c : line)
        doubled += c == '%' ? "%%" : std::string(1, c);
    return doubled;
}

// What README.TXT shows of many files and of names: the batch file with
// FOR, fresh and over an earlier run's rows, and the FOR line typed at the
// prompt (given to a second shell as typed); DOSBox's shell, which has no
// FOR; a long host name by its 8.3 alias, as DIR lists it, and typed in
// full; "-" as a plain file name.
void add_readme_cases(std::vector<dos_case>& cases)
{
    // Of the same row count, as FOR takes them in the order of the folder.
    const std::string dump1 = uniform_random_bytes(100, 51), dump2 = uniform_random_bytes(98, 52);
    std::string rows_bat, for_line;
    for (const std::string& line : readme_example("FOR %%F")) {
        rows_bat += line + "\r\n";
        if (line.starts_with("FOR "))
            for_line = line;
    }
    const std::vector<std::string> typed = readme_example("FOR %F");
    if (for_line.empty() || typed.size() != 1 || typed[0].find(" DO ") == std::string::npos)
        throw std::runtime_error("README.TXT shows no FOR batch file and FOR line as expected");
    const folder_files inputs = {
        {"ROWS.BAT", rows_bat}, {"DUMP1.BIN", dump1}, {"DUMP2.BIN", dump2}, {"NOTES.TXT", earlier}};
    folder_files converted = inputs;
    converted["ROWS/DUMP1.TXT"] = model_word_rows(dump1, 8).text;
    converted["ROWS/DUMP2.TXT"] = model_word_rows(dump2, 8).text;
    const std::string printed =
        report(model_word_rows(dump1, 8).rows) + report(model_word_rows(dump2, 8).rows);
    {
        // A second shell, as the shells here send nothing of a CALLed batch
        // file into a redirect; SvarCOM's begins with an empty line.
        dos_case c{"readme_for_every_bin_file", "%COMSPEC% /C ROWS.BAT", inputs, printed, 0,
                   converted};
        c.printed_on = {{edrdos, "\r\n" + printed}};
        c.setup = {"COPY C:\\WORDROWS.COM . > NUL"};
        c.cleanup = {"DEL WORDROWS.COM"};
        c.machines = real_kernels;
        cases.push_back(c);
        c.name = "readme_for_every_bin_file_again";
        c.setup.insert(c.setup.end(), {"MD ROWS", "COPY NOTES.TXT ROWS\\DUMP1.TXT > NUL",
                                       "COPY NOTES.TXT ROWS\\GONE.TXT > NUL"});
        cases.push_back(c);
    }
    {
        const std::string& line = typed[0];
        const std::string each = line.substr(line.find(" DO ") + 4);
        dos_case c{"readme_for_typed_at_the_prompt", "%COMSPEC% /C " + doubled_percents(line), {},
                   "", 0, {}};
        // SvarCOM, its echo on as at the prompt, shows each command it runs.
        std::string echoed = "\r\n";
        for (const std::string& name : for_set(line)) {
            const std::string input = uniform_random_bytes(20 + c.before.size(), 53);
            c.before[name + ".BIN"] = c.after[name + ".BIN"] = input;
            c.after[name + ".TXT"] = model_word_rows(input, 8).text;
            c.printed += report(model_word_rows(input, 8).rows);
            echoed += "\r\nC:\\{DIR}>" + replaced(each, "%F", name) + " \r\n" +
                      report(model_word_rows(input, 8).rows);
        }
        c.printed_on = {{edrdos, echoed + "\r\n"}};
        c.setup = {"COPY C:\\WORDROWS.COM . > NUL"};
        c.cleanup = {"DEL WORDROWS.COM"};
        c.machines = real_kernels;
        cases.push_back(c);
    }
    // After FOR the ERRORLEVEL is the last run's alone: a refusal before a
    // conversion leaves 0, one after it 1. What the runs print stays on the
    // screen: FreeCOM redirects each run of a FOR line anew, SvarCOM none.
    for (const bool refused_last : {false, true}) {
        const std::string set = refused_last ? "DUMP1 MISSING" : "MISSING DUMP1";
        dos_case c{refused_last ? "errorlevel_after_for_is_a_refusal_last"
                                : "errorlevel_after_for_is_a_conversion_last",
                   "FOR %%F IN (" + set + ") DO C:\\WORDROWS.COM 8 %%F.BIN %%F.TXT",
                   {{"DUMP1.BIN", dump1}}, "", refused_last ? 1 : 0,
                   {{"DUMP1.BIN", dump1}, {"DUMP1.TXT", model_word_rows(dump1, 8).text}}};
        c.redirects = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        // The ERRORLEVEL stays as it was.
        dos_case c{"no_for_in_dosbox", for_line, inputs, "Illegal command: FOR.\r\n", 0, inputs};
        c.machines = dosbox;
        cases.push_back(c);
    }
    {
        // DOSBox makes the alias up from the host's name; a FAT disk (made
        // by mtools) keeps it with the long name.
        const folder_files long_named = {{"sensordata2026.bin", example_input}};
        dos_case c{"long_name_by_its_alias_as_dir_lists_it", "C:\\WORDROWS.COM 3 SENSOR~1.BIN OUT.TXT",
                   long_named, report(2), 0,
                   {{"sensordata2026.bin", example_input}, {"OUT.TXT", example_rows},
                    {"DIR.TXT", "SENSOR~1.BIN\r\n"}}};
        c.setup = {"DIR /B *.BIN > DIR.TXT"};
        c.machines = dosbox;
        cases.push_back(c);
        c.name = "long_name_by_its_alias_on_a_fat_disk";
        c.setup = {};
        c.after.erase("DIR.TXT");
        c.machines = real_kernels;
        cases.push_back(c);
        cases.push_back(refusal("long_name_typed_in_full_is_cut_to_8_3",
                                "C:\\WORDROWS.COM 3 SENSORDATA2026.BIN OUT.TXT", long_named,
                                "Unable to open input file: SENSORDATA2026.BIN\r\n"));
    }
    {
        // Made by DOS's COPY: mcopy reads its standard input for a file named -.
        dos_case c{"dash_is_a_file_as_input", "C:\\WORDROWS.COM 3 - OUT.TXT",
                   {{"IN.BIN", example_input}}, report(2), 0,
                   {{"IN.BIN", example_input}, {"-", example_input}, {"OUT.TXT", example_rows}}};
        c.setup = {"COPY IN.BIN - > NUL"};
        cases.push_back(c);
    }
    cases.push_back({"dash_is_a_file_as_output", "C:\\WORDROWS.COM 3 IN.BIN -", {{"IN.BIN", example_input}},
                     report(2), 0, {{"IN.BIN", example_input}, {"-", example_rows}}});
}

// The memory wordrows.com needs, in KiB (WORDROWS_DOS_MEMORY_KIB, from
// the build's linker script).
int memory_kib()
{
    const char* kib = std::getenv("WORDROWS_DOS_MEMORY_KIB");
    return kib != nullptr ? std::atoi(kib) : 0;
}

std::vector<dos_case> all_cases()
{
    std::vector<dos_case> cases;
    const std::string bytes_4001 = uniform_random_bytes(4001, 7);
    const std::string bytes_13_10_26("\x0D\x0A\x1A\x00\x0A\x0D\x1A\x1A", 8);

    // Conversions: the worked example, edge inputs, long rows, a wrapped
    // row count, an existing longer output, the bytes DOS text files treat
    // as special, and the column count as the scan reads it.
    {
        dos_case c = conversion("worked_example", "3", 3, example_input);
        c.machines |= dos_2;
        cases.push_back(c);
    }
    cases.push_back(conversion("empty_input", "8", 8, ""));
    cases.push_back(conversion("one_odd_byte", "8", 8, std::string("\x07", 1)));
    cases.push_back(conversion("cr_lf_and_26_are_data", "3", 3, bytes_13_10_26));
    cases.push_back(conversion("random_bytes_seven_to_a_row", "7", 7, bytes_4001));
    cases.push_back(conversion("longer_output_is_emptied_first", "8", 8, bytes_4001.substr(0, 10),
                               earlier + earlier));
    cases.push_back(conversion("rows_of_65535_values", "-1", -1,
                               quarter_zero_random_bytes(2 * 65535 * 2 + 7, 11)));
    cases.push_back(conversion("column_count_65535", "65535", -1,
                               quarter_zero_random_bytes(65535 * 2 + 200, 12)));
    cases.push_back(conversion("row_count_wraps_to_0", "1", 1, std::string(131072, '\x01')));
    cases.push_back(conversion("row_count_wraps_past_0", "1", 1, std::string(131074, '\x02')));
    cases.push_back(conversion("column_count_8x_is_8", "8x", 8, bytes_4001.substr(0, 100)));
    cases.push_back(conversion("column_count_70000_is_4464", "70000", 4464,
                               bytes_4001.substr(0, 2000)));

    // The command tail's split: quotes hold blanks, tabs separate.
    cases.push_back(conversion("quoted_count_with_a_blank", "\"3 4\"", 3, example_input));
    {
        dos_case c = conversion("tab_separated_arguments", "3", 3, example_input);
        c.command = "C:\\WORDROWS.COM 3\tIN.BIN\t\tOUT.TXT";
        cases.push_back(c);
    }
    {
        dos_case c = conversion("quoted_names", "3", 3, example_input);
        c.command = "C:\\WORDROWS.COM 3 \"IN.BIN\" \"OUT.TXT\"";
        cases.push_back(c);
    }

    // README.TXT's recipes and what it says of names.
    add_readme_cases(cases);

    // Refusals, each with its message, status 1 and the files untouched.
    const folder_files input_and_earlier = {{"IN.BIN", example_input}, {"OUT.TXT", earlier}};
    cases.push_back(refusal("no_arguments", "C:\\WORDROWS.COM", input_and_earlier,
                            std::string("Usage: C:\\WORDROWS.COM") + usage_tail));
    cases.push_back(refusal("four_arguments", "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT X",
                            input_and_earlier, std::string("Usage: C:\\WORDROWS.COM") + usage_tail));
    cases.push_back(refusal("usage_shows_the_full_path", "\\TOOLS\\wordrows",
                            input_and_earlier, std::string("Usage: C:\\TOOLS\\WORDROWS.COM") + usage_tail));
    {
        // DOS 2 records no path behind the environment.
        dos_case c = refusal("usage_before_dos_3_names_wordrows", "C:\\WORDROWS.COM",
                             input_and_earlier, std::string("Usage: wordrows") + usage_tail);
        c.setup = {"VER SET 2 11"};
        c.cleanup = {"VER SET 5 0"};
        c.machines = dosbox | dos_2;  // VER SET is DOSBox's
        cases.push_back(c);
    }
    cases.push_back(refusal("count_abc", "C:\\WORDROWS.COM abc IN.BIN OUT.TXT", input_and_earlier,
                            "Invalid number of columns: abc\r\n"));
    cases.push_back(refusal("count_empty", "C:\\WORDROWS.COM \"\" IN.BIN OUT.TXT", input_and_earlier,
                            "Invalid number of columns: \r\n"));
    cases.push_back(refusal("count_0", "C:\\WORDROWS.COM 0 IN.BIN OUT.TXT", input_and_earlier,
                            "Invalid number of columns: 0\r\n"));
    cases.push_back(refusal("count_65536", "C:\\WORDROWS.COM 65536 IN.BIN NEW.TXT",
                            {{"IN.BIN", example_input}}, "Invalid number of columns: 65536\r\n"));
    cases.push_back(refusal("missing_input", "C:\\WORDROWS.COM 3 MISSING.BIN OUT.TXT",
                            input_and_earlier, "Unable to open input file: MISSING.BIN\r\n"));
    cases.push_back(refusal("missing_input_leaves_no_output", "C:\\WORDROWS.COM 3 MISSING.BIN NEW.TXT",
                            {{"IN.BIN", example_input}}, "Unable to open input file: MISSING.BIN\r\n"));
    {
        dos_case c = refusal("directory_as_input", "C:\\WORDROWS.COM 3 SUB OUT.TXT",
                             input_and_earlier, "Unable to open input file: SUB\r\n");
        c.setup = {"MD SUB"};
        cases.push_back(c);
    }
    cases.push_back(refusal("input_in_a_missing_directory", "C:\\WORDROWS.COM 3 NODIR\\IN.BIN OUT.TXT",
                            input_and_earlier, "Unable to open input file: NODIR\\IN.BIN\r\n"));
    cases.push_back(refusal("output_in_a_missing_directory", "C:\\WORDROWS.COM 3 IN.BIN NODIR\\OUT.TXT",
                            input_and_earlier, "Unable to open output file: NODIR\\OUT.TXT\r\n"));
    {
        dos_case c = refusal("directory_as_output", "C:\\WORDROWS.COM 3 IN.BIN SUB",
                             {{"IN.BIN", example_input}}, "Unable to open output file: SUB\r\n");
        c.setup = {"MD SUB"};
        cases.push_back(c);
    }

    // The input as the output, under every spelling DOS takes for it.
    {
        // DOS 2 has no function 60h: the names are compared as given there.
        dos_case c = same_file("same_file_other_case", "datafile.bin");
        c.machines |= dos_2;
        cases.push_back(c);
    }
    cases.push_back(same_file("same_file_dot_backslash", ".\\DATAFILE.BIN"));
    cases.push_back(same_file("same_file_drive_prefix", "C:DATAFILE.BIN"));
    cases.push_back(same_file("same_file_full_path", "C:\\{DIR}\\DATAFILE.BIN"));
    {
        dos_case c = same_file("same_file_through_dotdot", "SUB\\..\\DATAFILE.BIN");
        c.setup = {"MD SUB"};
        cases.push_back(c);
    }
    {
        dos_case c = same_file("same_file_long_name_cut_to_8_3", "DATAFILEXYZ.BINARY");
        c.machines |= dos_2;
        cases.push_back(c);
    }

    // Devices are used as they are, also as both input and output.
    cases.push_back({"nul_as_input", "C:\\WORDROWS.COM 3 NUL OUT.TXT", {{"OUT.TXT", earlier}},
                     report(0), 0, {{"OUT.TXT", ""}}});
    cases.push_back({"nul_as_output", "C:\\WORDROWS.COM 3 IN.BIN NUL", {{"IN.BIN", example_input}},
                     report(2), 0, {{"IN.BIN", example_input}}});
    cases.push_back({"nul_as_input_and_output", "C:\\WORDROWS.COM 3 NUL NUL", {}, report(0), 0, {}});

    // A full disk: the rows up to it are in the file, a true prefix.
    {
        const std::string input = uniform_random_bytes(70000, 21);
        const std::string rows = model_word_rows(input, 8).text;
        dos_case c{"full_disk", "C:\\WORDROWS.COM 8 IN.BIN {SMALL}\\OUT.TXT", {{"IN.BIN", input}},
                   "Unable to write output file: {SMALL}\\OUT.TXT\r\n", 1, {{"IN.BIN", input}}};
        c.check_elsewhere = [rows](const dos_disks& disks) {
            const std::string written = image_file(disks.small, "OUT.TXT");
            EXPECT_GT(written.size(), 100000u) << "the disk should be nearly full";
            EXPECT_LT(written.size(), rows.size());
            EXPECT_TRUE(is_prefix(written, rows));
        };
        cases.push_back(c);
    }
    // A read-only file on a DOS disk: refused, its contents and attribute kept.
    {
        dos_case c = refusal("read_only_output", "C:\\WORDROWS.COM 3 IN.BIN B:\\LOCKED.TXT",
                             {{"IN.BIN", example_input}},
                             "Unable to open output file: B:\\LOCKED.TXT\r\n");
        c.check_elsewhere = [](const dos_disks& disks) {
            EXPECT_EQ(image_file(disks.full_directory, "LOCKED.TXT"), earlier);
            // mattrib shows the attribute letters, then the name.
            const std::string attributes = run_tool("mattrib -i '" + disks.full_directory + "' ::LOCKED.TXT");
            EXPECT_NE(attributes.substr(0, attributes.find("::")).find('R'), std::string::npos)
                << "the read-only attribute is gone: " << attributes;
        };
        cases.push_back(c);
    }
    // A root directory with no free entry: a new file cannot be made.
    cases.push_back(refusal("full_root_directory", "C:\\WORDROWS.COM 3 IN.BIN B:\\NEW.TXT",
                            {{"IN.BIN", example_input}},
                            "Unable to open output file: B:\\NEW.TXT\r\n"));

    // Standard output redirected into the output file: the rows go through
    // it, then the report, at the place the shell opened it at. DOSBox and
    // DOS 2 keep no system file table to tell it by; there a file of
    // standard output's size may be it, and is refused (README, manual).
    const std::string rows = example_rows + report(2);
    {
        const std::string refused = "Unable to open output file: OUT.TXT\r\n";
        dos_case c{"stdout_is_the_output_where_no_table_tells_it",
                   "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT > OUT.TXT", input_and_earlier, "", 1,
                   {{"IN.BIN", example_input}, {"OUT.TXT", refused}}};
        c.redirects = true;
        c.machines = dosbox | dos_2;
        cases.push_back(c);
        c.name = "stdout_appends_to_the_output_where_no_table_tells_it";
        c.command = "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT >> OUT.TXT";
        c.after = {{"IN.BIN", example_input}, {"OUT.TXT", earlier + refused}};
        cases.push_back(c);
        // Another file of the same size: the tables tell them apart.
        c.name = "stdout_to_another_file_of_the_output_s_size";
        c.command = "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT > LOG.TXT";
        c.before = {{"IN.BIN", example_input}, {"OUT.TXT", ""}};
        c.status = 0;
        c.after = {{"IN.BIN", example_input}, {"OUT.TXT", example_rows}, {"LOG.TXT", report(2)}};
        c.machines = real_kernels;
        cases.push_back(c);
        c.name = "stdout_to_another_file_of_the_output_s_size_where_no_table_tells_it";
        c.status = 1;
        c.after = {{"IN.BIN", example_input}, {"OUT.TXT", ""}, {"LOG.TXT", refused}};
        c.machines = dosbox | dos_2;
        cases.push_back(c);
    }
    {
        dos_case c{"stdout_is_the_output", "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT > OUT.TXT",
                   input_and_earlier, "", 0, {{"IN.BIN", example_input}, {"OUT.TXT", rows}}};
        c.redirects = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        dos_case c{"stdout_appends_to_the_output", "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT >> OUT.TXT",
                   input_and_earlier, "", 0,
                   {{"IN.BIN", example_input}, {"OUT.TXT", earlier + rows}}};
        c.redirects = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        dos_case c{"stdout_is_the_output_by_another_spelling",
                   "C:\\WORDROWS.COM 3 IN.BIN .\\out.txt > C:\\{DIR}\\OUT.TXT", input_and_earlier,
                   "", 0, {{"IN.BIN", example_input}, {"OUT.TXT", rows}}};
        c.redirects = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        // A letter of the code page (82h, e acute in code page 437), which
        // DOS upper-cases by its own table to store the name (FreeDOS and
        // EDR-DOS make it E).
        dos_case c{"stdout_is_the_output_by_a_code_page_letter",
                   "C:\\WORDROWS.COM 3 IN.BIN \x82.TXT > \x82.TXT", {{"IN.BIN", example_input}}, "",
                   0, {{"IN.BIN", example_input}, {"E.TXT", rows}}};
        c.redirects = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        // The common batch line: the report to a log, the rows to their file.
        dos_case c{"stdout_to_another_file", "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT > LOG.TXT",
                   input_and_earlier, "", 0,
                   {{"IN.BIN", example_input}, {"OUT.TXT", example_rows}, {"LOG.TXT", report(2)}}};
        c.redirects = true;
        cases.push_back(c);
    }

    // No free handle for the output: RUN.COM takes every handle but one,
    // then runs the command, whose input takes that one.
    cases.push_back(refusal("no_free_handle", "C:\\RUN.COM /F C:\\WORDROWS.COM 3 IN.BIN NEW.TXT",
                            {{"IN.BIN", example_input}}, "Unable to open output file: NEW.TXT\r\n"));

    // Less memory than the program needs, and a little more: RUN.COM leaves
    // that much free, with guard bytes above it (RUN ends with 3 when the
    // program changed them). DOSBox puts the stack's top at FFFEh whatever
    // the block.
    {
        const int kib = memory_kib();
        cases.push_back(refusal("too_little_memory",
                                "C:\\RUN.COM /M " + std::to_string(kib - 1) +
                                    " C:\\WORDROWS.COM 3 IN.BIN NEW.TXT",
                                {{"IN.BIN", example_input}},
                                "wordrows needs " + std::to_string(kib) + " KiB of free memory.\r\n"));
        dos_case c = conversion("a_block_under_64_kib_keeps_the_stack_in_it", "3", 3, example_input);
        c.command = "C:\\RUN.COM /M " + std::to_string(kib + 4) + " C:\\WORDROWS.COM 3 IN.BIN OUT.TXT";
        cases.push_back(c);
    }

    // What only a real kernel does: critical errors, hidden and system files,
    // Ctrl-C. The write-protected B: is the full one; SUB has room.
    {
        dos_case c = refusal("write_protected_disk_new_output", "C:\\WORDROWS.COM 3 IN.BIN B:\\SUB\\NEW.TXT",
                             {{"IN.BIN", example_input}},
                             "Unable to open output file: B:\\SUB\\NEW.TXT\r\n");
        c.machines = real_kernels | dos_2;
        c.check_elsewhere = [](const dos_disks& disks) {
            EXPECT_EQ(run_tool("mdir -b -i '" + disks.full_directory + "' ::SUB"), "::/SUB/OLD.TXT\n");
        };
        cases.push_back(c);
    }
    {
        dos_case c = refusal("write_protected_disk_existing_output",
                             "C:\\WORDROWS.COM 3 IN.BIN B:\\SUB\\OLD.TXT", {{"IN.BIN", example_input}},
                             "Unable to open output file: B:\\SUB\\OLD.TXT\r\n");
        c.machines = real_kernels | dos_2;
        c.check_elsewhere = [](const dos_disks& disks) {
            EXPECT_EQ(image_file(disks.full_directory, "SUB/OLD.TXT"), earlier);
        };
        cases.push_back(c);
    }
    {
        dos_case c{"bad_sector_in_the_input", "C:\\WORDROWS.COM 3 E:\\BAD.BIN OUT.TXT", {},
                   "Unable to read input file: E:\\BAD.BIN\r\n", 1, {}};
        c.prefixes = {{"OUT.TXT", model_word_rows(bad_input, 3).text}};
        c.machines = real_kernels | dos_2;
        cases.push_back(c);
    }
    {
        // DOS 2 goes on past the sector its handler answered Ignore for: the
        // output is cut back to a true prefix all the same.
        const std::string input = uniform_random_bytes(20000, 53);
        const std::string rows = model_word_rows(input, 8).text;
        dos_case c{"bad_sector_in_the_output", "C:\\WORDROWS.COM 8 IN.BIN F:\\OUT.TXT",
                   {{"IN.BIN", input}}, "Unable to write output file: F:\\OUT.TXT\r\n", 1,
                   {{"IN.BIN", input}}};
        c.check_elsewhere = [rows](const dos_disks& disks) {
            const std::string written = image_file(disks.failing_write, "OUT.TXT");
            EXPECT_LT(written.size(), rows.size());
            EXPECT_TRUE(is_prefix(written, rows));
        };
        c.machines = real_kernels | dos_2;
        cases.push_back(c);
    }
    {
        dos_case c{"hidden_and_system_input", "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT",
                   {{"IN.BIN", example_input}}, report(2), 0,
                   {{"IN.BIN", example_input}, {"OUT.TXT", example_rows}}};
        c.attributes = {{"IN.BIN", "+h +s"}};
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        // BREAK ON: DOS looks for Ctrl-C at every call, not only at the
        // console's. EDR-DOS echoes ^C to standard output, FreeDOS to the screen.
        const std::string input = uniform_random_bytes(3000000, 41);
        dos_case c{"ctrl_c_during_a_long_run", "C:\\WORDROWS.COM 1 IN.BIN OUT.TXT",
                   {{"IN.BIN", input}}, "", 1, {{"IN.BIN", input}}};
        c.prefixes = {{"OUT.TXT", model_word_rows(input, 1).text}};
        c.printed_on = {{edrdos, "^C\r\n"}};
        c.setup = {"BREAK ON", "C:\\MARK.COM ctrl-c"};
        c.cleanup = {"BREAK OFF"};
        c.ctrl_c = true;
        c.machines = real_kernels;
        cases.push_back(c);
    }
    {
        // Ctrl-C already waiting when the program makes its first DOS call
        // (RUN.COM puts it in the keyboard buffer then).
        dos_case c{"ctrl_c_at_the_first_dos_call", "C:\\RUN.COM /C C:\\WORDROWS.COM 3 IN.BIN OUT.TXT",
                   {{"IN.BIN", example_input}}, "", 1, {{"IN.BIN", example_input}}};
        c.printed_on = {{edrdos, "^C\r\n"}};
        c.setup = {"BREAK ON"};
        c.cleanup = {"BREAK OFF"};
        c.machines = real_kernels | dos_2;
        cases.push_back(c);
    }
    // Standard output on the write-protected B:, DOS holding what was
    // written to it until the file is written out: the rows through it
    // fail, and so does the report, with no question at the end either.
    {
        dos_case c{"rows_through_stdout_onto_a_write_protected_disk",
                   "C:\\WORDROWS.COM 3 IN.BIN B:\\SUB\\OLD.TXT >> B:\\SUB\\OLD.TXT",
                   {{"IN.BIN", example_input}}, "", 1, {{"IN.BIN", example_input}}};
        c.redirects = true;
        c.machines = real_kernels | dos_2;
        c.check_elsewhere = [](const dos_disks& disks) {
            EXPECT_EQ(image_file(disks.full_directory, "SUB/OLD.TXT"), earlier);
        };
        cases.push_back(c);
        c.name = "report_onto_a_write_protected_disk";
        c.command = "C:\\WORDROWS.COM 3 IN.BIN OUT.TXT >> B:\\SUB\\OLD.TXT";
        c.status = 0;
        c.after = {{"IN.BIN", example_input}, {"OUT.TXT", example_rows}};
        cases.push_back(c);
    }
    // Devices with nothing behind them (qemu has no serial port here): what
    // each kernel reports of them, and never a question.
    {
        dos_case c{"aux_as_output", "C:\\WORDROWS.COM 3 IN.BIN AUX", {{"IN.BIN", example_input}},
                   report(2), 0, {{"IN.BIN", example_input}}};
        c.machines = real_kernels;
        cases.push_back(c);
        c.name = "com1_as_output";
        c.command = "C:\\WORDROWS.COM 3 IN.BIN COM1";
        cases.push_back(c);
        c.name = "prn_as_output";
        c.command = "C:\\WORDROWS.COM 3 IN.BIN PRN";
        cases.push_back(c);
    }
    {
        dos_case c = refusal("aux_as_input", "C:\\WORDROWS.COM 3 AUX OUT.TXT", {},
                             "Unable to read input file: AUX\r\n");
        c.after = {{"OUT.TXT", ""}};
        c.machines = freedos | dos_2;
        cases.push_back(c);
        c.name = "com1_as_input";
        c.command = "C:\\WORDROWS.COM 3 COM1 OUT.TXT";
        c.printed = "Unable to read input file: COM1\r\n";
        cases.push_back(c);
        c.name = "clock_as_input";
        c.command = "C:\\WORDROWS.COM 3 CLOCK$ OUT.TXT";
        c.printed = "Unable to read input file: CLOCK$\r\n";
        cases.push_back(c);
    }
    {
        // EDR-DOS's AUX and COM1 read as empty when no port is there.
        dos_case c{"aux_as_input_reads_as_empty", "C:\\WORDROWS.COM 3 AUX OUT.TXT", {}, report(0), 0,
                   {{"OUT.TXT", ""}}};
        c.machines = edrdos;
        cases.push_back(c);
        c.name = "com1_as_input_reads_as_empty";
        c.command = "C:\\WORDROWS.COM 3 COM1 OUT.TXT";
        cases.push_back(c);
    }
    return cases;
}

// The case folders are C01, C02, ...: 8.3 names in the order of the table.
std::string folder_of(std::size_t index)
{
    char name[8];
    std::snprintf(name, sizeof name, "C%02zu", index + 1);
    return name;
}

std::string replaced(std::string text, const std::string& mark, const std::string& by)
{
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), by);
    return text;
}

// `text` with the case's folder and the machine's small drive in it.
std::string with_folder(const std::string& text, std::size_t index, unsigned on)
{
    return replaced(replaced(text, "{DIR}", folder_of(index)), "{SMALL}", on == dosbox ? "A:" : "D:");
}

std::string case_batch(const dos_case& c, std::size_t index, unsigned on)
{
    std::string bat = "@ECHO OFF\r\n";
    for (const std::string& line : c.setup)
        bat += line + "\r\n";
    bat += with_folder(c.command, index, on) + (c.redirects ? "" : " > PRINTED.OUT") + "\r\n"
           "IF ERRORLEVEL 2 GOTO OTHER\r\n"
           "IF ERRORLEVEL 1 GOTO ONE\r\n"
           "ECHO 0 > STATUS.OUT\r\n"
           "GOTO END\r\n"
           ":ONE\r\n"
           "ECHO 1 > STATUS.OUT\r\n"
           "GOTO END\r\n"
           ":OTHER\r\n"
           "ECHO 2 > STATUS.OUT\r\n"
           ":END\r\n";
    for (const std::string& line : c.cleanup)
        bat += line + "\r\n";
    return bat;
}

std::vector<std::size_t> cases_on(unsigned on);

const std::vector<dos_case>& cases()
{
    static const std::vector<dos_case> table = all_cases();
    return table;
}

// Drive C: of a session in root/C: wordrows.com at its root and in \TOOLS,
// the harness's tools, the cases' folders, and RUN.BAT, which runs them in
// turn (marking each on a real kernel's debug console).
void lay_out_drive_c(const fs::path& root, const std::string& com, const fs::path& tools,
                     const std::vector<std::size_t>& which, unsigned on)
{
    const fs::path c = root / "C";
    fs::remove_all(root);
    fs::create_directories(c / "TOOLS");
    fs::copy_file(com, c / "WORDROWS.COM");
    fs::copy_file(com, c / "TOOLS" / "WORDROWS.COM");
    for (const char* tool : {"RUN.COM", "MARK.COM"})
        fs::copy_file(tools / tool, c / tool);
    std::string run = "@ECHO OFF\r\n";
    for (std::size_t i : which) {
        const fs::path folder = c / folder_of(i);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : cases()[i].before)
            write_file((folder / name).string(), bytes);
        write_file((folder / "CASE.BAT").string(), case_batch(cases()[i], i, on));
        run += "C:\\MARK.COM case " + folder_of(i) + "\r\nCD \\" + folder_of(i) + "\r\nCALL CASE.BAT\r\n";
    }
    write_file((c / "RUN.BAT").string(), run);
}

// The two small disks, as floppy images: A: (B: on a real kernel's) 160
// KiB, empty, and B:, the same with its 64 root entries taken: LOCKED.TXT
// read-only, SUB with OLD.TXT in it, and empty files.
void make_floppies(const fs::path& root)
{
    const std::string a = (root / small_disk).string();
    const std::string b = (root / full_directory_disk).string();
    run_tool("mformat -C -f 160 -i '" + a + "' ::");
    run_tool("mformat -C -f 160 -i '" + b + "' ::");
    const fs::path locked = root / "LOCKED.TXT";
    write_file(locked.string(), earlier);
    run_tool("mcopy -i '" + b + "' '" + locked.string() + "' ::LOCKED.TXT");
    run_tool("mattrib -i '" + b + "' +r ::LOCKED.TXT");
    run_tool("mmd -i '" + b + "' ::SUB");
    run_tool("mcopy -i '" + b + "' '" + locked.string() + "' ::SUB/OLD.TXT");
    std::string fill = "cd '" + root.string() + "' && touch FILL && for i in $(seq 3 64); do "
                       "mcopy -i '" + b + "' FILL ::F$i.TXT || exit 1; done";
    run_tool(fill);
}

// One DOSBox session: drive C: a folder of the host, A: and B: floppies.
class dosbox_session {
public:
    dosbox_session(const fs::path& root, const std::string& com, const fs::path& tools)
        : root_(root), com_(com), tools_(tools) {}

    void lay_out(const std::vector<std::size_t>& which)
    {
        lay_out_drive_c(root_, com_, tools_, which, dosbox);
        make_floppies(root_);
    }

    // Runs RUN.BAT in a DOSBox with no display or sound; false when DOSBox
    // itself failed or hung.
    bool run(const std::string& dosbox) const
    {
        const fs::path home = root_ / "home";
        fs::create_directories(home);
        const std::string conf =
            "[sdl]\noutput=surface\n"
            "[cpu]\ncore=normal\ncycles=max\n"
            "[mixer]\nnosound=true\n"
            "[speaker]\npcspeaker=false\ntandy=off\n"
            "[sblaster]\nsbtype=none\n"
            "[gus]\ngus=false\n"
            "[midi]\nmpu401=none\n"
            "[autoexec]\n"
            "mount c \"" + (root_ / "C").string() + "\"\n"
            "imgmount a \"" + (root_ / small_disk).string() + "\" -t floppy\n"
            "imgmount b \"" + (root_ / full_directory_disk).string() + "\" -t floppy\n"
            "c:\n"
            "call RUN.BAT\n"
            "exit\n";
        write_file((root_ / "dosbox.conf").string(), conf);
        const std::string command = "cd '" + root_.string() + "' && HOME='" + home.string() +
                                    "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 '" +
                                    dosbox + "' -conf dosbox.conf -noconsole >dosbox.log 2>&1";
        return std::system(command.c_str()) == 0;
    }

    fs::path folder(std::size_t index) const { return root_ / "C" / folder_of(index); }
    dos_disks disks() const
    {
        return {(root_ / small_disk).string(), (root_ / full_directory_disk).string()};
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
    std::string com_;
    fs::path tools_;
};

unsigned machine_of(dos_kernel kernel)
{
    switch (kernel) {
    case dos_kernel::freedos:
        return freedos;
    case dos_kernel::freedos_as_dos_2:
        return dos_2;
    case dos_kernel::edrdos:
        break;
    }
    return edrdos;
}

// One boot of a real kernel: C: a FAT16 disk made of root/C, and after the
// boot its contents copied back to root/after.
class kernel_session {
public:
    kernel_session(const fs::path& root, const std::string& com, const fs::path& tools,
                   const fs::path& kernels, dos_kernel kernel)
        : root_(root), com_(com), tools_(tools), kernels_(kernels), kernel_(kernel),
          on_(machine_of(kernel)) {}

    void lay_out(const std::vector<std::size_t>& which)
    {
        lay_out_drive_c(root_, com_, tools_, which, on_);
        make_floppies(root_);
        disks_ = {root_ / "BOOT.IMG", root_ / full_directory_disk, root_ / "C.IMG",
                  root_ / "D.IMG",    root_ / "E.IMG",             root_ / "F.IMG",
                  root_ / "e-fault.cfg", root_ / "f-fault.cfg"};
        make_boot_floppy(disks_.boot, kernel_, kernels_, tools_ / "QUIT.COM");
        make_hard_disk(disks_.c, 64, 64000, 16, root_ / "C");
        for (std::size_t i : which)
            for (const auto& [name, flags] : cases()[i].attributes)
                run_tool("mattrib -i '" + partition_of(disks_.c) + "' " + flags + " ::" +
                         folder_of(i) + "/" + name);
        // D: the small disk, as large as DOSBox's A:.
        make_hard_disk(disks_.d, 2, 160, 12);
        // E: BAD.BIN, one of whose sectors fails.
        const fs::path e_tree = root_ / "E";
        fs::create_directories(e_tree);
        write_file((e_tree / "BAD.BIN").string(), bad_input);
        make_hard_disk(disks_.e, 2, 512, 12, e_tree);
        const std::string image = read_file(disks_.e.string());
        const std::size_t at = image.find(bad_input.substr(bad_input_fails_at, 512));
        if (at == std::string::npos)
            throw std::runtime_error("BAD.BIN is not on E:");
        fail_sector_at(disks_.e_fault, at);
        // F: empty, but for the clusters a new file takes first, whose
        // sector at byte failing_write_at of the file fails to be written.
        const fs::path f_tree = root_ / "F";
        fs::create_directories(f_tree);
        const std::string fill = uniform_random_bytes(4 * failing_write_at, 51);
        write_file((f_tree / "FILL.BIN").string(), fill);
        make_hard_disk(disks_.f, 2, 512, 12, f_tree);
        const std::string f_image = read_file(disks_.f.string());
        const std::size_t fill_at = f_image.find(fill.substr(0, 4096));
        if (fill_at == std::string::npos)
            throw std::runtime_error("FILL.BIN is not on F:");
        run_tool("mdel -i '" + partition_of(disks_.f) + "' ::FILL.BIN");
        fail_sector_at(disks_.f_fault, fill_at + failing_write_at, true);
    }

    // Boots the kernel, which runs RUN.BAT; false when it did not end by
    // itself in time (a question left on the screen, a hang).
    bool run()
    {
        const bool ended = boot_dos(root_, disks_, 120, 500);
        fs::create_directories(root_ / "after");
        run_tool("mcopy -s -n -Q -i '" + partition_of(disks_.c) + "' '::*' '" +
                 (root_ / "after").string() + "'");
        return ended;
    }

    fs::path folder(std::size_t index) const { return root_ / "after" / folder_of(index); }
    dos_disks disks() const
    {
        return {partition_of(disks_.d), (root_ / full_directory_disk).string(), partition_of(disks_.f)};
    }
    // The last case the kernel started, from its debug console.
    std::string last_case() const
    {
        std::string log;
        try {
            log = read_file((root_ / "debug.log").string());
        } catch (const std::exception&) {
        }
        const std::size_t at = log.rfind("case ");
        return at == std::string::npos ? "none" : log.substr(at + 5, 3);
    }

private:
    fs::path root_;
    std::string com_;
    fs::path tools_, kernels_;
    dos_kernel kernel_;
    unsigned on_;
    qemu_disks disks_;
};

// The files of a folder and of its subfolders (as SUB/NAME), less the
// harness's own.
folder_files files_in(const fs::path& folder)
{
    folder_files files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        bool own = false;
        for (const char* h : harness_files)
            own = own || name == h;
        if (!own && entry.is_regular_file())
            files[name] = read_file(entry.path().string());
    }
    return files;
}

std::vector<std::size_t> cases_on(unsigned on)
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < cases().size(); ++i)
        if ((cases()[i].machines & on) != 0)
            indices.push_back(i);
    return indices;
}

// What a case left in `folder` against what it should have.
void check_case(std::size_t index, unsigned on, const fs::path& folder, const dos_disks& disks)
{
    const dos_case& c = cases()[index];
    SCOPED_TRACE(with_folder(c.command, index, on));
    ASSERT_TRUE(fs::exists(folder / "STATUS.OUT")) << "the batch file recorded no status";
    EXPECT_EQ(read_file((folder / "STATUS.OUT").string()).substr(0, 1), std::to_string(c.status));
    const fs::path printed = folder / "PRINTED.OUT";
    const auto other = c.printed_on.find(on);
    const std::string expected = other != c.printed_on.end() ? other->second : c.printed;
    EXPECT_TRUE(same_bytes(fs::exists(printed) ? read_file(printed.string()) : "",
                           with_folder(expected, index, on)));
    const folder_files after = files_in(folder);
    for (const auto& [name, bytes] : c.after) {
        auto found = after.find(name);
        if (found == after.end())
            ADD_FAILURE() << name << " is missing";
        else
            EXPECT_TRUE(same_bytes(found->second, bytes)) << name;
    }
    for (const auto& [name, whole] : c.prefixes) {
        auto found = after.find(name);
        if (found == after.end()) {
            ADD_FAILURE() << name << " is missing";
        } else {
            EXPECT_TRUE(is_prefix(found->second, whole)) << name;
            EXPECT_LT(found->second.size(), whole.size()) << name << " holds all the rows";
        }
    }
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(c.after.count(name) + c.prefixes.count(name) == 1) << name << " should not be there";
    if (c.check_elsewhere)
        c.check_elsewhere(disks);
}

const char* tools_folder()
{
    return std::getenv("WORDROWS_DOS_TOOLS");
}

// The DOSBox session's results, run once for all its tests.
class dosbox_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* com = std::getenv("WORDROWS_COM");
        const char* dosbox_named = std::getenv("WORDROWS_DOSBOX");
        dosbox_ = dosbox_named != nullptr ? dosbox_named : "dosbox";
        if (com == nullptr || tools_folder() == nullptr ||
            std::system(("command -v '" + dosbox_ + "' >/dev/null").c_str()) != 0)
            return;
        root_ = fs::temp_directory_path() / ("wordrows-dosbox-" + std::to_string(getpid()));
        session_.emplace(root_, com, tools_folder());
        session_->lay_out(cases_on(dosbox));
        if (!session_->run(dosbox_))
            std::printf("DOSBox did not end the session by itself (see %s/dosbox.log); the cases"
                        " it left without a status run again alone\n", root_.c_str());
        ready_ = true;
    }

    void TearDown() override
    {
        if (!root_.empty() && std::getenv("WORDROWS_KEEP_DOS") == nullptr)
            fs::remove_all(root_);
    }

    bool ready() const { return ready_; }

    // The session that holds case `index`'s results; a case that left no
    // status (DOSBox failed or hung on it) runs again, alone.
    const dosbox_session& results(std::size_t index)
    {
        if (fs::exists(session_->folder(index) / "STATUS.OUT"))
            return *session_;
        auto [alone, added] = reruns_.try_emplace(
            index, root_ / ("alone-" + folder_of(index)), std::getenv("WORDROWS_COM"), tools_folder());
        if (added) {
            alone->second.lay_out({index});
            alone->second.run(dosbox_);
        }
        return alone->second;
    }

private:
    std::string dosbox_;
    fs::path root_;
    std::optional<dosbox_session> session_;
    std::map<std::size_t, dosbox_session> reruns_;
    bool ready_ = false;
};

// One real kernel's boot, run once for all its tests.
class kernel_environment : public ::testing::Environment {
public:
    explicit kernel_environment(dos_kernel kernel) : kernel_(kernel) {}

    void SetUp() override
    {
        const char* com = std::getenv("WORDROWS_COM");
        const char* kernels = std::getenv("WORDROWS_DOS_KERNELS");
        if (com == nullptr || kernels == nullptr || tools_folder() == nullptr ||
            std::system("command -v qemu-system-i386 >/dev/null") != 0)
            return;
        root_ = fs::temp_directory_path() /
                ("wordrows-" + std::string(kernel_name(kernel_)) + "-" + std::to_string(getpid()));
        session_.emplace(root_, com, tools_folder(), kernels, kernel_);
        session_->lay_out(cases_on(machine_bit()));
        const auto start = std::chrono::steady_clock::now();
        ended_ = session_->run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s: the boot took %.1f s%s\n", kernel_name(kernel_), took.count(),
                    ended_ ? "" : ", and did not end by itself");
        ready_ = true;
    }

    void TearDown() override
    {
        if (!root_.empty() && std::getenv("WORDROWS_KEEP_DOS") == nullptr)
            fs::remove_all(root_);
    }

    bool ready() const { return ready_; }
    bool ended() const { return ended_; }
    unsigned machine_bit() const { return machine_of(kernel_); }
    const kernel_session& session() const { return *session_; }

private:
    dos_kernel kernel_;
    fs::path root_;
    std::optional<kernel_session> session_;
    bool ready_ = false;
    bool ended_ = false;
};

dosbox_environment* dosbox_results = static_cast<dosbox_environment*>(
    ::testing::AddGlobalTestEnvironment(new dosbox_environment));
kernel_environment* freedos_results = static_cast<kernel_environment*>(
    ::testing::AddGlobalTestEnvironment(new kernel_environment(dos_kernel::freedos)));
kernel_environment* edrdos_results = static_cast<kernel_environment*>(
    ::testing::AddGlobalTestEnvironment(new kernel_environment(dos_kernel::edrdos)));
kernel_environment* dos_2_results = static_cast<kernel_environment*>(
    ::testing::AddGlobalTestEnvironment(new kernel_environment(dos_kernel::freedos_as_dos_2)));

class in_dosbox : public ::testing::TestWithParam<std::size_t> {};
class on_freedos : public ::testing::TestWithParam<std::size_t> {};
class on_edrdos : public ::testing::TestWithParam<std::size_t> {};
class on_freedos_as_dos_2 : public ::testing::TestWithParam<std::size_t> {};

TEST_P(in_dosbox, prints_exits_and_leaves_the_files_as_expected)
{
    if (!dosbox_results->ready())
        GTEST_SKIP() << "needs WORDROWS_COM, WORDROWS_DOS_TOOLS and dosbox";
    const dosbox_session& session = dosbox_results->results(GetParam());
    check_case(GetParam(), dosbox, session.folder(GetParam()), session.disks());
}

void check_on_kernel(const kernel_environment& results, std::size_t index)
{
    if (!results.ready())
        GTEST_SKIP() << "needs WORDROWS_COM, WORDROWS_DOS_TOOLS, WORDROWS_DOS_KERNELS and qemu-system-i386";
    const kernel_session& session = results.session();
    if (!results.ended())
        std::printf("the boot ran out of time in case %s\n", session.last_case().c_str());
    check_case(index, results.machine_bit(), session.folder(index), session.disks());
}

TEST_P(on_freedos, prints_exits_and_leaves_the_files_as_expected)
{
    check_on_kernel(*freedos_results, GetParam());
}

TEST_P(on_edrdos, prints_exits_and_leaves_the_files_as_expected)
{
    check_on_kernel(*edrdos_results, GetParam());
}

TEST_P(on_freedos_as_dos_2, prints_exits_and_leaves_the_files_as_expected)
{
    check_on_kernel(*dos_2_results, GetParam());
}

std::string case_name(const ::testing::TestParamInfo<std::size_t>& info)
{
    return cases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(cases, in_dosbox, ::testing::ValuesIn(cases_on(dosbox)), case_name);
INSTANTIATE_TEST_SUITE_P(cases, on_freedos, ::testing::ValuesIn(cases_on(freedos)), case_name);
INSTANTIATE_TEST_SUITE_P(cases, on_edrdos, ::testing::ValuesIn(cases_on(edrdos)), case_name);
INSTANTIATE_TEST_SUITE_P(cases, on_freedos_as_dos_2, ::testing::ValuesIn(cases_on(dos_2)),
                         case_name);

}  // namespace
