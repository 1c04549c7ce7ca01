// Phase files: the JSON description of one exchange phase (its transfers in
// placement order, their byte addresses, and outgoing-base switches), with a
// reader that checks every field and a writer of the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/numbers.hpp"
#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange::tool {

// One transfer and one outgoing-base switch, as written in the file: the
// library's own descriptions (placement.hpp).
using PhaseTransfer = vexil_exchange::PhaseTransfer;
using BaseSwitch = vexil_exchange::BaseSwitch;

// A transfer's byte addresses as the file wrote them ("0x40002" or 262146),
// so that errors name them in the user's own form; one receive address per
// receiver.
struct WrittenAddresses {
  std::string send;
  std::vector<std::string> receives;
};

struct PhaseFile {
  std::string topology = "m420";
  std::optional<std::uint64_t> validation_budget;
  // Receives may overlap other receives and sends of their tile (see
  // PlacementOptions::allow_memory_overlap).
  bool allow_memory_overlap = false;
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
  // The name errors give the file ("halo.json", "standard input"), the line
  // where each transfer's object starts (1-based) and each transfer's
  // addresses as written (both empty for a phase not read from text). None
  // is part of the phase: equality ignores them.
  std::string name;
  std::vector<std::size_t> transfer_lines;
  std::vector<WrittenAddresses> written_addresses;
  friend bool operator==(const PhaseFile& a, const PhaseFile& b) {
    return a.topology == b.topology && a.validation_budget == b.validation_budget &&
           a.allow_memory_overlap == b.allow_memory_overlap && a.transfers == b.transfers &&
           a.base_switches == b.base_switches;
  }
};

// Where transfer `index` is named in errors: "transfer 3 (line 12)", or
// "transfer 3" when the line is not known.
[[nodiscard]] std::string transfer_place(const PhaseFile& phase, std::size_t index);

// The 1-based line on which each element of the top-level "transfers" array
// starts, by a light scan of the text (strings and nesting only). Text that
// is not such a document gives what was found before it went astray.
[[nodiscard]] std::vector<std::size_t> transfer_start_lines(std::string_view text);

// The only topology phase files name, and its tile count.
inline constexpr std::string_view kM420TopologyName = "m420";
// Outgoing-base switches take their value from one of the registers m0..m15.
inline constexpr std::uint8_t kLargestRegister = 15;

// Parses and checks `text`. Every error is one line naming `file_name`, the
// transfer (with the line it starts on) or base switch index and the field:
// `halo.json: transfer 3 (line 6): words: out of range (largest 4148)`. A
// receiver list holding only the source, and a receiver named twice, are
// refused here, each with its own message.
[[nodiscard]] ToolResult<PhaseFile> parse_phase_file(std::string_view text, std::string_view file_name);
// Reads the file and parses it; an unreadable file is an error of status 2.
[[nodiscard]] ToolResult<PhaseFile> read_phase_file(const std::string& path);

// The file's text: one transfer per line, addresses as hex strings; parsing
// it gives back `phase`.
[[nodiscard]] std::string phase_file_text(const PhaseFile& phase);

}  // namespace vexil_exchange::tool
