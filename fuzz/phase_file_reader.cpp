// The phase-file reader over arbitrary text: never a crash; an error is one
// line naming the file; a file it accepts writes
// back as text that reads as the same phase. The memory check of an accepted
// phase names a transfer of the phase, a tile that transfer touches and a
// non-empty byte range; allowing overlaps leaves only regions past the end
// of tile memory refused, and refuses nothing the strict check accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/placement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexil_exchange::fuzz::require;
  namespace vx = vexil_exchange;
  using Kind = vexil_exchange::MemoryConflictKind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto phase = vx::parse_phase_file(text, "fuzz.json");
  if (!phase) {
    const auto& error = phase.error();
    require(error.kind == vx::PhaseFileErrorKind::Content, "bad text is a content error");
    require(!error.message.empty() && error.message.find('\n') == std::string::npos, "the error is one line");
    require(error.message.starts_with("fuzz.json"), "the error names the file");
    return 0;
  }
  const auto again = vx::parse_phase_file(vx::phase_file_text(*phase), "again.json");
  require(again.has_value() && *again == *phase, "a phase file writes back as the same phase");

  const auto& transfers = phase->transfers;
  const auto strict = vexil_exchange::check_memory_regions(transfers, false);
  const auto allowed = vexil_exchange::check_memory_regions(transfers, true);
  require(strict.has_value() || !allowed.has_value() || strict.error().memory.kind != Kind::PastMemoryEnd,
          "a region past the end is refused with overlaps allowed too");
  require(!strict.has_value() || allowed.has_value(), "allowing overlaps refuses nothing the strict check accepts");
  require(allowed.has_value() || allowed.error().memory.kind == Kind::PastMemoryEnd,
          "with overlaps allowed only a region past the end is refused");
  for (const auto* result : {&strict, &allowed}) {
    if (result->has_value()) continue;
    const auto& error = result->error();
    const auto& conflict = error.memory;
    require(conflict.kind != Kind::None, "a memory refusal carries its conflict");
    require(error.index < transfers.size() && conflict.other < transfers.size(), "both transfers are the phase's");
    require(conflict.first < conflict.end, "the bytes in question are not empty");
    const auto& t = transfers[error.index];
    const bool touches = t.source == conflict.tile || std::ranges::find(t.receivers, conflict.tile) != t.receivers.end();
    require(touches, "the tile is one the transfer touches");
    require(!vexil_exchange::to_string(error).empty(), "the refusal renders");
  }
  return 0;
}
