#include "vexil_exchange/phase.hpp"

namespace vexil_exchange::tool {

// Placement drives the phase program builder; until the library has one, the
// command refuses instead of writing programs it cannot prove.
ToolResult<PhaseOutcome> place_phase(const PhaseFile& /*phase*/, const std::vector<PlannedTransfer>& /*planned*/,
                                     const Topology& /*topology*/, bool /*deferred*/) {
  return std::unexpected(ToolError{
      kExitLibraryError, "phase placement needs the phase program builder, which this build does not have yet"});
}

}  // namespace vexil_exchange::tool
