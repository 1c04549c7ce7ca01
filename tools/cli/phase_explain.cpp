/*
 * Asks the library for the chain of waits behind a placed phase and renders it twice, as indented
 * text lines and as an ordered JSON object. Both renderings take the chain that explain_phase
 * returns and keep its step order, so position k means the same step in each.
 */
#include "cli/phase_explain.hpp"

namespace vexil_exchange::tool {

ToolResult<CriticalChain> explain_phase(const PhaseFile& phase, const Topology& topology,
                                        const PhaseOutcome& outcome) {
  auto chain = critical_chain(topology, phase.transfers, phase.base_switches, outcome);
  if (!chain) return bad_input(describe_phase_error(phase, chain.error()));
  return std::move(*chain);
}

std::string chain_text(const CriticalChain& chain, bool whole) {
  if (chain.steps.empty()) return {};
  const std::size_t count = chain.steps.size();
  std::string text = "critical chain: " + std::to_string(count) + (count == 1 ? " step" : " steps") +
                     " from the end back to cycle 0\n";
  // Capped at the count, so a short chain shows whole and prints no trailer; with 5 steps and
  // `whole` false, 3 are shown and the last line says 2 more.
  const std::size_t shown = whole ? count : std::min(count, kSummaryChainSteps);
  for (std::size_t k = 0; k < shown; ++k) text += "  " + to_string(chain.steps[k]) + "\n";
  if (shown < count) text += "  ... " + std::to_string(count - shown) + " more (--explain)\n";
  return text;
}

nlohmann::ordered_json chain_json(const CriticalChain& chain) {
  using Json = nlohmann::ordered_json;
  Json steps = Json::array();
  for (const ChainStep& step : chain.steps) {
    Json entry;
    // Fields a step lacks are left out, not written as null.
    if (step.transfer) entry["transfer"] = *step.transfer;
    if (step.base_switch) entry["base_switch"] = *step.base_switch;
    entry["tile"] = step.tile;
    entry["waited_for"] = std::string(to_string(step.waited_for));
    if (step.after_transfer) entry["after_transfer"] = *step.after_transfer;
    if (step.after_base_switch) entry["after_base_switch"] = *step.after_base_switch;
    entry["ready_cycles"] = step.ready_cycles;
    entry["start_cycles"] = step.start_cycles;
    entry["end_cycles"] = step.end_cycles;
    entry["lost_cycles"] = step.lost_cycles();
    steps.push_back(std::move(entry));
  }
  Json document;
  document["critical_chain"] = std::move(steps);
  document["slack"] = chain.slack;
  return document;
}

}  // namespace vexil_exchange::tool
