// Where the tool's results go. A regular output file (or one that does not
// exist yet) is written whole or not at all: the text goes to a temporary
// beside it that is renamed over it, keeping its mode. Anything else
// (devices, pipes) is written straight through; symlinks are followed to
// their target; "-" is standard output. Standard output itself is checked
// before the tool exits, so that a failed write is never reported as success.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "cli/numbers.hpp"

namespace vexil_exchange::tool {

// How every diagnostic line on standard error starts.
inline constexpr std::string_view kDiagnosticPrefix = "vexil-exchange: ";

// The path that names standard output (and, for inputs, standard input).
inline constexpr std::string_view kStandardStream = "-";

// Writes every (path, text) pair. Before anything is written it refuses a
// path named twice (also through a symlink or a second name of one file,
// status 2) and a target that cannot be written or has no write permission
// at all (status 1). Regular targets are renamed into place only once every
// file is written; on failure no regular target changes and no temporary
// stays behind, also when SIGINT or SIGTERM arrives while writing.
[[nodiscard]] ToolResult<void> write_files(const std::vector<std::pair<std::string, std::string>>& files);

// Flushes `out` (the tool's standard output) and reports a failed write
// with status 1: "standard output: write error (No space left on device)".
[[nodiscard]] ToolResult<void> check_standard_output(std::ostream& out);

// Reads the whole of `in` (standard input). A stream that fails while
// reading, such as a directory given as standard input, is an error of
// status 2.
[[nodiscard]] ToolResult<std::string> read_standard_input(std::istream& in);

}  // namespace vexil_exchange::tool
