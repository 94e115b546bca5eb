// The comparison of two canonical DOS names: what DOS ignores when it looks
// a name up makes two names the same file; any other difference does not.

#include <gtest/gtest.h>

#include "dos_names.hpp"

namespace {

TEST(dos_names, the_same_file_under_what_dos_ignores)
{
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"C:\\DATA\\IN.BIN", "C:\\DATA\\IN.BIN"},
        {"C:\\DATA\\IN.BIN", "c:\\data\\in.bin"},
        {"C:\\DATA\\IN.BIN", "C:/DATA/IN.BIN"},
        // Past 8 characters of a name and 3 of an extension.
        {"C:\\DATAFILE.BIN", "C:\\DATAFILEXYZ.BINARY"},
        {"C:\\LONGDIRECTORY\\A", "C:\\LONGDIRE\\A"},
        {"C:\\A.TXTX", "C:\\A.TXT"},
        {"C:\\", "C:\\"},
    };
    for (const auto& c : same) {
        EXPECT_TRUE(same_dos_name(c.a, c.b)) << c.a << " and " << c.b;
        EXPECT_TRUE(same_dos_name(c.b, c.a)) << c.b << " and " << c.a;
    }
}

TEST(dos_names, different_files)
{
    const struct {
        const char* a;
        const char* b;
    } different[] = {
        {"C:\\DATA\\IN.BIN", "D:\\DATA\\IN.BIN"},
        {"C:\\DATA\\IN.BIN", "C:\\DATA\\IN.BI"},
        {"C:\\DATA\\IN.BIN", "C:\\DATA\\IN"},
        {"C:\\DATA\\IN.BIN", "C:\\DATA\\IN.BIN\\X"},
        {"C:\\DATAFIL.BIN", "C:\\DATAFILE.BIN"},
        {"C:\\A\\B", "C:\\AB"},
        {"C:\\DATA.BIN", "C:\\DATABIN"},
        // Only ASCII letters fold: an accented letter is not its capital.
        {"C:\\\x82T\xE9", "C:\\\x90T\xC9"},
        {"C:\\IN.BIN", ""},
    };
    for (const auto& c : different) {
        EXPECT_FALSE(same_dos_name(c.a, c.b)) << c.a << " and " << c.b;
        EXPECT_FALSE(same_dos_name(c.b, c.a)) << c.b << " and " << c.a;
    }
}

}  // namespace
