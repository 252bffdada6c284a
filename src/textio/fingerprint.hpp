#pragma once
// The fingerprint of a run's inputs: one SHA-256 over the input files the
// run read, in the order it read them, each given as its size in bytes in
// decimal digits, a line feed, and its bytes. The job files are a function
// of those bytes, so the one digest stands for all of them.
#include <cstdint>
#include <span>
#include <string>

namespace ionmbe {

// The seal of a job set: one line, the fingerprint of the inputs the job
// files were written from, there only while the set is whole.
inline constexpr const char* fingerprint_file = "fingerprint.dat";
// The record of the last report: the fingerprint it was computed from and
// the offset in out.data at which it starts.
inline constexpr const char* report_fingerprint_file = "out.fingerprint";

// The fingerprint of `files`, as 64 lower-case hex digits. The files are
// read once more for it, whole; one that cannot be read ends the run naming it.
std::string input_fingerprint(std::span<const std::string> files);

// Bytes as lower-case hex digits, two per byte, high half first.
std::string hex_digits(std::span<const std::uint8_t> bytes);

}  // namespace ionmbe
