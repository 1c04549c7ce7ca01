// Phase errors in the caller's terms. The planners and the builder report a
// structural ExchangeError; the transfer or base switch it happened at says
// which field broke which rule.
#include <algorithm>
#include <ostream>
#include <string>

#include "detail/hex_text.hpp"
#include "detail/phase_error_text.hpp"
#include "vexil_exchange/topology/tile_memory.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {
namespace {

// What phase_error_detail prints as "field value: rule". The value stays empty where the rule text
// already names the offending tile or count.
struct Fault {
  std::string field;
  std::string value;
  std::string rule;
};

[[nodiscard]] std::string indexed(std::string_view field, std::size_t index) {
  return std::string(field) + "[" + std::to_string(index) + "]";
}

// The range shown is inclusive, so its upper end is one less than the tile count.
[[nodiscard]] std::string off_board(std::uint16_t tile, const Topology& topology) {
  return "tile " + std::to_string(tile) + " is not on the board (0 to " + std::to_string(topology.tile_count() - 1) +
         ")";
}

// The first tile of `tiles` off the board, or the first one named twice.
[[nodiscard]] std::optional<Fault> tile_list_fault(std::string_view field, std::span<const std::uint16_t> tiles,
                                                   const Topology& topology, std::string_view each_once) {
  // Each tile is compared only with those before it, so the later of two equal entries is the one
  // named: {4, 7, 4} gives field `receivers[2]` and a rule starting "4 repeats receivers[0]". The
  // board check comes first for each entry, so a repeated tile that is off the board is reported
  // as off the board.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (tiles[i] >= topology.tile_count()) return Fault{indexed(field, i), "", off_board(tiles[i], topology)};
    for (std::size_t j = 0; j < i; ++j) {
      if (tiles[i] == tiles[j]) {
        return Fault{indexed(field, i), "",
                     std::to_string(tiles[i]) + " repeats " + indexed(field, j) + " (" + std::string(each_once) + ")"};
      }
    }
  }
  return std::nullopt;
}

// The rule a receiver list breaks, most specific first.
[[nodiscard]] std::optional<Fault> receivers_fault(const PhaseTransfer& t, const Topology& topology) {
  if (t.receivers.empty()) return Fault{"receivers", "", "must not be empty"};
  // Runs before the pair checks below, so the partner lookup sees only tiles that are on the board
  // and named once.
  if (auto fault = tile_list_fault("receivers", t.receivers, topology, "each receiver is named once")) return fault;
  // The source may stand in the list, but not as its only entry.
  if (t.receivers.size() == 1 && t.receivers[0] == t.source) {
    return Fault{"receivers", "",
                 "holds only the source " + std::to_string(t.source) +
                     " (a loopback names the source beside other receivers)"};
  }
  if (!t.paired) return std::nullopt;
  // Each receiver looks for its own partner, so a list passes only when it is made of whole pairs.
  // For a lone half, the half that is present gets named, together with the partner it lacks.
  for (std::size_t i = 0; i < t.receivers.size(); ++i) {
    const auto partner = topology.paired_logical(t.receivers[i]);
    if (!partner) {
      return Fault{indexed("receivers", i), "",
                   "tile " + std::to_string(t.receivers[i]) + " has no pair partner (a paired transfer goes to whole pairs)"};
    }
    if (std::ranges::find(t.receivers, *partner) == t.receivers.end()) {
      return Fault{indexed("receivers", i), "",
                   "tile " + std::to_string(t.receivers[i]) + " without its pair partner " + std::to_string(*partner) +
                       " (a paired transfer goes to whole pairs, each tile once)"};
    }
  }
  return std::nullopt;
}

// Reserved tiles are other tiles than the source, each named once; a
// receiver may be one of them.
[[nodiscard]] std::optional<Fault> reserved_fault(const PhaseTransfer& t, const Topology& topology) {
  // No list and an empty list both pass; the empty one simply gives the loops nothing to check.
  if (!t.reserved) return std::nullopt;
  const auto& reserved = *t.reserved;
  if (auto fault = tile_list_fault("reserved", reserved, topology, "each reserved tile is named once")) return fault;
  for (std::size_t i = 0; i < reserved.size(); ++i) {
    if (reserved[i] == t.source) {
      return Fault{indexed("reserved", i), "",
                   "tile " + std::to_string(t.source) +
                       " is the source (reserved tiles are other tiles whose outgoing path the transfer holds)"};
    }
  }
  return std::nullopt;
}

// The error carries only the refused byte address, so the field is found by comparing values. The
// send address is compared first, then the receive addresses in list order, where the first match
// is named. An address that matches none of them gives no fault, and `explained` falls back to its
// general text.
[[nodiscard]] std::optional<Fault> address_fault(const PhaseTransfer& t, std::uint32_t address) {
  using detail::hex_text;
  if (address == t.send_address) {
    return Fault{"send_address", hex_text(address),
                 std::string("not an address a send can start from (a multiple of ") +
                     (t.paired ? "8 below 0x200000 for a paired transfer" : "4 below 0x100000") + ")"};
  }
  // When all receivers share the refused address, the singular field name is used, as in a phase
  // file that gives one address for all of them. With {0x50000, 0x3} and 0x3 refused, the second
  // entry is named instead, as `receive_addresses[1]`.
  const bool one_address = std::ranges::all_of(t.receive_addresses, [&](std::uint32_t a) { return a == address; });
  for (std::size_t r = 0; r < t.receive_addresses.size(); ++r) {
    if (t.receive_addresses[r] != address) continue;
    return Fault{one_address ? std::string("receive_address") : indexed("receive_addresses", r), hex_text(address),
                 "not an address a receive can store to (a multiple of 4 below 0x100000)"};
  }
  return std::nullopt;
}

// Maps a planner or builder error to the transfer field behind it. It returns nothing when no
// single field explains the error, and `explained` then words the error as a whole.
[[nodiscard]] std::optional<Fault> transfer_fault(const PhaseTransfer& t, const ExchangeError& error,
                                                  const Topology& topology) {
  // Checked whatever the error's kind, so a source off the board is reported ahead of any other
  // fault in the transfer.
  if (t.source >= topology.tile_count()) return Fault{"source", "", off_board(t.source, topology)};
  switch (error.kind()) {
    case ExchangeErrorKind::Tile:
    case ExchangeErrorKind::ReceiverSet:
    case ExchangeErrorKind::DuplicateTile:
      // These three kinds do not say which list was at fault, so both lists are checked again from
      // the start, receivers before reserved tiles.
      if (auto fault = receivers_fault(t, topology)) return fault;
      if (auto fault = reserved_fault(t, topology)) return fault;
      // Reached only when both lists pass. A tile error that names the source of a paired transfer
      // is then put down to the source having no partner.
      if (t.paired && error.kind() == ExchangeErrorKind::Tile && error.tile_number() == t.source) {
        return Fault{"source", "", "tile " + std::to_string(t.source) + " has no pair partner for a paired transfer"};
      }
      return std::nullopt;
    case ExchangeErrorKind::Count:
      // For a paired transfer `words` counts items, so the range is given in items.
      return Fault{"words", std::to_string(t.words),
                   "out of range (1 to " + std::to_string(kMaxTransferWords) + (t.paired ? " items)" : ")")};
    case ExchangeErrorKind::Address:
      return address_fault(t, error.byte_address());
    case ExchangeErrorKind::Schedule:
      // The one schedule message tied to a transfer field; the others concern timing or placement
      // as a whole and are left to `explained`.
      if (error.schedule_message() == ScheduleMessage::ReceiveAddressCount) {
        const std::size_t given = t.receive_addresses.size();
        const std::size_t receivers = t.receivers.size();
        // Reads, for example, "holds 2 addresses for 3 receivers", with the singular form for a
        // count of one.
        return Fault{"receive_addresses", "",
                     "holds " + std::to_string(given) + (given == 1 ? " address" : " addresses") + " for " +
                         std::to_string(receivers) + (receivers == 1 ? " receiver" : " receivers")};
      }
      return std::nullopt;
    // Listed by name with no default case, so a compiler that warns about unhandled enumerators
    // points here when a kind is added.
    case ExchangeErrorKind::ValidationBudgetExceeded:
    case ExchangeErrorKind::PlanOffsetRange:
    case ExchangeErrorKind::HostPacket:
      return std::nullopt;
  }
  return std::nullopt;
}

// `transfers` is the number of transfers in the phase and serves only to word the allowed range of
// `after_transfer`.
[[nodiscard]] std::optional<Fault> switch_fault(const BaseSwitch& s, std::size_t transfers, const ExchangeError& error,
                                                const Topology& topology) {
  if (s.tile >= topology.tile_count()) {
    return Fault{"tile", std::to_string(s.tile),
                 "not on the board (0 to " + std::to_string(topology.tile_count() - 1) + ")"};
  }
  if (error.schedule_message() == ScheduleMessage::BaseSwitchTransferIndex) {
    // A phase without transfers gets its own wording, because `transfers - 1` would wrap around to
    // a huge number.
    return Fault{"after_transfer", std::to_string(s.after_transfer),
                 transfers == 0 ? std::string("the phase has no transfers")
                                : "not a transfer of the phase (0 to " + std::to_string(transfers - 1) + ")"};
  }
  if (error.schedule_message() == ScheduleMessage::BaseSwitchWithoutSend) {
    return Fault{"tile", std::to_string(s.tile),
                 "sends in no transfer of the phase (a base switch changes where the tile's later sends read)"};
  }
  if (error.schedule_message() == ScheduleMessage::PutSourceRegister) {
    return Fault{"register", std::to_string(s.register_number), "not a register (m0 to m15)"};
  }
  return std::nullopt;
}

// `receives into 0x60040 to 0x6007f on tile 20, where transfer 0 also receives`.
[[nodiscard]] std::string memory_conflict_text(const MemoryConflict& conflict) {
  using detail::hex_text;
  // `end` is one past the last byte in conflict, so the text shows `end - 1`: a conflict from
  // 0x60040 with end 0x60080 reads "0x60040 to 0x6007f".
  const std::string bytes = hex_text(conflict.first) + " to " + hex_text(conflict.end - 1);
  const std::string tile = " on tile " + std::to_string(conflict.tile);
  const std::string other = "transfer " + std::to_string(conflict.other);
  switch (conflict.kind) {
    case MemoryConflictKind::None:
      break;
    case MemoryConflictKind::PastMemoryEnd:
      // `send` picks the verb here only; in the two overlap cases the transfer at fault is the
      // receiving one, and `other` is the transfer it collides with.
      return std::string(conflict.send ? "sends from " : "receives into ") + bytes + tile +
             ", past the end of tile memory at " + hex_text(kTileMemoryEnd);
    case MemoryConflictKind::ReceiveOverReceive:
      return "receives into " + bytes + tile + ", where " + other + " also receives";
    case MemoryConflictKind::ReceiveOverSend:
      return "receives into " + bytes + tile + ", where " + other + " sends from";
  }
  return {};
}

}  // namespace

namespace detail {

// Fills the field, value and rule of `error` from the transfer or base switch at its index,
// leaving its site, index and original error as they came. A memory conflict for which no field is
// found gets no rule, because phase_error_detail words it from `error.memory`. Tile errors and
// indices outside the lists also come back unchanged.
PhaseError explained(const Topology& topology, std::span<const PhaseTransfer> transfers,
                     std::span<const BaseSwitch> base_switches, PhaseError error) {
  std::optional<Fault> fault;
  if (error.site == PhaseErrorSite::Transfer && error.index < transfers.size()) {
    fault = transfer_fault(transfers[error.index], error.error, topology);
  } else if (error.site == PhaseErrorSite::BaseSwitch && error.index < base_switches.size()) {
    fault = switch_fault(base_switches[error.index], transfers.size(), error.error, topology);
  }
  if (fault) {
    error.field = std::move(fault->field);
    error.value = std::move(fault->value);
    error.rule = std::move(fault->rule);
  } else if (error.site == PhaseErrorSite::Transfer && error.index < transfers.size() &&
             error.memory.kind == MemoryConflictKind::None) {
    // No one field explains it: say whether the planner refused the transfer
    // or its rows found no place on the tiles' timelines.
    const auto planned = plan_phase_transfer(topology, transfers[error.index]);
    // The transfer is planned once more on its own. Getting the same error again means the planner
    // refused it; success, or a different error, means the trouble came when its rows were placed.
    const bool refused = !planned && planned.error() == error.error;
    error.rule = (refused ? "cannot be planned: " : "cannot be placed: ") + to_string(error.error);
  }
  return error;
}

}  // namespace detail

// A memory conflict takes precedence over everything else. Without a field, the rule stands alone,
// or the plain error text if there is no rule either. With a field, the result is "field value:
// rule", and an empty value is left out along with its space.
std::string phase_error_detail(const PhaseError& error) {
  if (error.memory.kind != MemoryConflictKind::None) return memory_conflict_text(error.memory);
  if (error.field.empty()) return error.rule.empty() ? to_string(error.error) : error.rule;
  return error.field + (error.value.empty() ? "" : " " + error.value) + ": " + error.rule;
}

// Puts the site in front of the detail, as in "transfer 3: words 0: out of range ...". For a tile
// error the index is printed as the tile's number.
std::string to_string(const PhaseError& error) {
  std::string site;
  switch (error.site) {
    case PhaseErrorSite::Transfer:
      site = "transfer ";
      break;
    case PhaseErrorSite::BaseSwitch:
      site = "base switch ";
      break;
    case PhaseErrorSite::Tile:
      site = "tile ";
      break;
  }
  return site + std::to_string(error.index) + ": " + phase_error_detail(error);
}

std::ostream& operator<<(std::ostream& out, const PhaseError& error) { return out << to_string(error); }

}  // namespace vexil_exchange
