#pragma once
// Fixed-capacity tables indexed from 1, every subscript checked against its
// bound. A bad subscript ends the run with a diagnostic naming the table,
// the subscript position, the value and the bound.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/failure.hpp"

namespace ionmbe {

[[noreturn]] void bad_subscript(const char* table, int position, long value, long bound);

inline std::size_t checked(const char* table, int position, long value, long bound) {
    if (value < 1 || value > bound) bad_subscript(table, position, value, bound);
    return static_cast<std::size_t>(value - 1);
}

// Fixed-length text of n characters, no terminator. Starts as n character
// codes 0, not blanks.
template <std::size_t n>
struct text {
    std::array<char, n> c{};
    std::string_view view() const { return {c.data(), n}; }
    bool operator==(std::string_view s) const { return view() == s; }
    char& operator[](std::size_t at) { return c[at]; }
    char operator[](std::size_t at) const { return c[at]; }
};

// Dense table of one dimension (capacity fixed at compile time, or set once
// at run time for the per-atom arrays).
template <class T>
class table1 {
public:
    table1(const char* name, long bound) : name_(name), data_(static_cast<std::size_t>(bound)) {}
    T& operator()(long a) { return data_[checked(name_, 1, a, bound())]; }
    const T& operator()(long a) const { return data_[checked(name_, 1, a, bound())]; }
    long bound() const { return static_cast<long>(data_.size()); }
    void allocate(long n) { data_.assign(static_cast<std::size_t>(n < 1 ? 0 : n), T{}); }
    void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }
    const T* data() const { return data_.data(); }

private:
    const char* name_;
    std::vector<T> data_;
};

// Dense table of two dimensions, stored by first index then second.
template <class T>
class table2 {
public:
    table2(const char* name, long bound1, long bound2)
        : name_(name), b1_(bound1), b2_(bound2), data_(static_cast<std::size_t>(bound1 * bound2)) {}
    T& operator()(long a, long b) { return data_[index(a, b)]; }
    const T& operator()(long a, long b) const { return data_[index(a, b)]; }
    long bound1() const { return b1_; }
    long bound2() const { return b2_; }
    void allocate(long n1) {
        b1_ = n1 < 1 ? 0 : n1;
        data_.assign(static_cast<std::size_t>(b1_ * b2_), T{});
    }
    void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

private:
    std::size_t index(long a, long b) const {
        return checked(name_, 1, a, b1_) * static_cast<std::size_t>(b2_) + checked(name_, 2, b, b2_);
    }
    const char* name_;
    long b1_, b2_;
    std::vector<T> data_;
};

// Flag table of up to three dimensions, one bit per entry (conn3 holds
// 8 000 000 flags in 1 MB).
class flag_table {
public:
    flag_table(const char* name, long b1, long b2 = 1, long b3 = 1)
        : name_(name), b1_(b1), b2_(b2), b3_(b3), bits_(static_cast<std::size_t>((b1 * b2 * b3 + 63) / 64)) {}
    bool operator()(long a, long b = 1, long c = 1) const {
        std::size_t n = index(a, b, c);
        return (bits_[n / 64] >> (n % 64)) & 1u;
    }
    void set(long a, long b, long c, bool v) { put(index(a, b, c), v); }
    void set(long a, long b, bool v) { put(index(a, b, 1), v); }
    void set(long a, bool v) { put(index(a, 1, 1), v); }
    void fill(bool v) { std::fill(bits_.begin(), bits_.end(), v ? ~std::uint64_t{0} : 0); }

private:
    std::size_t index(long a, long b, long c) const {
        return (checked(name_, 1, a, b1_) * static_cast<std::size_t>(b2_) + checked(name_, 2, b, b2_)) *
                   static_cast<std::size_t>(b3_) +
               checked(name_, 3, c, b3_);
    }
    void put(std::size_t n, bool v) {
        std::uint64_t bit = std::uint64_t{1} << (n % 64);
        if (v) bits_[n / 64] |= bit;
        else bits_[n / 64] &= ~bit;
    }
    const char* name_;
    long b1_, b2_, b3_;
    std::vector<std::uint64_t> bits_;
};

// Real table of n dimensions (three or four) that is 0.0 wherever nothing
// was stored. Only selected triples and tetramers are ever stored, so a map
// keeps it small; a key of 200^4 entries still fits in 32 bits.
template <int n>
class sparse_table {
public:
    sparse_table(const char* name, long bound) : name_(name), b_(bound) {}
    template <class... I>
    double operator()(I... index) const {
        auto it = data_.find(key(index...));
        return it == data_.end() ? 0.0 : it->second;
    }
    template <class... I>
    double& at(I... index) {
        return data_[key(index...)];
    }
    void clear() { data_.clear(); }

private:
    template <class... I>
    std::uint32_t key(I... index) const {
        static_assert(sizeof...(I) == n, "one subscript per dimension");
        std::uint64_t k = 0;
        int position = 0;
        ((k = k * static_cast<std::uint64_t>(b_) + checked(name_, ++position, static_cast<long>(index), b_)), ...);
        return static_cast<std::uint32_t>(k);
    }
    const char* name_;
    long b_;
    std::unordered_map<std::uint32_t, double> data_;
};
using sparse_table3 = sparse_table<3>;
using sparse_table4 = sparse_table<4>;

}  // namespace ionmbe
