// Checked tables: bounds, initial values and the subscript diagnostic.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "state/failure.hpp"
#include "state/variables.hpp"

using namespace ionmbe;

// Exercises the tables of a freshly made `variables`: what they hold before any write, how entries
// are written and read back, and what a subscript out of range reports. Calling a table reads an
// entry, while at() and set() write one. Subscripts start at 1, and `charge` and `coord` need
// allocate() before they have any valid entry.
TEST(Tables, InitialStateAndBounds) {
    auto v = std::make_unique<variables>();
    EXPECT_EQ(v->resname(9999).view(), std::string_view("\0\0\0", 3));
    EXPECT_EQ(v->resnum(1), 0);
    EXPECT_FALSE(v->conn(500, 500));
    EXPECT_FALSE(v->conn3(200, 200, 200));
    EXPECT_EQ(v->energy3(3, 4, 5), 0.0);
    EXPECT_EQ(v->charge.bound(), 0);
    v->charge.allocate(4);
    v->coord.allocate(4);
    EXPECT_EQ(v->coord(4, 3), 0.0);
    v->conn3.set(1, 2, 3, true);
    EXPECT_TRUE(v->conn3(1, 2, 3));
    EXPECT_FALSE(v->conn3(1, 3, 2));
    v->conn3.set(1, 2, 3, false);
    EXPECT_FALSE(v->conn3(1, 2, 3));
}

// Four subscripts up to 200 each make 1.6e9 keys: the far corners stay apart.
TEST(Tables, TheSparseFourBodyTableKeepsEveryEntryApart) {
    // An entry never written reads as 0.0. The last read reverses the subscripts of a written
    // entry and must still give 0.0, since their order is part of the key.
    auto v = std::make_unique<variables>();
    EXPECT_EQ(v->energy4(197, 198, 199, 200), 0.0);
    v->energy4.at(197, 198, 199, 200) = -1.5;
    v->energy4.at(200, 200, 200, 200) = -2.5;
    v->energy4.at(1, 1, 1, 1) = -3.5;
    EXPECT_EQ(v->energy4(197, 198, 199, 200), -1.5);
    EXPECT_EQ(v->energy4(200, 200, 200, 200), -2.5);
    EXPECT_EQ(v->energy4(1, 1, 1, 1), -3.5);
    EXPECT_EQ(v->energy4(200, 199, 198, 197), 0.0);
    // No write to energy4 may mark anything in conn4.
    EXPECT_TRUE(v->conn4.empty());
    EXPECT_EQ(v->max_body, 3);
}

TEST(Tables, BadSubscriptsNameTableSubscriptValueAndBound) {
    auto v = std::make_unique<variables>();
    // Each access is wrapped in a function so that it runs inside the try block below, not while
    // the table of rows is built.
    struct {
        std::function<void()> access;
        const char* expected;
    } rows[] = {
        {[&] { v->resnum(10000); }, "table resnum: subscript 1 is 10000, outside 1 to 9999"},
        {[&] { v->resname(0); }, "table resname: subscript 1 is 0, outside 1 to 9999"},
        {[&] { v->conn(1, 501); }, "table conn: subscript 2 is 501, outside 1 to 500"},
        {[&] { v->conn3.set(1, 2, 201, true); }, "table conn3: subscript 3 is 201, outside 1 to 200"},
        {[&] { v->energy3.at(201, 2, 3); }, "table energy3: subscript 1 is 201, outside 1 to 200"},
        {[&] { v->energy4.at(1, 2, 3, 201); }, "table energy4: subscript 4 is 201, outside 1 to 200"},
        {[&] { v->charge(1); }, "table charge: subscript 1 is 1, outside 1 to 0"},
        {[&] {
             // Two atoms make the first subscript, 2, valid, so the message must name the second
             // one.
             v->coord.allocate(2);
             v->coord(2, 4);
         },
         "table coord: subscript 2 is 4, outside 1 to 3"},
    };
    for (auto& r : rows) {
        try {
            r.access();
            // Reached only when the access did not throw. It records a failure without leaving the
            // loop, so the remaining rows are still checked.
            ADD_FAILURE() << "no failure for " << r.expected;
        } catch (const failure& e) {
            EXPECT_STREQ(e.what(), r.expected);
        }
    }
}
