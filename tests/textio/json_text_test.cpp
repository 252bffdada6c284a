// JSON text: the layout of its containers, strings escaped as JSON wants
// them (and read back by nlohmann-json as they were), numbers that read back
// as the same double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "state/failure.hpp"
#include "textio/json_text.hpp"

using namespace ionmbe;

// The argument true puts each element on a line of its own, indented two blanks per open level; a
// container begun without it stays on one line with no blanks. An empty container closes at once
// in either form, as [] or {}.
TEST(JsonText, ContainersOnePerLineOrWithoutBlanks) {
    json_text j;
    j.begin_object(true).key("a").value(1).key("list").begin_array(true);
    j.begin_object().key("x").value(true).key("y").value(nullptr).end_object();
    j.begin_array().value(1).value(2).end_array().end_array();
    j.key("empty").begin_array(true).end_array().key("none").begin_object().end_object().end_object();
    EXPECT_EQ(j.text(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"list\": [\n"
              "    {\"x\":true,\"y\":null},\n"
              "    [1,2]\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {}\n"
              "}");
}

TEST(JsonText, StringsAreEscapedInAscii) {
    struct {
        std::string in, text, read_back;
    } rows[] = {
        {"K+", "\"K+\"", "K+"},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        {"a\\b", "\"a\\\\b\"", "a\\b"},
        {"tab\there\n", "\"tab\\there\\n\"", "tab\there\n"},
        {std::string("nul\0", 4), "\"nul\\u0000\"", std::string("nul\0", 4)},
        {"\xc3\xa9t\xc3\xa9", "\"\\u00e9t\\u00e9\"", "\xc3\xa9t\xc3\xa9"},
        {"bad \xff byte", "\"bad \\ufffd byte\"", "bad \xef\xbf\xbd byte"},  // not UTF-8: U+FFFD
        {"", "\"\"", ""},
    };
    for (const auto& r : rows) {
        json_text j;
        j.value(r.in);
        EXPECT_EQ(j.text(), r.text) << r.in;
        EXPECT_EQ(nlohmann::json::parse(j.text()).get<std::string>(), r.read_back) << r.in;
    }
}

// A double keeps a mark of its type, so 6.0 is not shortened to 6. The sign of -0.0 is checked by
// the text alone, because -0.0 == 0.0 holds for the value read back.
TEST(JsonText, NumbersReadBackAsTheSameDouble) {
    struct {
        double x;
        const char* text;
    } rows[] = {
        {6.0, "6.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {123456.7, "123456.7"},
        {1e20, "1e+20"},
        {1.0000000232788586, "1.0000000232788586"},
        {-1e-7, "-1e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& r : rows) {
        json_text j;
        j.value(r.x);
        EXPECT_EQ(j.text(), r.text);
        // JSON has no number for NaN or infinity; they are written as null, which cannot be read
        // back as a double.
        if (std::isfinite(r.x)) {
            EXPECT_EQ(nlohmann::json::parse(j.text()).get<double>(), r.x) << r.text;
        }
    }
    json_text j;
    j.begin_array().value(std::int32_t{-7}).value(std::size_t{9999}).value(false).end_array();
    EXPECT_EQ(j.text(), "[-7,9999,false]");
}

// In order: a value in an object before its key, a key inside an array, an array closed as an
// object, and an object closed while a key still waits for its value.
TEST(JsonText, AValueWithoutItsKeyOrAStrayCloseIsAnError) {
    EXPECT_THROW(json_text().begin_object().value(1), failure);
    EXPECT_THROW(json_text().begin_array().key("a"), failure);
    EXPECT_THROW(json_text().begin_array().end_object(), failure);
    EXPECT_THROW(json_text().begin_object().key("a").end_object(), failure);
}
