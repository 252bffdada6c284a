#pragma once
// An output file written with checked writes and a checked close; every
// failure ends the run with a diagnostic naming the file.
#include <span>
#include <string>
#include <string_view>

namespace ionmbe {

class output_file {
public:
    enum class mode { replace, append };
    output_file(std::string name, mode how);
    ~output_file();  // closes without checking; call close() to check
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void write(std::string_view bytes);
    // Writes the pieces in order with as few system calls as possible.
    void write(std::span<const std::string_view> pieces);
    void close();
    const std::string& name() const { return name_; }

private:
    [[noreturn]] void fail(const char* what);
    bool cut();  // replace mode: drops what is left of the earlier content
    // Append mode: cuts the file back to its size at opening, so that a
    // report that could not be written whole leaves the file as it was.
    void restore();
    std::string name_;
    int fd_ = -1;
    long long size_at_open_ = 0;
    long long old_size_ = 0;  // replace mode: length of the earlier content
    long long written_ = 0;
};

}  // namespace ionmbe
