#pragma once
// A file replaced as a whole: its bytes go to a new temporary file beside
// it, which is then renamed over it, so that a reader finds either the old
// file or the new one, never a part.
#include <string>
#include <string_view>

namespace ionmbe {

// Creates or replaces `name` with `bytes`. The temporary file
// (.NAME.PID.part) is created exclusively and never through a link; every
// failure removes it and ends the run naming `name`.
void replace_atomically(const std::string& name, std::string_view bytes);

// Whether `name` is a regular file (not a link) that holds exactly `bytes`:
// then it needs no replacing. Any failure to read it answers no.
bool file_holds(const std::string& name, std::string_view bytes);

}  // namespace ionmbe
