// wordrows.com in DOSBox, as a DOS user and a batch file meet it: each case
// is a folder on drive C: with its files and a batch file that runs the
// command, keeps what it printed, and records the status it saw through an
// IF ERRORLEVEL ladder. All cases run in one DOSBox session (a session
// costs most of a second); a case that left no status behind is run again
// alone. Then every case's printed line, status and files are compared byte
// for byte with what the row model and the refusal table say.
//
// WORDROWS_COM names wordrows.com, WORDROWS_DOSBOX the dosbox to run
// (default: dosbox on the PATH). Without either the tests are skipped.
// WORDROWS_KEEP_DOS=1 keeps the session's folders in the temporary
// directory for a look afterwards.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "row_model.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The files of a case's folder, by their DOS (upper-case) names.
using folder_files = std::map<std::string, std::string>;

// Files the harness itself makes in a case's folder.
const char* const harness_files[] = {"CASE.BAT", "PRINTED.OUT", "STATUS.OUT"};

// In a command and in what it prints, {DIR} stands for the case's folder.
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
    std::function<void(const fs::path& root)> check_elsewhere = {};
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

// Drive A: is a 160 KiB floppy image, almost all of it free; B: one whose
// root directory is full.
const char small_disk[] = "SMALL.IMG";
const char full_directory_disk[] = "FULLDIR.IMG";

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

std::string image_file(const fs::path& image, const std::string& name)
{
    return run_tool("mtype -i '" + image.string() + "' ::" + name);
}

std::vector<dos_case> all_cases()
{
    std::vector<dos_case> cases;
    const std::string bytes_4001 = uniform_random_bytes(4001, 7);
    const std::string bytes_13_10_26("\x0D\x0A\x1A\x00\x0A\x0D\x1A\x1A", 8);

    // Conversions: the worked example, edge inputs, long rows, a wrapped
    // row count, an existing longer output, the bytes DOS text files treat
    // as special, and the column count as the scan reads it.
    cases.push_back(conversion("worked_example", "3", 3, example_input));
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
    cases.push_back(same_file("same_file_other_case", "datafile.bin"));
    cases.push_back(same_file("same_file_dot_backslash", ".\\DATAFILE.BIN"));
    cases.push_back(same_file("same_file_drive_prefix", "C:DATAFILE.BIN"));
    cases.push_back(same_file("same_file_full_path", "C:\\{DIR}\\DATAFILE.BIN"));
    {
        dos_case c = same_file("same_file_through_dotdot", "SUB\\..\\DATAFILE.BIN");
        c.setup = {"MD SUB"};
        cases.push_back(c);
    }
    cases.push_back(same_file("same_file_long_name_cut_to_8_3", "DATAFILEXYZ.BINARY"));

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
        dos_case c{"full_disk", "C:\\WORDROWS.COM 8 IN.BIN A:\\OUT.TXT", {{"IN.BIN", input}},
                   "Unable to write output file: A:\\OUT.TXT\r\n", 1, {{"IN.BIN", input}}};
        c.check_elsewhere = [rows](const fs::path& root) {
            const std::string written = image_file(root / small_disk, "OUT.TXT");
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
        c.check_elsewhere = [](const fs::path& root) {
            const fs::path image = root / full_directory_disk;
            EXPECT_EQ(image_file(image, "LOCKED.TXT"), earlier);
            // mattrib shows the attribute letters, then the name.
            const std::string attributes = run_tool("mattrib -i '" + image.string() + "' ::LOCKED.TXT");
            EXPECT_NE(attributes.substr(0, attributes.find("::")).find('R'), std::string::npos)
                << "the read-only attribute is gone: " << attributes;
        };
        cases.push_back(c);
    }
    // A root directory with no free entry: a new file cannot be made.
    cases.push_back(refusal("full_root_directory", "C:\\WORDROWS.COM 3 IN.BIN B:\\NEW.TXT",
                            {{"IN.BIN", example_input}},
                            "Unable to open output file: B:\\NEW.TXT\r\n"));
    return cases;
}

// The case folders are C01, C02, ...: 8.3 names in the order of the table.
std::string folder_of(std::size_t index)
{
    char name[8];
    std::snprintf(name, sizeof name, "C%02zu", index + 1);
    return name;
}

std::string with_folder(std::string text, std::size_t index)
{
    const std::string mark = "{DIR}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), folder_of(index));
    return text;
}

std::string case_batch(const dos_case& c, std::size_t index)
{
    std::string bat = "@ECHO OFF\r\n";
    for (const std::string& line : c.setup)
        bat += line + "\r\n";
    bat += with_folder(c.command, index) + " > PRINTED.OUT\r\n"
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

// The drive C: of a session: wordrows.com at its root and in \TOOLS, the
// cases' folders, the disk images beside it.
class dos_session {
public:
    dos_session(const fs::path& root, const std::string& com) : root_(root), com_(com) {}

    void lay_out(const std::vector<dos_case>& cases, const std::vector<std::size_t>& which)
    {
        fs::remove_all(root_);
        fs::create_directories(root_ / "C" / "TOOLS");
        fs::copy_file(com_, root_ / "C" / "WORDROWS.COM");
        fs::copy_file(com_, root_ / "C" / "TOOLS" / "WORDROWS.COM");
        make_disks();
        std::string run = "@ECHO OFF\r\n";
        for (std::size_t i : which) {
            const fs::path folder = root_ / "C" / folder_of(i);
            fs::create_directories(folder);
            for (const auto& [name, bytes] : cases[i].before)
                write_file((folder / name).string(), bytes);
            write_file((folder / "CASE.BAT").string(), case_batch(cases[i], i));
            run += "CD \\" + folder_of(i) + "\r\nCALL CASE.BAT\r\n";
        }
        write_file((root_ / "C" / "RUN.BAT").string(), run);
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
    const fs::path& root() const { return root_; }

private:
    // A: a 160 KiB floppy, empty. B: the same with its 64 root entries
    // taken (LOCKED.TXT read-only among them).
    void make_disks() const
    {
        const std::string a = (root_ / small_disk).string();
        const std::string b = (root_ / full_directory_disk).string();
        run_tool("mformat -C -f 160 -i '" + a + "' ::");
        run_tool("mformat -C -f 160 -i '" + b + "' ::");
        const fs::path locked = root_ / "LOCKED.TXT";
        write_file(locked.string(), earlier);
        run_tool("mcopy -i '" + b + "' '" + locked.string() + "' ::LOCKED.TXT");
        run_tool("mattrib -i '" + b + "' +r ::LOCKED.TXT");
        std::string fill = "cd '" + root_.string() + "' && touch FILL && for i in $(seq 2 64); do "
                           "mcopy -i '" + b + "' FILL ::F$i.TXT || exit 1; done";
        run_tool(fill);
    }

    fs::path root_;
    std::string com_;
};

// The files of a folder, less the harness's own.
folder_files files_in(const fs::path& folder)
{
    folder_files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        bool own = false;
        for (const char* h : harness_files)
            own = own || name == h;
        if (!own && entry.is_regular_file())
            files[name] = read_file(entry.path().string());
    }
    return files;
}

const std::vector<dos_case>& cases()
{
    static const std::vector<dos_case> table = all_cases();
    return table;
}

// The session's results, run once for all the tests.
class dos_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* com = std::getenv("WORDROWS_COM");
        const char* dosbox = std::getenv("WORDROWS_DOSBOX");
        dosbox_ = dosbox != nullptr ? dosbox : "dosbox";
        if (com == nullptr || std::system(("command -v '" + dosbox_ + "' >/dev/null").c_str()) != 0)
            return;
        root_ = fs::temp_directory_path() / ("wordrows-dos-" + std::to_string(getpid()));
        session_.emplace(root_, com);
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < cases().size(); ++i)
            all.push_back(i);
        session_->lay_out(cases(), all);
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

    // The folder with case `index`'s results; a case that left no status
    // (DOSBox failed or hung on it) runs again, alone.
    fs::path results(std::size_t index)
    {
        if (!fs::exists(session_->folder(index) / "STATUS.OUT")) {
            dos_session alone(root_ / ("alone-" + folder_of(index)), std::getenv("WORDROWS_COM"));
            alone.lay_out(cases(), {index});
            alone.run(dosbox_);
            rerun_roots_[index] = alone.root();
            return alone.folder(index);
        }
        return session_->folder(index);
    }

    fs::path disks_of(std::size_t index) const
    {
        auto rerun = rerun_roots_.find(index);
        return rerun != rerun_roots_.end() ? rerun->second : root_;
    }

private:
    std::string dosbox_;
    fs::path root_;
    std::optional<dos_session> session_;
    std::map<std::size_t, fs::path> rerun_roots_;
    bool ready_ = false;
};

dos_environment* environment = static_cast<dos_environment*>(
    ::testing::AddGlobalTestEnvironment(new dos_environment));

class in_dosbox : public ::testing::TestWithParam<std::size_t> {};

TEST_P(in_dosbox, prints_exits_and_leaves_the_files_as_expected)
{
    if (!environment->ready())
        GTEST_SKIP() << "needs WORDROWS_COM and dosbox";
    const dos_case& c = cases()[GetParam()];
    SCOPED_TRACE(with_folder(c.command, GetParam()));
    const fs::path folder = environment->results(GetParam());
    ASSERT_TRUE(fs::exists(folder / "STATUS.OUT")) << "the batch file recorded no status";
    EXPECT_EQ(read_file((folder / "STATUS.OUT").string()).substr(0, 1), std::to_string(c.status));
    EXPECT_TRUE(same_bytes(read_file((folder / "PRINTED.OUT").string()),
                           with_folder(c.printed, GetParam())));
    const folder_files after = files_in(folder);
    for (const auto& [name, bytes] : c.after) {
        auto found = after.find(name);
        if (found == after.end())
            ADD_FAILURE() << name << " is missing";
        else
            EXPECT_TRUE(same_bytes(found->second, bytes)) << name;
    }
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(c.after.count(name) == 1) << name << " should not be there";
    if (c.check_elsewhere)
        c.check_elsewhere(environment->disks_of(GetParam()));
}

std::vector<std::size_t> case_indices()
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < cases().size(); ++i)
        indices.push_back(i);
    return indices;
}

INSTANTIATE_TEST_SUITE_P(cases, in_dosbox, ::testing::ValuesIn(case_indices()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return cases()[info.param].name;
                         });

}  // namespace
