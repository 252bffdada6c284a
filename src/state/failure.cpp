#include "state/failure.hpp"

#include "state/tables.hpp"

namespace ionmbe {

std::string where(const std::string& file, long line) {
    return line > 0 ? file + ", line " + std::to_string(line) + ": " : file + ": ";
}

void bad_subscript(const char* table, int position, long value, long bound) {
    throw failure("table " + std::string(table) + ": subscript " + std::to_string(position) + " is " +
                  std::to_string(value) + ", outside 1 to " + std::to_string(bound));
}

}  // namespace ionmbe
