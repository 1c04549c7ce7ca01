// The chain of waits of a placed phase. Every constraint the placement rules
// put on a transfer's offset is an edge from what released it (a transfer or
// a base switch) at an absolute cycle to an event of the transfer a fixed
// number of cycles after its offset. The edge that released a transfer last
// is its wait; walking those back from the end of the phase gives the chain,
// and walking all edges back from the end gives every transfer's slack.
#include "vexil_exchange/phase/critical_chain.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <queue>
#include <utility>

#include "detail/phase_placement.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// A constraint met by transfer `to`: its event `relative` cycles after its
// offset goes no earlier than `ready`, when `from_transfer` or `from_switch`
// (or nothing) released it. The offset it allows is `ready - relative`.
struct Edge {
  std::size_t to = 0;
  ChainWait kind = ChainWait::Start;
  std::uint16_t tile = 0;
  std::optional<std::size_t> from_transfer;
  std::optional<std::size_t> from_switch;
  std::uint32_t ready = 0;
  std::int64_t relative = 0;

  [[nodiscard]] std::int64_t allowed_offset() const noexcept { return std::int64_t{ready} - relative; }
};

// What a base switch followed on its tile: the tile's previous send or
// switch, or nothing.
struct SwitchRelease {
  ChainWait kind = ChainWait::Start;
  std::optional<std::size_t> from_transfer;
  std::optional<std::size_t> from_switch;
  std::uint32_t ready = 0;
};

struct ChainInput {
  std::span<const PhaseTransfer> transfers;
  std::span<const BaseSwitch> base_switches;
  const PlacedPhase& phase;
  const detail::PreparedPhase& prepared;
};

[[nodiscard]] std::int64_t sender_relative(const PlacedTransfer& placed) {
  return std::int64_t{placed.timing.payload_start} - placed.offset;
}

// Sends and base switches of each tile in time order: each send waits for
// the one before it, a switch follows the last of them, and a send after a
// switch waits for it to take effect.
void add_outgoing_edges(const ChainInput& in, std::vector<Edge>& edges, std::vector<SwitchRelease>& releases) {
  struct Outgoing {
    std::uint32_t cycles;
    bool is_switch;
    std::size_t index;
  };
  std::map<std::uint16_t, std::vector<Outgoing>> by_tile;
  for (std::size_t i = 0; i < in.transfers.size(); ++i) {
    by_tile[in.transfers[i].source].push_back({in.phase.transfers[i].timing.payload_start, false, i});
  }
  for (std::size_t s = 0; s < in.base_switches.size(); ++s) {
    by_tile[in.base_switches[s].tile].push_back({in.phase.base_switch_cycles[s], true, s});
  }
  for (auto& [tile, items] : by_tile) {
    // A send after a switch starts at or after its effective cycle, so on a
    // tie the switch comes first.
    std::ranges::stable_sort(items, [](const Outgoing& a, const Outgoing& b) {
      return a.cycles != b.cycles ? a.cycles < b.cycles : a.is_switch > b.is_switch;
    });
    for (std::size_t k = 0; k < items.size(); ++k) {
      const Outgoing& item = items[k];
      const Outgoing* before = k == 0 ? nullptr : &items[k - 1];
      if (item.is_switch) {
        SwitchRelease& release = releases[item.index];
        if (before == nullptr) continue;
        if (before->is_switch) {
          release = {ChainWait::BaseSwitch, std::nullopt, before->index, before->cycles};
        } else {
          release = {ChainWait::Send, before->index, std::nullopt, in.phase.transfers[before->index].timing.payload_end};
        }
        continue;
      }
      if (before == nullptr) continue;
      const PlacedTransfer& placed = in.phase.transfers[item.index];
      Edge edge{item.index, ChainWait::Send, tile, std::nullopt, std::nullopt, 0, sender_relative(placed)};
      if (before->is_switch) {
        edge.kind = ChainWait::BaseSwitch;
        edge.from_switch = before->index;
        edge.ready = before->cycles;
      } else {
        edge.from_transfer = before->index;
        edge.ready = in.phase.transfers[before->index].timing.payload_end;
      }
      edges.push_back(edge);
    }
  }
}

// Holds, in placement order: a transfer starts no earlier than the sender
// horizon of every transfer placed before it that reserved its source, and
// no earlier than the end of every earlier send and hold of a tile it
// reserves.
void add_hold_edges(const ChainInput& in, std::vector<Edge>& edges) {
  std::map<std::uint16_t, std::vector<std::size_t>> sends;
  std::map<std::uint16_t, std::vector<std::size_t>> holds;
  for (const std::uint32_t i : in.phase.order) {
    const PlacedTransfer& placed = in.phase.transfers[i];
    const std::uint16_t source = in.transfers[i].source;
    const auto& reserved = (*in.prepared.planned)[in.prepared.part_index(i)].reserved;
    for (const std::size_t p : holds[source]) {
      edges.push_back({i, ChainWait::Hold, source, p, std::nullopt, in.phase.transfers[p].timing.sender_horizon,
                       sender_relative(placed)});
    }
    for (const std::uint16_t tile : reserved) {
      for (const std::size_t p : sends[tile]) {
        edges.push_back({i, ChainWait::Send, tile, p, std::nullopt, in.phase.transfers[p].timing.payload_end, 0});
      }
      for (const std::size_t p : holds[tile]) {
        edges.push_back({i, ChainWait::Hold, tile, p, std::nullopt, in.phase.transfers[p].timing.sender_horizon, 0});
      }
    }
    sends[source].push_back(i);
    for (const std::uint16_t tile : reserved) holds[tile].push_back(i);
  }
}

// Receives of each tile in time order: a receive selects its source once the
// previous one's source has ended, sets its pointer once the previous
// payload has arrived, and starts a paired format only after an ordinary
// payload has drained. None of its controls issues during a base-switch
// write of the tile; one pushed past a write takes effect the cycle after.
void add_incoming_edges(const ChainInput& in, std::vector<Edge>& edges) {
  struct Incoming {
    std::uint32_t payload_start;
    std::size_t transfer;
    std::size_t receiver;
  };
  std::map<std::uint16_t, std::vector<Incoming>> by_tile;
  for (std::size_t i = 0; i < in.transfers.size(); ++i) {
    const auto& receivers = in.transfers[i].receivers;
    for (std::size_t k = 0; k < receivers.size(); ++k) {
      by_tile[receivers[k]].push_back({in.phase.transfers[i].timing.receivers[k].payload_start, i, k});
    }
  }
  std::map<std::uint16_t, std::map<std::uint32_t, std::size_t>> switches;  // tile -> effective cycle -> switch
  for (std::size_t s = 0; s < in.base_switches.size(); ++s) {
    switches[in.base_switches[s].tile].emplace(in.phase.base_switch_cycles[s], s);
  }
  const auto row = [&](const Incoming& r) -> const ReceiveRowTiming& {
    // A transfer placed in two parts reads as its first part.
    return in.prepared.prepared[in.prepared.part_index(r.transfer)].receivers[r.receiver];
  };
  const auto source_relative = [&](const Incoming& r) -> std::optional<std::uint32_t> {
    const ReceiveRowTiming& timing = row(r);
    return timing.source_cycles ? timing.source_cycles : timing.format_start_cycles;
  };
  for (auto& [tile, items] : by_tile) {
    std::ranges::stable_sort(items, {}, &Incoming::payload_start);
    const auto tile_switches = switches.find(tile);
    for (std::size_t k = 0; k < items.size(); ++k) {
      const Incoming& item = items[k];
      const PlacedTransfer& placed = in.phase.transfers[item.transfer];
      const ScheduledPayloadTiming& window = placed.timing.receivers[item.receiver];
      if (tile_switches != switches.end()) {
        for (const ReceiveEvent& event : row(item).events) {
          const std::int64_t at = std::int64_t{placed.offset} + event.cycles;
          const auto hit = tile_switches->second.find(static_cast<std::uint32_t>(at - 1));
          if (at < 1 || hit == tile_switches->second.end()) continue;
          edges.push_back({item.transfer, ChainWait::BaseSwitch, tile, std::nullopt, hit->second, hit->first,
                           std::int64_t{event.cycles} - 1});
        }
      }
      if (k == 0) continue;
      const Incoming& before = items[k - 1];
      const PlacedTransfer& previous = in.phase.transfers[before.transfer];
      const ScheduledPayloadTiming& previous_window = previous.timing.receivers[before.receiver];
      const std::uint32_t previous_words = previous_window.payload_end - previous_window.payload_start;
      const auto waits_for = [&](std::uint32_t ready, std::int64_t relative) {
        edges.push_back({item.transfer, ChainWait::Receive, tile, before.transfer, std::nullopt, ready, relative});
      };
      waits_for(previous_window.payload_end, std::int64_t{window.payload_start} - placed.offset);
      const auto source = source_relative(item);
      const auto previous_source = source_relative(before);
      if (source && previous_source) waits_for(previous.offset + *previous_source + previous_words, *source);
      const auto format = row(item).format_start_cycles;
      if (format && row(before).mode == ReceiveMode::Ordinary) waits_for(previous_window.payload_end, *format);
    }
  }
}

// The edge that released transfer `i` last among those its offset meets;
// none when nothing before it binds.
[[nodiscard]] const Edge* binding_edge(const std::vector<std::vector<const Edge*>>& incoming, std::size_t i) {
  const Edge* best = nullptr;
  for (const Edge* edge : incoming[i]) {
    if (edge->allowed_offset() < 0) continue;
    if (best == nullptr || edge->allowed_offset() > best->allowed_offset()) best = edge;
  }
  return best;
}

[[nodiscard]] std::uint32_t clamped_cycles(std::int64_t cycles) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(cycles, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Walks the waits back from what ends the phase.
[[nodiscard]] std::vector<ChainStep> chain_steps(const ChainInput& in,
                                                 const std::vector<std::vector<const Edge*>>& incoming,
                                                 const std::vector<SwitchRelease>& releases) {
  std::vector<ChainStep> steps;
  const std::uint32_t length = in.phase.event_cycles;
  std::optional<std::size_t> transfer;
  std::optional<std::size_t> base_switch;
  for (std::size_t i = 0; i < in.phase.transfers.size() && !transfer; ++i) {
    if (in.phase.transfers[i].timing.horizon == length) transfer = i;
  }
  for (std::size_t s = 0; s < in.base_switches.size() && !transfer && !base_switch; ++s) {
    if (in.phase.base_switch_cycles[s] == length) base_switch = s;
  }
  std::vector<bool> visited(in.phase.transfers.size(), false);
  std::uint32_t end = length;
  while (transfer || base_switch) {
    if (base_switch) {
      const std::size_t s = *base_switch;
      const SwitchRelease& release = releases[s];
      const std::uint32_t cycles = in.phase.base_switch_cycles[s];
      steps.push_back({std::nullopt, s, in.base_switches[s].tile, release.kind, release.from_transfer,
                       release.from_switch, release.ready, cycles - kExchangeBaseWriteAdvance, end});
      end = release.ready;
      transfer = release.from_transfer;
      base_switch = release.from_switch;
      if (transfer && visited[*transfer]) break;
      continue;
    }
    const std::size_t i = *transfer;
    visited[i] = true;
    const PlacedTransfer& placed = in.phase.transfers[i];
    const Edge* edge = binding_edge(incoming, i);
    if (edge == nullptr || (edge->from_transfer && visited[*edge->from_transfer])) {
      const ChainWait kind = placed.offset == 0 ? ChainWait::Start : ChainWait::Alignment;
      steps.push_back({i, std::nullopt, in.transfers[i].source, kind, std::nullopt, std::nullopt, 0, placed.offset,
                       end});
      break;
    }
    steps.push_back({i, std::nullopt, edge->tile, edge->kind, edge->from_transfer, edge->from_switch, edge->ready,
                     clamped_cycles(std::int64_t{placed.offset} + edge->relative), end});
    end = edge->ready;
    transfer = edge->from_transfer;
    base_switch = edge->from_switch;
  }
  return steps;
}

// Slack, walked back from the phase end over every edge: a transfer may move
// as late as its own horizon allows and as late as every transfer or switch
// it releases can absorb. An edge lowers what released it to the slack of
// what it released plus the cycles between them, so the slacks are the
// largest values, below what each horizon allows, that every edge admits.
// Those cycles are never negative on a transfer's edge, so walked from the
// smallest slack up (as the shortest routes of a graph are found), each
// transfer's slack is settled once it is taken; a switch's release can
// lower a slack already taken, which is then taken again.
class SlackWalk {
 public:
  SlackWalk(const ChainInput& in, const std::vector<Edge>& edges, const std::vector<SwitchRelease>& releases)
      : in_(in), releases_(releases), transfers_(in.phase.transfers.size()), into_(transfers_) {
    const std::int64_t length = in.phase.event_cycles;
    slack_.resize(transfers_ + releases.size());
    for (std::size_t i = 0; i < transfers_; ++i) slack_[i] = length - in.phase.transfers[i].timing.horizon;
    for (std::size_t s = 0; s < releases.size(); ++s) slack_[transfers_ + s] = length - in.phase.base_switch_cycles[s];
    // Only the constraints in force when the transfer was placed.
    for (const Edge& edge : edges) {
      if (edge.allowed_offset() >= 0 && edge.allowed_offset() <= in.phase.transfers[edge.to].offset) {
        into_[edge.to].push_back(&edge);
      }
    }
  }

  [[nodiscard]] std::vector<std::uint32_t> slacks() {
    for (std::size_t node = 0; node < slack_.size(); ++node) queue_.push({slack_[node], node});
    while (!queue_.empty()) {
      const auto [slack, node] = queue_.top();
      queue_.pop();
      if (slack == slack_[node]) release_into(node);
    }
    std::vector<std::uint32_t> result(transfers_);
    for (std::size_t i = 0; i < transfers_; ++i) result[i] = clamped_cycles(slack_[i]);
    return result;
  }

 private:
  // Nodes are transfers, then base switches.
  template <class Release>
  [[nodiscard]] std::optional<std::size_t> releaser(const Release& release) const {
    if (release.from_transfer) return *release.from_transfer;
    if (release.from_switch) return transfers_ + *release.from_switch;
    return std::nullopt;
  }

  void lower(std::optional<std::size_t> node, std::int64_t bound) {
    if (!node || bound >= slack_[*node]) return;
    slack_[*node] = bound;
    queue_.push({bound, *node});
  }

  // Lowers what released `node` to the room `node` leaves it.
  void release_into(std::size_t node) {
    if (node >= transfers_) {
      const std::size_t s = node - transfers_;
      const SwitchRelease& release = releases_[s];
      const std::int64_t room =
          slack_[node] + std::int64_t{in_.phase.base_switch_cycles[s]} - kExchangeBaseWriteAdvance - release.ready;
      lower(releaser(release), std::max<std::int64_t>(room, 0));
      return;
    }
    for (const Edge* edge : into_[node]) {
      lower(releaser(*edge), slack_[node] + in_.phase.transfers[node].offset - edge->allowed_offset());
    }
  }

  struct Queued {
    std::int64_t slack;
    std::size_t node;
    // The smallest slack on top.
    friend bool operator<(const Queued& a, const Queued& b) noexcept {
      return a.slack != b.slack ? a.slack > b.slack : a.node > b.node;
    }
  };

  const ChainInput& in_;
  const std::vector<SwitchRelease>& releases_;
  std::size_t transfers_;
  std::vector<std::vector<const Edge*>> into_;  // by transfer: the edges it met
  std::vector<std::int64_t> slack_;             // by node
  std::priority_queue<Queued> queue_;
};

}  // namespace

std::string_view to_string(ChainWait wait) noexcept {
  switch (wait) {
    case ChainWait::Start:
      return "start";
    case ChainWait::Send:
      return "send";
    case ChainWait::Receive:
      return "receive";
    case ChainWait::Hold:
      return "hold";
    case ChainWait::BaseSwitch:
      return "base switch";
    case ChainWait::Alignment:
      return "alignment";
  }
  return "start";
}

std::string to_string(const ChainStep& step) {
  // A step whose releasing event comes before the event that waited (a send
  // that ends before its receive on a far tile begins) overlaps the step
  // above it; its cycles still count, negatively, towards the length.
  const bool overlaps = step.end_cycles < step.ready_cycles;
  std::string text = "cycles " + std::to_string(std::min(step.ready_cycles, step.end_cycles)) + "-" +
                     std::to_string(std::max(step.ready_cycles, step.end_cycles));
  if (overlaps) text += " (overlapping by " + std::to_string(step.ready_cycles - step.end_cycles) + ")";
  text += ": ";
  text += step.transfer ? "transfer " + std::to_string(*step.transfer)
                        : "base switch " + std::to_string(step.base_switch.value_or(0));
  text += " on tile " + std::to_string(step.tile);
  const std::string by = step.after_transfer ? "transfer " + std::to_string(*step.after_transfer)
                                             : "base switch " + std::to_string(step.after_base_switch.value_or(0));
  switch (step.waited_for) {
    case ChainWait::Start:
      text += " from the phase start";
      break;
    case ChainWait::Send:
      text += " after the send of " + by;
      break;
    case ChainWait::Receive:
      text += " after the receive of " + by;
      break;
    case ChainWait::Hold:
      text += " after the hold of " + by;
      break;
    case ChainWait::BaseSwitch:
      text += " after the write of " + by;
      break;
    case ChainWait::Alignment:
      text += " after alignment cycles";
      break;
  }
  if (step.lost_cycles() > 0 && step.waited_for != ChainWait::Alignment) {
    text += " (" + std::to_string(step.lost_cycles()) + (step.lost_cycles() == 1 ? " cycle" : " cycles") + " lost)";
  }
  return text;
}

std::vector<std::uint16_t> chain_tiles(const CriticalChain& chain, std::span<const PhaseTransfer> transfers) {
  std::vector<std::uint16_t> tiles;
  for (const ChainStep& step : chain.steps) {
    tiles.push_back(step.tile);
    if (!step.transfer || *step.transfer >= transfers.size()) continue;
    const PhaseTransfer& transfer = transfers[*step.transfer];
    tiles.push_back(transfer.source);
    tiles.insert(tiles.end(), transfer.receivers.begin(), transfer.receivers.end());
  }
  std::ranges::sort(tiles);
  const auto repeated = std::ranges::unique(tiles);
  tiles.erase(repeated.begin(), repeated.end());
  return tiles;
}

PhaseResult<CriticalChain> critical_chain(const Topology& topology, std::span<const PhaseTransfer> transfers,
                                          std::span<const BaseSwitch> base_switches, const PlacedPhase& phase) {
  assert(phase.transfers.size() == transfers.size() && "the phase was placed from these transfers");
  assert(phase.base_switch_cycles.size() == base_switches.size() && "the phase was placed with these switches");
  auto prepared = detail::prepare_phase(topology, transfers, base_switches);
  if (!prepared) return std::unexpected(prepared.error());
  const ChainInput in{transfers, base_switches, phase, *prepared};
  std::vector<Edge> edges;
  std::vector<SwitchRelease> releases(base_switches.size());
  add_outgoing_edges(in, edges, releases);
  add_hold_edges(in, edges);
  add_incoming_edges(in, edges);
  std::vector<std::vector<const Edge*>> incoming(transfers.size());
  for (const Edge& edge : edges) {
    // A constraint that would allow only a later offset than the placed one
    // was not in force when the transfer was placed (a receive placed into a
    // gap, say).
    if (edge.allowed_offset() <= phase.transfers[edge.to].offset) incoming[edge.to].push_back(&edge);
  }
  CriticalChain chain;
  chain.steps = chain_steps(in, incoming, releases);
  chain.slack = SlackWalk(in, edges, releases).slacks();
  return chain;
}

}  // namespace vexil_exchange
