// The `decode`, `plan`, `host` and `generate` commands: each reads its
// operands as text (decimal or "0x" hex), calls the library and prints the
// result, or returns a one-line error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexil_exchange/words/decoder.hpp"

#include "vexil_exchange/phase/phase_patterns.hpp"
#include "cli/numbers.hpp"

namespace vexil_exchange::tool {

// A decoded program as data (the `--json` form of every listing): its event
// cycles, row words and instructions, each with its word offset, address,
// words, cycles, mnemonic and operands by name.
[[nodiscard]] nlohmann::ordered_json listing_json(const PlanProgramDiagnostic& diagnostic,
                                                  std::span<const std::uint32_t> words);

struct DecodeOptions {
  std::optional<std::string> base;  // byte address of the first word
  std::vector<std::string> words;   // hex words; read from `in` when empty
  bool json = false;
};
// The listing of the words, or with `json` its instructions as an object.
[[nodiscard]] ToolResult<void> run_decode(const DecodeOptions& options, std::istream& in, std::ostream& out);

struct PlanOptions {
  std::string kind;                // "p2p", "multicast" or "paired"
  std::vector<std::string> tiles;  // the sender, then the receivers (logical)
  std::string words = "1";
  std::string offset = "0";        // multicast: the schedule offset in cycles
                                   // (paired: words are 64-bit items)
  std::optional<std::string> send_address;
  std::optional<std::string> receive_address;
  bool json = false;
};
// Each row of the plan as its nine hex words and its listing.
[[nodiscard]] ToolResult<void> run_plan(const PlanOptions& options, std::ostream& out);

struct HostOptions {
  std::string kind;                // "to-tile", "to-host", "xreq" or "command-read"
  std::vector<std::string> tiles;  // logical tiles, physical with `physical`
  bool physical = false;
  std::string tile_address = "0x50000";
  std::string host_offset = "0";
  std::string bytes = "64";
  std::string packet_address = "0x58000";
  std::string command_address = "0x50000";
  std::string destination = "0x50000";
  std::optional<std::string> base;  // where the program sits, for the listing
  bool json = false;
};
// The program's instructions (hex and listing) and its packet words.
[[nodiscard]] ToolResult<void> run_host(const HostOptions& options, std::ostream& out);

struct GenerateCommand {
  std::string pattern;
  std::string seed = "1";
  std::string tiles = "1472";
  std::string words = "16";
  std::string transfers = "64";
  std::string max_receivers = "4";
  std::string source = "0";
  std::string groups = "4";
  std::string group_size = "8";
  std::optional<std::string> validation_budget;
  std::optional<std::string> output;  // the phase file; standard output when absent or "-"
  bool json = false;                  // the report as JSON
  bool quiet = false;                 // no report
  // The pattern options given on the command line ("--tiles"); each must
  // apply to the pattern.
  std::vector<std::string> given;
};
[[nodiscard]] ToolResult<GenerateOptions> generate_options(const GenerateCommand& command);
// Writes the file (to `out` unless -o names a file) and reports what was
// written on `report`.
[[nodiscard]] ToolResult<void> run_generate(const GenerateCommand& command, std::ostream& out, std::ostream& report);

}  // namespace vexil_exchange::tool
