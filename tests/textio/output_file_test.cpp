// Replacing a file leaves exactly the new bytes, whatever was there before,
// also when the writing stops early.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run_helpers.hpp"
#include "textio/output_file.hpp"

namespace {

using ionmbe::output_file;
using ionmbe::testing::scratch_dir;

// One replacement: the content before, the pieces written in one call, and the whole file expected
// after.
struct replace_case {
    const char* earlier;  // nullptr: no file yet
    std::vector<std::string_view> pieces;
    const char* expected;
};

TEST(OutputFile, ReplaceLeavesExactlyTheNewBytes) {
    const std::string longer(5000, 'x');
    // The second row shrinks a file, so an old tail would show if the file were not cut. Its
    // pieces "ab" and "c\n" must join with nothing between them. The last row writes no pieces and
    // must still empty a file of 5000 bytes.
    const std::vector<replace_case> cases = {
        {nullptr, {"abc\n"}, "abc\n"},
        {"old content, longer than the new\n", {"ab", "c\n"}, "abc\n"},
        {"ab\n", {"abc\n", "def\n"}, "abc\ndef\n"},
        {"same\n", {"SAME\n"}, "SAME\n"},
        {longer.c_str(), {}, ""},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const std::string path = (dir / "f.gjf").string();
        if (c.earlier) dir.write("f.gjf", c.earlier);
        output_file out(path, output_file::mode::replace);
        out.write(std::span<const std::string_view>(c.pieces));
        // Closing comes first, so the check sees the finished file.
        out.close();
        EXPECT_EQ(dir.read("f.gjf"), c.expected) << (c.earlier ? c.earlier : "(no file)");
    }
}

TEST(OutputFile, ReplaceLeftUnclosedHoldsWhatWasWritten) {
    scratch_dir dir;
    dir.write("f.gjf", std::string(5000, 'x'));
    {
        output_file out((dir / "f.gjf").string(), output_file::mode::replace);
        // There is no close here: leaving the block destroys the object, and the 13 bytes written
        // must remain without the rest of the earlier 5000.
        out.write(std::string_view("first record\n"));
    }  // as when a later write of the same job fails
    EXPECT_EQ(dir.read("f.gjf"), "first record\n");
}

TEST(OutputFile, AppendKeepsTheEarlierContent) {
    scratch_dir dir;
    dir.write("out.data", "earlier\n");
    // Append mode must add after the old bytes, where replace would drop them.
    output_file out((dir / "out.data").string(), output_file::mode::append);
    out.write(std::string_view("later\n"));
    out.close();
    EXPECT_EQ(dir.read("out.data"), "earlier\nlater\n");
}

}  // namespace
