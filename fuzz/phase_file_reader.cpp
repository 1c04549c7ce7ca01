// The phase-file reader over arbitrary text: never a crash; an error is one
// line naming the file; a file it accepts writes back as text that reads as
// the same phase.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "vexil_exchange/phase/phase_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexil_exchange::fuzz::require;
  namespace vx = vexil_exchange;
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
  return 0;
}
