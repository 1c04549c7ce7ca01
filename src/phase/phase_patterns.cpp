#include "vexil_exchange/phase/phase_patterns.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "detail/hex_text.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

using Generator = SplitMix64;

[[nodiscard]] std::unexpected<PatternError> bad_option(std::string message) {
  return std::unexpected(PatternError{std::move(message)});
}

// Positions in one row of the physical grid: every lane of every column.
constexpr std::uint32_t kGridPositions = kTileColumns * kTileLanes;
// Word counts drawn for one paired transfer before giving up on it.
constexpr int kPairedCountAttempts = 64;

PhaseTransfer transfer_to(std::uint16_t source, std::vector<std::uint16_t> receivers, std::uint32_t words) {
  PhaseTransfer t;
  t.source = source;
  t.words = words;
  t.send_address = kGeneratedSendAddress;
  t.receive_addresses.assign(receivers.size(), kGeneratedReceiveAddress);
  t.receivers = std::move(receivers);
  return t;
}

// Where a receive slot or a send region must end: receive pointers stay
// below 0x100000, and the send regions below the first receive slot.
constexpr std::uint32_t kReceiveLimit = 0x100000;
constexpr std::uint32_t kSendLimit = kGeneratedReceiveAddress;

// Gives every receive of a tile a slot of its own, from
// kGeneratedReceiveAddress up in transfer order, so that no receive
// overwrites another; with `own_send_regions`, every send of a tile reads a
// region of its own from kGeneratedSendAddress up, else all its sends read
// the one buffer at kGeneratedSendAddress. Slots and regions start on 8-byte
// boundaries, as 64-bit items need.
PatternResult<void> assign_addresses(std::vector<PhaseTransfer>& transfers, bool own_send_regions) {
  std::unordered_map<std::uint16_t, std::uint32_t> next_send;
  std::unordered_map<std::uint16_t, std::uint32_t> next_receive;
  for (auto& t : transfers) {
    const std::uint32_t bytes = t.words * (t.paired ? 8U : 4U);
    const std::uint32_t region = (bytes + 7U) & ~7U;
    auto& send = next_send.try_emplace(t.source, kGeneratedSendAddress).first->second;
    if (send + bytes > kSendLimit) {
      return bad_option("transfers: the sends of tile " + std::to_string(t.source) + " do not fit between " +
                       detail::hex_text(kGeneratedSendAddress) + " and " + detail::hex_text(kSendLimit) + " (fewer transfers or words)");
    }
    t.send_address = send;
    if (own_send_regions) send += region;
    for (std::size_t r = 0; r < t.receivers.size(); ++r) {
      auto& slot = next_receive.try_emplace(t.receivers[r], kGeneratedReceiveAddress).first->second;
      if (slot + bytes > kReceiveLimit) {
        return bad_option("transfers: the receives of tile " + std::to_string(t.receivers[r]) +
                         " do not fit between " + detail::hex_text(kGeneratedReceiveAddress) + " and " + detail::hex_text(kReceiveLimit) +
                         " (fewer transfers or words)");
      }
      t.receive_addresses[r] = slot;
      slot += region;
    }
  }
  return {};
}

// `count` distinct tiles below `tiles`, none in `excluded`, in draw order.
std::vector<std::uint16_t> draw_tiles(Generator& rng, std::uint32_t tiles, std::uint32_t count,
                                      std::vector<bool> excluded) {
  std::vector<std::uint16_t> drawn;
  while (drawn.size() < count) {
    const auto t = static_cast<std::uint16_t>(rng.below(tiles));
    if (excluded[t]) continue;
    excluded[t] = true;
    drawn.push_back(t);
  }
  return drawn;
}

PatternResult<void> check_tiles(const GenerateOptions& options, std::uint32_t smallest, std::size_t board) {
  if (options.tiles < smallest || options.tiles > board) {
    return bad_option("tiles: the " + options.pattern + " pattern needs " + std::to_string(smallest) + " to " +
                     std::to_string(board) + " tiles");
  }
  return {};
}

PatternResult<void> check_words(const GenerateOptions& options) {
  if (options.words == 0 || options.words > kMaxTransferWords) {
    return bad_option("words: out of range (1 to " + std::to_string(kMaxTransferWords) + ")");
  }
  return {};
}

PatternResult<std::vector<PhaseTransfer>> halo(const GenerateOptions& options, const Topology& topology) {
  if (auto ok = check_tiles(options, 2, topology.tile_count()); !ok) return std::unexpected(ok.error());
  // A receiver keeps 4 slots of `words` words; all must lie below the pointer limit.
  if (kGeneratedReceiveAddress + 4 * 4 * options.words > kReceiveLimit) {
    return bad_option("words: four halo slots of " + std::to_string(options.words) + " words do not fit");
  }
  std::vector<std::int32_t> logical_at(kGridPositions * kTileRows, -1);
  for (std::uint32_t l = 0; l < options.tiles; ++l) {
    logical_at[topology.logical_to_physical()[l]] = static_cast<std::int32_t>(l);
  }
  // Neighbour offsets as (row, position) steps; a receiver stores the data
  // from its neighbour in the slot of the opposite step.
  constexpr std::array<std::array<int, 2>, 4> kSteps{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
  constexpr std::array<std::uint32_t, 4> kOppositeSlot{1, 0, 3, 2};
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t l = 0; l < options.tiles; ++l) {
    const TilePosition place = tile_position(topology.logical_to_physical()[l]);
    const int row = place.row;
    const int position = static_cast<int>(place.column * kTileLanes + place.lane);
    PhaseTransfer t = transfer_to(static_cast<std::uint16_t>(l), {}, options.words);
    for (std::size_t d = 0; d < kSteps.size(); ++d) {
      const int r = row + kSteps[d][0];
      const int p = position + kSteps[d][1];
      if (r < 0 || p < 0 || p >= static_cast<int>(kGridPositions)) continue;
      const auto index = static_cast<std::size_t>(r) * kGridPositions + static_cast<std::size_t>(p);
      if (index >= logical_at.size() || logical_at[index] < 0) continue;
      t.receivers.push_back(static_cast<std::uint16_t>(logical_at[index]));
      t.receive_addresses.push_back(kGeneratedReceiveAddress + kOppositeSlot[d] * 4 * options.words);
    }
    if (!t.receivers.empty()) transfers.push_back(std::move(t));
  }
  return transfers;
}

PatternResult<std::vector<PhaseTransfer>> broadcast(const GenerateOptions& options, const Topology& topology) {
  const std::uint32_t board = topology.tile_count();
  if (options.source >= board) {
    return bad_option("source: out of range (largest " + std::to_string(board - 1) + ")");
  }
  if (options.group_size == 0 || options.group_size >= board) {
    return bad_option("group_size: out of range (1 to " + std::to_string(board - 1) + ")");
  }
  Generator rng(options.seed);
  std::vector<bool> excluded(board, false);
  excluded[options.source] = true;
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t g = 0; g < options.groups; ++g) {
    transfers.push_back(
        transfer_to(options.source, draw_tiles(rng, board, options.group_size, excluded), options.words));
  }
  // One buffer goes to every group; a tile drawn into several groups keeps a
  // slot per group.
  if (auto ok = assign_addresses(transfers, false); !ok) return std::unexpected(ok.error());
  return transfers;
}

PatternResult<std::vector<PhaseTransfer>> random(const GenerateOptions& options, const Topology& topology) {
  if (auto ok = check_tiles(options, 2, topology.tile_count()); !ok) return std::unexpected(ok.error());
  if (options.max_receivers == 0 || options.max_receivers >= options.tiles) {
    return bad_option("max_receivers: out of range (1 to " + std::to_string(options.tiles - 1) + ")");
  }
  Generator rng(options.seed);
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t i = 0; i < options.transfers; ++i) {
    const auto source = static_cast<std::uint16_t>(rng.below(options.tiles));
    const auto receivers = static_cast<std::uint32_t>(rng.between(1, options.max_receivers));
    std::vector<bool> excluded(options.tiles, false);
    excluded[source] = true;
    auto drawn = draw_tiles(rng, options.tiles, receivers, std::move(excluded));
    const auto words = static_cast<std::uint32_t>(rng.between(1, options.words));
    transfers.push_back(transfer_to(source, std::move(drawn), words));
  }
  if (auto ok = assign_addresses(transfers, true); !ok) return std::unexpected(ok.error());
  return transfers;
}

PatternResult<std::vector<PhaseTransfer>> paired(const GenerateOptions& options, const Topology& topology) {
  if (auto ok = check_tiles(options, 4, topology.tile_count()); !ok) return std::unexpected(ok.error());
  if (options.tiles % 2 != 0) return bad_option("tiles: the paired pattern needs an even number of tiles");
  const std::uint32_t pairs = options.tiles / 2;
  if (options.max_receivers == 0 || options.max_receivers >= pairs) {
    return bad_option("max_receivers: out of range (1 to " + std::to_string(pairs - 1) + " pairs)");
  }
  // Pairs are (lower tile, its partner); the tiles used hold whole pairs on m420.
  std::vector<std::uint16_t> partner(options.tiles);
  for (std::uint32_t l = 0; l < options.tiles; ++l) {
    auto p = topology.paired_logical(static_cast<std::uint16_t>(l));
    if (!p || *p >= options.tiles) return bad_option("tiles: tile " + std::to_string(l) + " has no partner");
    partner[l] = *p;
  }
  Generator rng(options.seed);
  std::vector<PhaseTransfer> transfers;
  for (std::uint32_t i = 0; i < options.transfers; ++i) {
    const auto source = static_cast<std::uint16_t>(rng.below(options.tiles));
    const auto count = static_cast<std::uint32_t>(rng.between(1, options.max_receivers));
    std::vector<bool> excluded(options.tiles, false);
    excluded[source] = true;
    excluded[partner[source]] = true;
    std::vector<std::uint16_t> receivers;
    while (receivers.size() < 2 * count) {
      const auto t = static_cast<std::uint16_t>(rng.below(options.tiles));
      if (excluded[t]) continue;
      excluded[t] = excluded[partner[t]] = true;
      receivers.push_back(std::min(t, partner[t]));
      receivers.push_back(std::max(t, partner[t]));
    }
    // Some counts make a paired receiver's teardown meet its format start on
    // one cycle, which no row can express; draw another count for those.
    std::uint32_t words = 0;
    for (int attempt = 0;; ++attempt) {
      words = static_cast<std::uint32_t>(rng.between(1, options.words));
      const auto plan = topology.paired_multicast(source, receivers, words);
      if (plan) break;
      if (attempt == kPairedCountAttempts) {
        return bad_option("words: no word count up to " + std::to_string(options.words) +
                            " plans paired transfer " + std::to_string(i) + " (" + to_string(plan.error()) + ")");
      }
    }
    PhaseTransfer t = transfer_to(source, std::move(receivers), words);
    t.paired = true;
    transfers.push_back(std::move(t));
  }
  if (auto ok = assign_addresses(transfers, true); !ok) return std::unexpected(ok.error());
  return transfers;
}

}  // namespace

PatternResult<PhaseFile> generate_phase(const GenerateOptions& options) {
  if (auto ok = check_words(options); !ok) return std::unexpected(ok.error());
  const Topology topology = Topology::m420();
  PatternResult<std::vector<PhaseTransfer>> transfers = bad_option("unknown pattern \"" + options.pattern + "\"");
  if (options.pattern == "halo") transfers = halo(options, topology);
  if (options.pattern == "broadcast") transfers = broadcast(options, topology);
  if (options.pattern == "random") transfers = random(options, topology);
  if (options.pattern == "paired") transfers = paired(options, topology);
  if (!transfers) return std::unexpected(transfers.error());
  // The slots above keep every region apart and inside tile memory; a file
  // the compiler would refuse is never written.
  if (auto memory = check_memory_regions(*transfers); !memory) {
    return bad_option("generated " + options.pattern + " phase refused: " + to_string(memory.error()));
  }
  PhaseFile phase;
  phase.validation_budget = options.validation_budget;
  phase.transfers = std::move(*transfers);
  return phase;
}

}  // namespace vexil_exchange
