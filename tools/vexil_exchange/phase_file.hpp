// Phase files: the JSON description of one exchange phase (its transfers in
// placement order, their byte addresses, and outgoing-base switches), with a
// reader that checks every field and a writer of the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_exchange/numbers.hpp"
#include "vexil_exchange/placement.hpp"

namespace vexil_exchange::tool {

// One transfer and one outgoing-base switch, as written in the file: the
// library's own descriptions (placement.hpp).
using PhaseTransfer = vexil_exchange::PhaseTransfer;
using BaseSwitch = vexil_exchange::BaseSwitch;

struct PhaseFile {
  std::string topology = "m420";
  std::optional<std::uint64_t> validation_budget;
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
  friend bool operator==(const PhaseFile&, const PhaseFile&) = default;
};

// The only topology phase files name, and its tile count.
inline constexpr std::string_view kM420TopologyName = "m420";
// Outgoing-base switches take their value from one of the registers m0..m15.
inline constexpr std::uint8_t kLargestRegister = 15;

// Parses and checks `text`. Every error is one line naming `file_name`, the
// transfer (or base switch) index and the field:
// `halo.json: transfer 3: words: out of range (largest 4148)`.
[[nodiscard]] ToolResult<PhaseFile> parse_phase_file(std::string_view text, std::string_view file_name);
// Reads the file and parses it; an unreadable file is an error of status 2.
[[nodiscard]] ToolResult<PhaseFile> read_phase_file(const std::string& path);

// The file's text: one transfer per line, addresses as hex strings; parsing
// it gives back `phase`.
[[nodiscard]] std::string phase_file_text(const PhaseFile& phase);

}  // namespace vexil_exchange::tool
