// The phase command's chain of waits: the library's critical chain of a
// phase file's placed phase, as a few lines under the summary (all of them
// with --explain) and as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/numbers.hpp"
#include "cli/phase.hpp"
#include "vexil_exchange/phase/phase_file.hpp"
#include "vexil_exchange/phase/critical_chain.hpp"

namespace vexil_exchange::tool {

// Steps shown under the summary without --explain.
inline constexpr std::size_t kSummaryChainSteps = 3;

// The chain of waits of the file's placed phase; a library error is bad
// input, described by describe_phase_error.
[[nodiscard]] ToolResult<CriticalChain> explain_phase(const PhaseFile& phase, const Topology& topology,
                                                      const PhaseOutcome& outcome);

// "critical chain: 5 steps from the end back to cycle 0" and the steps, the
// first kSummaryChainSteps of them unless `whole`.
[[nodiscard]] std::string chain_text(const CriticalChain& chain, bool whole);

// {"critical_chain": [step...], "slack": [cycles by transfer]}.
[[nodiscard]] nlohmann::ordered_json chain_json(const CriticalChain& chain);

}  // namespace vexil_exchange::tool
