#pragma once
// Layout notation: a parenthesised list of edit descriptors such as
// (A3,I4,1X,A16,F16.8) or (5E16.8). Repeat counts are expanded when parsed.
#include <string_view>
#include <vector>

namespace ionmbe {

struct descriptor {
    enum kind_t : char { X = 'X', A = 'A', I = 'I', F = 'F', E = 'E' } kind;
    int width = 0;     // columns; 0 for A without a width
    int decimals = 0;  // d of Fw.d / Ew.d; the minimum digits m of Iw.m
    bool takes_item() const { return kind != X; }
};

struct layout {
    std::vector<descriptor> items;  // in order, repeats expanded
    int data_descriptors = 0;       // descriptors that take an item

    // Throws failure on a malformed layout (a fault of the program itself).
    static layout parse(std::string_view text);
};

}  // namespace ionmbe
