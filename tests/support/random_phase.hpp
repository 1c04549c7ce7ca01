// Seeded random phases for the placement, bound and simulation tests: the
// one generator every test that draws a phase uses. Transfers fall on a
// window of neighbouring tiles, so that they contend for tiles: ordinary
// multicasts, loopbacks (the source among its receivers), paired transfers
// to whole pairs (the source's own pair in a paired loopback), transfers
// that hold other tiles' outgoing paths, and base switches on sending tiles.
// Every transfer drawn plans; each option below says what to draw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "support/phase_slots.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange::testing {

// Word counts of ordinary loopbacks unless any count is asked for: around
// the short forms, the 29 words at which a loopback's own receive control
// once met its own send's first word at every offset, and around the
// lengths where the receive rows change form.
inline constexpr std::uint32_t kLoopbackWords[] = {1, 2, 3, 29, 51, 52, 53, 64, 65, 127, 128};

// Where each transfer reads and writes.
enum class PhaseSlots : std::uint8_t {
  // Sends from 0x40000 (0x50000 for 64-bit items) and every receive of a
  // transfer to one of four neighbouring doublewords from 0x60000, so that
  // some receives continue where the last one ended and some overlap (place
  // these with allow_memory_overlap).
  Shared = 0,
  // A region of its own per send and a slot of its own per receive
  // (give_own_slots), so that a simulation tells every word apart.
  Own = 1,
};

struct RandomPhaseOptions {
  // The window: between `fewest_tiles` and `most_tiles` neighbouring tiles,
  // anywhere on the board, or from tile 0 when `from_tile_zero`; of whole
  // pairs when `whole_pairs` (even start, even size).
  std::uint16_t fewest_tiles = 16;
  std::uint16_t most_tiles = 128;
  bool from_tile_zero = false;
  bool whole_pairs = false;

  std::size_t fewest_transfers = 4;
  std::size_t most_transfers = 40;

  // One transfer in `paired_in` is paired (0: none), to up to `most_pairs`
  // whole pairs, of 1 to `most_items` 64-bit items; one in
  // `reserved_partner_in` of those names the source's partner as its reserved
  // tile instead of leaving the default to do it.
  std::uint64_t paired_in = 4;
  std::uint64_t most_pairs = 3;
  std::uint32_t most_items = 96;
  std::uint64_t reserved_partner_in = 4;

  // Ordinary multicasts go to 1 to `most_receivers` tiles besides the
  // source, of 1 to `most_words` words. One in `reserved_in` holds another
  // window tile's outgoing path (0: none).
  std::uint64_t most_receivers = 4;
  std::uint32_t most_words = 200;
  std::uint64_t reserved_in = 6;

  // One transfer in `loopback_in` includes the source's own tile (its own
  // pair when paired; 0: none). Ordinary loopbacks move one of
  // kLoopbackWords, or any count up to `most_words` with
  // `loopback_any_count`.
  std::uint64_t loopback_in = 6;
  bool loopback_any_count = false;

  // Up to `most_switches` base switches, each on the source of a drawn
  // transfer, after a drawn transfer.
  std::uint64_t most_switches = 3;

  PhaseSlots slots = PhaseSlots::Own;

  // Keep only transfers that place alone (in a phase of their own).
  bool each_places_alone = false;
};

struct RandomPhase {
  std::vector<PhaseTransfer> transfers;
  std::vector<BaseSwitch> switches;
};

namespace random_phase_detail {

inline bool holds(const std::vector<std::uint16_t>& tiles, std::uint16_t tile) {
  return std::ranges::find(tiles, tile) != tiles.end();
}

}  // namespace random_phase_detail

// A phase drawn from `rng` as `options` say.
[[nodiscard]] inline RandomPhase random_phase(const Topology& board, SplitMix64& rng,
                                              const RandomPhaseOptions& options) {
  using random_phase_detail::holds;
  const std::uint64_t step = options.whole_pairs ? 2 : 1;
  const auto window = static_cast<std::uint16_t>(
      step * rng.between(options.fewest_tiles / step, options.most_tiles / step));
  const auto first = static_cast<std::uint16_t>(
      options.from_tile_zero ? 0 : step * rng.below((board.tile_count() - options.most_tiles) / step + 1));
  const auto tile = [&] { return static_cast<std::uint16_t>(first + rng.below(window)); };

  RandomPhase phase;
  const std::size_t count = rng.between(options.fewest_transfers, options.most_transfers);
  while (phase.transfers.size() < count) {
    PhaseTransfer transfer;
    transfer.source = tile();
    transfer.paired = options.paired_in != 0 && rng.chance(1, options.paired_in);
    const bool loopback = options.loopback_in != 0 && rng.chance(1, options.loopback_in);
    if (transfer.paired) {
      const auto partner = board.paired_logical(transfer.source);
      if (!partner) continue;
      if (loopback) {
        const auto low = std::min(transfer.source, *partner);
        transfer.receivers = {low, static_cast<std::uint16_t>(low + 1)};
      }
      for (std::uint64_t p = rng.between(1, options.most_pairs); p > 0; --p) {
        const std::uint16_t receiver = tile();
        const auto receiver_partner = board.paired_logical(receiver);
        if (!receiver_partner || receiver == transfer.source || receiver == *partner) continue;
        if (holds(transfer.receivers, receiver)) continue;
        transfer.receivers.push_back(receiver);
        transfer.receivers.push_back(*receiver_partner);
      }
      if (transfer.receivers.empty()) continue;
      transfer.words = static_cast<std::uint32_t>(rng.between(1, options.most_items));
      if (!loopback && options.reserved_partner_in != 0 && rng.chance(1, options.reserved_partner_in)) {
        transfer.reserved = std::vector<std::uint16_t>{*partner};
      }
    } else {
      if (loopback) transfer.receivers.push_back(transfer.source);
      const auto others = rng.between(1, std::min<std::uint64_t>(options.most_receivers, window - 1U));
      while (transfer.receivers.size() < others + (loopback ? 1 : 0)) {
        const std::uint16_t receiver = tile();
        if (receiver != transfer.source && !holds(transfer.receivers, receiver)) transfer.receivers.push_back(receiver);
      }
      transfer.words = loopback && !options.loopback_any_count
                           ? kLoopbackWords[rng.below(std::size(kLoopbackWords))]
                           : static_cast<std::uint32_t>(rng.between(1, options.most_words));
      if (options.reserved_in != 0 && rng.chance(1, options.reserved_in)) {
        const std::uint16_t held = tile();
        if (held != transfer.source) transfer.reserved = std::vector<std::uint16_t>{held};
      }
    }
    transfer.send_address = transfer.paired ? 0x50000 : 0x40000;
    const auto receive = static_cast<std::uint32_t>(
        options.slots == PhaseSlots::Shared ? 0x60000 + 8 * rng.below(4) : kFirstReceiveAddress);
    transfer.receive_addresses.assign(transfer.receivers.size(), receive);
    if (!plan_phase_transfer(board, transfer)) continue;
    if (options.each_places_alone && !place_phase(board, std::vector<PhaseTransfer>{transfer}, {}, {})) continue;
    phase.transfers.push_back(std::move(transfer));
  }
  if (options.slots == PhaseSlots::Own) give_own_slots(phase.transfers);
  for (std::uint64_t s = rng.below(options.most_switches + 1); s > 0; --s) {
    const auto after = static_cast<std::uint32_t>(rng.below(phase.transfers.size()));
    const std::uint16_t source = phase.transfers[rng.below(phase.transfers.size())].source;
    phase.switches.push_back({after, source, static_cast<std::uint8_t>(rng.below(16))});
  }
  return phase;
}

// Small crowded phases for the placement and bound tests: between `fewest`
// and `most` transfers among the tiles of three neighbouring pairs, so that
// nearly every two share a tile, each of which places alone; no switches.
[[nodiscard]] inline RandomPhaseOptions crowded_options(std::size_t fewest, std::size_t most) {
  RandomPhaseOptions options;
  options.fewest_tiles = options.most_tiles = 6;
  options.whole_pairs = true;
  options.fewest_transfers = fewest;
  options.most_transfers = most;
  options.paired_in = 3;
  options.most_items = 40;
  options.reserved_partner_in = 0;
  options.most_receivers = 3;
  options.most_words = 80;
  options.reserved_in = 0;
  options.loopback_in = 4;
  options.loopback_any_count = true;
  options.most_switches = 0;
  options.slots = PhaseSlots::Shared;
  options.each_places_alone = true;
  return options;
}

// The same, from a generator of its own seeded with `seed`.
[[nodiscard]] inline RandomPhase random_phase(const Topology& board, std::uint64_t seed,
                                              const RandomPhaseOptions& options) {
  SplitMix64 rng(seed);
  return random_phase(board, rng, options);
}

}  // namespace vexil_exchange::testing
