// Phase files: the JSON description of one exchange phase (its transfers in
// placement order, their byte addresses, and outgoing-base switches), with a
// reader that checks every field and a writer of the same form (logical
// tiles, byte addresses, registers m0..m15). docs/phase-format.md is the
// format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_exchange/phase/placement.hpp"

namespace vexil_exchange {

struct PhaseFile {
  std::string topology = "m420";
  std::optional<std::uint64_t> validation_budget;
  // Receives may overlap other receives and sends of their tile (see
  // PlacementOptions::allow_memory_overlap).
  bool allow_memory_overlap = false;
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> base_switches;
  // The name errors give the file ("halo.json", "standard input") and the
  // line where each transfer's object starts (1-based; empty for a phase
  // not read from text). Neither is part of the phase: equality ignores them.
  std::string name;
  std::vector<std::size_t> transfer_lines;
  friend bool operator==(const PhaseFile& a, const PhaseFile& b) {
    return a.topology == b.topology && a.validation_budget == b.validation_budget &&
           a.allow_memory_overlap == b.allow_memory_overlap && a.transfers == b.transfers &&
           a.base_switches == b.base_switches;
  }
};

// Why a phase file was refused: the file was not there, could not be read,
// or its text is not a phase description.
enum class PhaseFileErrorKind : std::uint8_t {
  Content = 0,
  NotFound = 1,
  Unreadable = 2,
};

// One line naming the file, the place in it and the rule:
// `halo.json: transfer 3 (line 6): words: out of range (largest 4148): 5000`.
struct PhaseFileError {
  PhaseFileErrorKind kind = PhaseFileErrorKind::Content;
  std::string message;
  friend bool operator==(const PhaseFileError&, const PhaseFileError&) = default;
};
[[nodiscard]] inline const std::string& to_string(const PhaseFileError& error) { return error.message; }

template <class T>
using PhaseFileResult = std::expected<T, PhaseFileError>;

// The only topology phase files name.
inline constexpr std::string_view kM420TopologyName = "m420";
// Outgoing-base switches take their value from one of the registers m0..m15.
inline constexpr std::uint8_t kLargestRegister = 15;

// Parses and checks `text`, whose errors name it `file_name`. Every error
// names the transfer (with the line it starts on) or base switch and the
// field. A receiver list holding only the source, a receiver named twice and
// a reserved tile that is the source or named twice are refused here, each
// with its own message.
[[nodiscard]] PhaseFileResult<PhaseFile> parse_phase_file(std::string_view text, std::string_view file_name);
// All the text of `in`, whose errors name it `name`: one that cannot be
// read is Unreadable, with the system's reason where it gives one.
[[nodiscard]] PhaseFileResult<std::string> read_stream_text(std::istream& in, std::string_view name);
// All the text of the file: a missing file is NotFound, a directory or a
// file that cannot be read Unreadable, each with the system's reason
// ("halo.json: cannot be read (No such file or directory)").
[[nodiscard]] PhaseFileResult<std::string> read_file_text(const std::filesystem::path& path);
// Reads all of `in` and parses it.
[[nodiscard]] PhaseFileResult<PhaseFile> read_phase_file(std::istream& in, std::string_view file_name);
// Reads the file and parses it; a missing file is NotFound, one that cannot
// be read Unreadable, each with the system's reason.
[[nodiscard]] PhaseFileResult<PhaseFile> read_phase_file(const std::filesystem::path& path);

// The file's text: one transfer per line, addresses as hex strings; parsing
// it gives back `phase`.
[[nodiscard]] std::string phase_file_text(const PhaseFile& phase);

// Where transfer `index` is named in errors: "transfer 3 (line 12)", or
// "transfer 3" when the line is not known.
[[nodiscard]] std::string transfer_place(const PhaseFile& phase, std::size_t index);

// A library error placing `phase` in the file's terms: the file, the
// transfer with the line it starts on (or the base switch, or the tile) and
// the library's own text: "phase.json: transfer 0 (line 3): send_address
// 0x40002: not an address a send can start from (...)".
[[nodiscard]] std::string describe_phase_error(const PhaseFile& phase, const PhaseError& error);

}  // namespace vexil_exchange
