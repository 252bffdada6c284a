// Faults found by fuzzing the reading layer, kept as regression tests.
#include <gtest/gtest.h>

#include <string>

#include "run_helpers.hpp"
#include "state/failure.hpp"
#include "textio/layout.hpp"
#include "textio/read.hpp"

using namespace ionmbe;
using ionmbe::testing::scratch_dir;

// A last line without a line feed is read from where the reader moved it
// when it refilled its buffer, also when it is longer than all the lines
// before it (the moved bytes then overlap its old place).
TEST(ReadingFaults, LastLineWithoutLineFeedAfterOtherLines) {
    struct {
        std::string content;
        std::vector<std::string> records;
    } rows[] = {
        {"a\n" + std::string(50, 'p') + "1X", {"a", std::string(50, 'p') + "1X"}},
        {"1ast,.X\n" + std::string(47, 'p') + "1X)\v", {"1ast,.X", std::string(47, 'p') + "1X)\v"}},
        {"x\r\ny\r\n" + std::string(30, 'q') + "\r", {"x", "y", std::string(30, 'q')}},
        {"one\ntwo", {"one", "two"}},
    };
    for (auto& r : rows) {
        scratch_dir dir;
        dir.write("f", r.content);
        record_reader in((dir / "f").string());
        std::string_view rec;
        for (const std::string& expected : r.records) {
            ASSERT_EQ(in.next(rec), record_reader::status::ok);
            EXPECT_EQ(rec, expected);
        }
        EXPECT_EQ(in.next(rec), record_reader::status::end);
    }
}

// A text descriptor without a width given a number target is a diagnostic,
// not an exception of the standard library.
TEST(ReadingFaults, WidthlessTextDescriptorForANumber) {
    std::int32_t n = 0;
    double x = 0;
    for (const char* form : {"(A)", "(A0)"}) {
        EXPECT_THROW(read_internal("12", layout::parse(form), {&n}, source{"t", 1}), failure) << form;
        EXPECT_THROW(read_internal("12", layout::parse(form), {&x}, source{"t", 1}), failure) << form;
    }
}
