#pragma once
// An output file written with checked writes and a checked close; every
// failure ends the run with a diagnostic naming the file.
//
// No mode writes through a symbolic link or into a file that has other names
// (a hard link): what the run writes lands in the directory and in a file of
// its own, never in a file elsewhere that a link leads to.
#include <span>
#include <string>
#include <string_view>

namespace ionmbe {

class output_file {
public:
    // replace: the file is rewritten in place and cut to the new length at
    //   close; a symbolic link or a file of several names in its place is
    //   refused.
    // append: what is written is added at the end; refused like replace.
    // publish: written to a temporary file beside it and renamed into place
    //   at close, so that the name holds the earlier content or the whole new
    //   one, never a part; whatever stood at the name (a link too) is
    //   replaced, never written into.
    enum class mode { replace, append, publish };
    output_file(std::string name, mode how);
    ~output_file();  // closes without checking (publish: drops the temporary file); call close() to check
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    void write(std::string_view bytes);
    // Writes the pieces in order with as few system calls as possible.
    void write(std::span<const std::string_view> pieces);
    void close();
    const std::string& name() const { return name_; }
    // Append mode: the size of the file when it was opened, the offset at
    // which what this object writes begins.
    long long start() const { return size_at_open_ < 0 ? 0 : size_at_open_; }

private:
    void open_in_place(mode how);
    void open_temporary();
    [[noreturn]] void refuse_linked(std::string_view found);
    [[noreturn]] void fail(const char* what);
    bool cut();  // replace mode: drops what is left of the earlier content
    // Append mode: cuts the file back to its size at opening, so that a
    // report that could not be written whole leaves the file as it was.
    void restore();
    void drop_temporary();
    std::string name_;
    std::string temporary_;  // publish mode: the file written until close
    int fd_ = -1;
    long long size_at_open_ = -1;
    long long old_size_ = 0;  // replace mode: length of the earlier content
    long long written_ = 0;
};

// Removes the file `name` if it is there (a link: the link itself); one that
// cannot be removed ends the run naming it and `what` it is.
void remove_output(const std::string& name, std::string_view what);

}  // namespace ionmbe
