// The words and lines that name what sets a phase's lower bound.
#include "vexil_exchange/phase/lower_bound_reason.hpp"

#include <cstddef>

namespace vexil_exchange {
namespace {

// Transfers listed in a line: the first few, then how many more.
constexpr std::size_t kListed = 8;

// Two indices read as a pair, "3 and 7"; longer lists are joined by commas, and an empty list
// gives empty text. Eleven transfers numbered 0 to 10 give "0, 1, 2, 3, 4, 5, 6, 7 and 3 more".
[[nodiscard]] std::string listed(const std::vector<std::uint32_t>& transfers) {
  if (transfers.size() == 2) return std::to_string(transfers[0]) + " and " + std::to_string(transfers[1]);
  std::string text;
  for (std::size_t k = 0; k < transfers.size() && k < kListed; ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(transfers[k]);
  }
  // The subtraction is unsigned, so it needs this test first; exactly eight transfers get no tail.
  if (transfers.size() > kListed) text += " and " + std::to_string(transfers.size() - kListed) + " more";
  return text;
}

// Just a count of one takes the singular, so zero gives "0 receives".
[[nodiscard]] std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

// The views refer to string literals, so they stay valid for as long as the program runs.
std::string_view to_string(LowerBoundTerm term) noexcept {
  switch (term) {
    case LowerBoundTerm::None:
      return "none";
    case LowerBoundTerm::Transfer:
      return "transfer";
    case LowerBoundTerm::IncomingPayloads:
      return "incoming_payloads";
    case LowerBoundTerm::SourceSelections:
      return "source_selections";
    case LowerBoundTerm::OutgoingPath:
      return "outgoing_path";
    case LowerBoundTerm::Pair:
      return "pair";
    case LowerBoundTerm::Sequence:
      return "sequence";
    case LowerBoundTerm::TileReceives:
      return "tile_receives";
    case LowerBoundTerm::TileOutgoing:
      return "tile_outgoing";
    case LowerBoundTerm::ExcludingSet:
      return "excluding_set";
    case LowerBoundTerm::Windows:
      return "windows";
  }
  // Reached only by a value that matches no case above. With no default label, compilers that
  // check switches over enums can point out a term that lacks its word.
  return "none";
}

std::string to_string(const LowerBoundReason& reason) {
  // Built before the term is known; the 0 fills in for a reason without a tile, and only the cases
  // that name a tile read this text.
  const std::string tile = "tile " + std::to_string(reason.tile.value_or(0));
  // prepared_lower_bound sorts these indices and drops repeats, so a transfer that uses a tile
  // twice counts once.
  const std::size_t count = reason.transfers.size();
  switch (reason.term) {
    case LowerBoundTerm::None:
      return "no transfers";
    case LowerBoundTerm::Transfer:
      return "transfer " + listed(reason.transfers) + " alone, from its offset to its horizon";
    case LowerBoundTerm::IncomingPayloads:
      return "the incoming payloads of " + tile + ", one at a time (" + counted(count, "receive", "receives") + ")";
    case LowerBoundTerm::SourceSelections:
      return "the source selections of " + tile + ", one at a time (" + counted(count, "receive", "receives") + ")";
    // Transfers that reserve the tile hold its path too, so the count is of transfers, not of
    // sends.
    case LowerBoundTerm::OutgoingPath:
      return "the outgoing path of " + tile + ", one send or hold at a time (" +
             counted(count, "transfer", "transfers") + ")";
    case LowerBoundTerm::Pair:
      return "transfers " + listed(reason.transfers) + ", which share tiles";
    case LowerBoundTerm::Sequence:
      return "every transfer in turn (" + counted(count, "transfer", "transfers") + ")";
    case LowerBoundTerm::TileReceives:
      return "the receives of " + tile + " in turn, with the gaps they need (" +
             counted(count, "transfer", "transfers") + ")";
    case LowerBoundTerm::TileOutgoing:
      return "the sends and holds of " + tile + " in turn, with the gaps they need (" +
             counted(count, "transfer", "transfers") + ")";
    case LowerBoundTerm::ExcludingSet:
      return counted(count, "transfer", "transfers") +
             " that exclude one another two by two: " + listed(reason.transfers);
    // prepared_lower_bound raises this term with neither transfers nor a resource, so the line
    // names none.
    case LowerBoundTerm::Windows:
      return "the windows of offsets: at one cycle less, some transfer has none";
  }
  return "no transfers";
}

}  // namespace vexil_exchange
