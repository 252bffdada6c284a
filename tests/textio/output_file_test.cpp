// Replacing a file leaves exactly the new bytes, whatever was there before,
// also when the writing stops early.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run_helpers.hpp"
#include "state/failure.hpp"
#include "textio/output_file.hpp"

namespace {

using ionmbe::failure;
using ionmbe::output_file;
using ionmbe::testing::scratch_dir;

// The pieces are views and must outlive the case; here they point at string literals.
struct replace_case {
    const char* earlier;  // nullptr: no file yet
    std::vector<std::string_view> pieces;
    const char* expected;
};

// The earlier content is absent, longer, shorter or as long as the new one. The last row writes no
// pieces over 5000 bytes and expects an empty file, so the old bytes have to go even when nothing
// is written.
TEST(OutputFile, ReplaceLeavesExactlyTheNewBytes) {
    const std::string longer(5000, 'x');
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
        // The earlier file has to be there before output_file is constructed.
        if (c.earlier) dir.write("f.gjf", c.earlier);
        output_file out(path, output_file::mode::replace);
        // All pieces go in one call and must land back to back, in order: "ab" and "c\n" give
        // "abc\n".
        out.write(std::span<const std::string_view>(c.pieces));
        out.close();
        EXPECT_EQ(dir.read("f.gjf"), c.expected) << (c.earlier ? c.earlier : "(no file)");
    }
}

// The object goes out of scope without close(). The 13 bytes written must be in the file by then,
// with none of the 5000 earlier ones after them.
TEST(OutputFile, ReplaceLeftUnclosedHoldsWhatWasWritten) {
    scratch_dir dir;
    dir.write("f.gjf", std::string(5000, 'x'));
    {
        output_file out((dir / "f.gjf").string(), output_file::mode::replace);
        out.write(std::string_view("first record\n"));
    }  // as when a later write of the same job fails
    EXPECT_EQ(dir.read("f.gjf"), "first record\n");
}

TEST(OutputFile, AppendKeepsTheEarlierContent) {
    scratch_dir dir;
    dir.write("out.data", "earlier\n");
    output_file out((dir / "out.data").string(), output_file::mode::append);
    out.write(std::string_view("later\n"));
    out.close();
    EXPECT_EQ(dir.read("out.data"), "earlier\nlater\n");
}

// start() is the size the file had when it was opened, here the 8 bytes of "earlier\n", and 0 for
// a file that is new. It is asked after close(), so it must not depend on the file still being
// open.
TEST(OutputFile, AppendStartsWhereTheFileEnded) {
    scratch_dir dir;
    dir.write("out.data", "earlier\n");
    output_file out((dir / "out.data").string(), output_file::mode::append);
    out.write(std::string_view("later\n"));
    out.close();
    EXPECT_EQ(out.start(), 8);
    output_file fresh((dir / "new.data").string(), output_file::mode::append);
    fresh.close();
    EXPECT_EQ(fresh.start(), 0);
}

// Published: the name holds the earlier bytes until close, then the new ones,
// in a file of its own; nothing else is left beside it.
TEST(OutputFile, PublishReplacesTheFileWholeAtClose) {
    // The link's target lives in a second directory, so that the count at the end sees only what
    // publishing leaves in the first.
    scratch_dir dir, elsewhere;
    elsewhere.write("target", "elsewhere\n");
    std::filesystem::create_symlink(elsewhere / "target", dir / "f.dat");
    {
        output_file out((dir / "f.dat").string(), output_file::mode::publish);
        out.write(std::string_view("new\n"));
        // Reading follows the symbolic link, so before close the name still shows the target's
        // bytes.
        EXPECT_EQ(dir.read("f.dat"), "elsewhere\n");  // not yet in place
        out.close();
    }
    EXPECT_EQ(dir.read("f.dat"), "new\n");
    // Close replaces the link itself rather than writing through it, which is why the target keeps
    // its content.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "f.dat"));
    EXPECT_EQ(elsewhere.read("target"), "elsewhere\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Two ways to end without publishing: the object is dropped before close(), and a write fails. In
// both the name keeps its earlier bytes.
TEST(OutputFile, PublishThatFailsOrIsNotClosedLeavesTheEarlierFile) {
    scratch_dir dir;
    const std::string path = (dir / "f.dat").string();
    dir.write("f.dat", "earlier\n");
    {
        output_file out(path, output_file::mode::publish);
        out.write(std::string_view("dropped\n"));
    }
    EXPECT_EQ(dir.read("f.dat"), "earlier\n");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The size limit holds for the whole test process. Unless SIGXFSZ is ignored, passing the
    // limit would kill the test program instead of making the write fail.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The text below has 21 bytes, so it cannot fit in 4. Only the soft limit is lowered, which
    // allows it to be raised again afterwards.
    small.rlim_cur = 4;  // a full disk
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string msg;
    try {
        output_file out(path, output_file::mode::publish);
        out.write(std::string_view("longer than the disk\n"));
        out.close();
    } catch (const failure& e) {
        msg = e.what();
    }
    // Limit and handler are put back before the checks, as a failed check may itself have to
    // write. The exception is caught above so that this point is reached.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    // The message names the file asked for, and msg stays empty, failing this check, if nothing
    // was thrown.
    EXPECT_EQ(msg, path + ": cannot write: File too large");
    EXPECT_EQ(dir.read("f.dat"), "earlier\n");
    // A count of one shows that the failed attempt left no second file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// In place: neither a symbolic link nor a file of several names is opened.
TEST(OutputFile, InPlaceRefusesLinks) {
    // Both modes that write in place are tried, each in a fresh directory. The hard link gives the
    // target a second name, so "hard" is a regular file that is refused for its link count.
    for (auto how : {output_file::mode::replace, output_file::mode::append}) {
        scratch_dir dir;
        dir.write("target", "elsewhere\n");
        std::filesystem::create_symlink(dir / "target", dir / "symbolic");
        std::filesystem::create_hard_link(dir / "target", dir / "hard");
        for (const char* name : {"symbolic", "hard"}) {
            std::string msg;
            try {
                output_file out((dir / name).string(), how);
            } catch (const failure& e) {
                msg = e.what();
            }
            // Position 0 means the message begins with the path. If the constructor does not
            // throw, msg is empty and find gives npos.
            EXPECT_EQ(msg.find((dir / name).string() + ": expected a file of its own to write, found "), 0u) << msg;
        }
        // The target's content shows that the refusal came before any truncation.
        EXPECT_EQ(dir.read("target"), "elsewhere\n");
    }
}

}  // namespace
