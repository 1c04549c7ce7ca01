// Runs finished tile programs: decodes each program into timed controls and
// payload sends, follows every sent item to the multiplexers that select it,
// and stores what they hear through each tile's incoming pointer.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "detail/tile_fields.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/simulation/simulation.hpp"
#include "vexil_exchange/topology/tile_memory.hpp"
#include "vexil_exchange/topology/topology.hpp"

namespace vexil_exchange {

namespace {

// Control values and send controls are read by the decoder
// (decode_control, decode_send_control); memory holds 32-bit words.
constexpr std::uint32_t kWordBytes = 4;
// Physical numbers: the row is bits 6-10, the pair partner differs in bit 1.
// Cycles from the multiplexer to the store stage, before the receiver's
// row term (2 cycles per row): an ordinary word is stored this long after it
// is heard; a paired item passes the format stage one cycle earlier and is
// stored one cycle later.
constexpr std::uint64_t kOrdinaryStoreLatency = 52;
constexpr std::uint64_t kPairedFormatLatency = 51;
constexpr std::uint64_t kPairedStoreLatency = 53;
constexpr std::uint64_t kCyclesPerRow = 2;
constexpr std::uint64_t kCycleLimit = std::numeric_limits<std::uint32_t>::max();

struct Control {
  std::uint64_t cycle = 0;
  DecodedControl value;
};

// An outgoing base write: the base `value` holds from `cycle` on.
struct BaseWrite {
  std::uint64_t cycle = 0;
  std::uint32_t value = 0;
};

// One run of payload items sent on consecutive cycles from consecutive
// addresses.
struct SendSegment {
  std::uint64_t cycle = 0;
  std::uint32_t items = 0;
  std::uint32_t address = 0;
  DecodedSendControl control;

  [[nodiscard]] std::uint64_t end() const noexcept { return cycle + items; }
};

// Where the next continuation send reads from, and how it drives the exchange.
struct SendCursor {
  std::uint32_t next_address = 0;
  DecodedSendControl control;
};

struct TileTrace {
  std::vector<Control> xpic;
  std::vector<Control> pic;
  std::vector<SendSegment> sends;
  std::uint64_t end = 0;
  // Outgoing base writes whose register the caller did not give.
  std::size_t outgoing_base_writes = 0;
};

class ProgramReader {
 public:
  ProgramReader(std::uint16_t tile, const std::optional<BaseRegisters>& registers,
                std::vector<SimulationFault>& faults)
      : tile_(tile), registers_(registers), faults_(faults) {}

  [[nodiscard]] Result<TileTrace> read(std::span<const std::uint32_t> words) {
    std::size_t offset = 0;
    while (offset < words.size()) {
      auto decoded = decode_operation(words, offset);
      if (!decoded) {
        fault(SimulationFaultKind::UndecodableProgram, offset, words[offset]);
        break;
      }
      if (decoded->operation.holds<PlanOperation::Return>()) break;
      apply(decoded->operation, decoded->advance, offset);
      clock_ += decoded->advance;
      if (clock_ > kCycleLimit) return std::unexpected(ExchangeError::schedule(ScheduleMessage::SimulationCycleOverflow));
      offset += decoded->width;
    }
    trace_.end = clock_;
    return std::move(trace_);
  }

 private:
  void fault(SimulationFaultKind kind, std::size_t offset, std::uint32_t word) {
    faults_.push_back(SimulationFault{kind, tile_, static_cast<std::uint32_t>(clock_),
                                      static_cast<std::uint32_t>(offset), word, tile_});
  }

  void control(const IncomingControl& c, std::uint64_t cycle) {
    auto& stream = c.stream == IncomingControlStream::Xpic ? trace_.xpic : trace_.pic;
    stream.push_back(Control{cycle, decode_control(c)});
  }

  // A send reads from the address its words carry plus the outgoing base in
  // effect when it issues; continuations count on from the carried address.
  void send_from(std::uint32_t address, std::uint32_t items, DecodedSendControl control) {
    trace_.sends.push_back(SendSegment{clock_, items, base_at(clock_) + address, control});
    cursor_ = SendCursor{address + items * control.item_bytes(), control};
  }

  // The outgoing base in effect at `cycle`: the value of the last write that
  // took effect at or before it, 0 before any.
  [[nodiscard]] std::uint32_t base_at(std::uint64_t cycle) const noexcept {
    std::uint32_t base = 0;
    for (const BaseWrite& write : bases_) {
      if (write.cycle <= cycle) base = write.value;
    }
    return base;
  }

  void apply(const PlanOperation& operation, std::uint32_t advance, std::size_t offset) {
    if (const auto* c = operation.get_if<PlanOperation::IncomingControl>()) {
      // A timed control word takes effect when its delay ends.
      control(c->control, clock_ + advance);
      return;
    }
    if (const auto* unknown = operation.get_if<PlanOperation::Unknown>()) {
      fault(SimulationFaultKind::UnknownInstruction, offset, unknown->word);
      return;
    }
    if (const auto* base = operation.get_if<PlanOperation::WriteBase>()) {
      if (base->incoming) return;
      // The new outgoing base takes effect when the write's cycles end; a
      // register the caller did not give is taken as 0.
      if (!registers_) ++trace_.outgoing_base_writes;
      assert(base->register_number < kBaseRegisterCount && "the write names one of m0 to m15");
      const std::uint32_t value = registers_ ? (*registers_)[base->register_number] : 0;
      bases_.push_back(BaseWrite{clock_ + advance, value});
      return;
    }
    if (const auto* send = operation.get_if<PlanOperation::Send>()) apply_send(*send, offset);
  }

  void apply_send(const PlanOperation::Send& send, std::size_t offset) {
    // A control carried by a send issues with it and takes effect one cycle later.
    for (const auto& c : send.controls) control(c, clock_ + 1);
    // The address field counts items: words, or 8-byte units for 64-bit items.
    switch (send.encoding) {
      case SendEncoding::Explicit: {
        const DecodedSendControl control = decode_send_control(*send.send_control);
        send_from(send.raw_operand * control.item_bytes(), send.words, control);
        return;
      }
      case SendEncoding::PicPair: {
        // With no direction the pair only carries its controls.
        const DecodedSendControl control = decode_send_control(*send.send_control);
        if (control.direction == 0) return;
        send_from(send.raw_operand * control.item_bytes(), send.words, control);
        return;
      }
      case SendEncoding::Offset: {
        if (!cursor_) {
          fault(SimulationFaultKind::UnanchoredSend, offset, send.raw_operand);
          return;
        }
        const DecodedSendControl control = decode_send_control(*send.send_control);
        send_from(cursor_->next_address + send.raw_operand * control.item_bytes(), send.words, control);
        return;
      }
      case SendEncoding::Pic:
        if (!cursor_) {
          fault(SimulationFaultKind::UnanchoredSend, offset, send.raw_operand);
          return;
        }
        send_from(cursor_->next_address, send.words, cursor_->control);
        return;
    }
  }

  std::uint16_t tile_;
  const std::optional<BaseRegisters>& registers_;
  std::vector<SimulationFault>& faults_;
  TileTrace trace_;
  std::vector<BaseWrite> bases_;  // outgoing base writes, in issue order
  std::uint64_t clock_ = 0;
  std::optional<SendCursor> cursor_;
};

// An item on its way to a tile's store stage.
struct PendingStore {
  std::uint64_t cycle = 0;
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  bool wide = false;
  std::uint16_t source = 0;
};

class PhaseRun {
 public:
  PhaseRun(const Topology& topology, const PhaseMemory& memory, const TileRegisters& registers)
      : topology_(topology), memory_(memory), registers_(registers) {
    const auto& table = topology.logical_to_physical();
    logical_of_.assign(kPhysicalTileLimit, kNoTile);
    for (std::size_t l = 0; l < table.size(); ++l) logical_of_[table[l]] = static_cast<std::int32_t>(l);
    traces_.resize(table.size());
    heard_.resize(table.size());
    values_.resize(table.size());
    formats_.resize(table.size());
    first_stores_.resize(table.size());
    pending_.resize(table.size());
    result_.tiles.resize(table.size());
  }

  [[nodiscard]] Result<PhaseSimulation> run(const TilePrograms& programs) {
    for (std::size_t t = 0; t < programs.size(); ++t) {
      if (!programs[t]) continue;
      if (auto ok = load(static_cast<std::uint16_t>(t), *programs[t]); !ok) return std::unexpected(ok.error());
    }
    for (std::size_t t = 0; t < traces_.size(); ++t) listen(static_cast<std::uint16_t>(t));
    for (std::size_t t = 0; t < traces_.size(); ++t) {
      if (auto ok = store(static_cast<std::uint16_t>(t)); !ok) return std::unexpected(ok.error());
    }
    report_unheard_and_stale_sends();
    std::stable_sort(result_.faults.begin(), result_.faults.end(), [](const auto& a, const auto& b) {
      return std::pair{a.cycle, a.tile} < std::pair{b.cycle, b.tile};
    });
    return std::move(result_);
  }

 private:
  static constexpr std::int32_t kNoTile = -1;

  // Reads `tile`'s program into its controls (in cycle order) and sends.
  [[nodiscard]] Result<void> load(std::uint16_t tile, std::span<const std::uint32_t> program) {
    static const std::optional<BaseRegisters> kNone;
    ProgramReader reader(tile, tile < registers_.size() ? registers_[tile] : kNone, result_.faults);
    auto trace = reader.read(program);
    if (!trace) return std::unexpected(trace.error());
    traces_[tile] = std::move(*trace);
    result_.outgoing_base_writes += traces_[tile].outgoing_base_writes;
    for (auto* stream : {&traces_[tile].xpic, &traces_[tile].pic}) {
      std::stable_sort(stream->begin(), stream->end(),
                       [](const Control& a, const Control& b) { return a.cycle < b.cycle; });
    }
    for (const auto& c : traces_[tile].pic) {
      if (c.value.format) formats_[tile].push_back(c);
    }
    const auto& sends = traces_[tile].sends;
    heard_[tile].resize(sends.size());
    values_[tile].resize(sends.size());
    for (std::size_t s = 0; s < sends.size(); ++s) {
      heard_[tile][s].assign(sends[s].items, 0);
      values_[tile][s] = sent_values(tile, sends[s]);
    }
    return {};
  }

  // The words a send's items carry, read once: the caller's memory as given.
  [[nodiscard]] std::vector<std::uint32_t> sent_values(std::uint16_t tile, const SendSegment& send) const {
    std::vector<std::uint32_t> values;
    const std::uint32_t item_bytes = send.control.item_bytes();
    const std::uint32_t words_per_item = item_bytes / kWordBytes;
    values.reserve(static_cast<std::size_t>(send.items) * words_per_item);
    for (std::uint32_t k = 0; k < send.items; ++k) {
      for (std::uint32_t w = 0; w < words_per_item; ++w) {
        values.push_back(read(tile, send.address + k * item_bytes + w * kWordBytes));
      }
    }
    return values;
  }

  [[nodiscard]] std::uint32_t physical(std::size_t tile) const { return topology_.logical_to_physical()[tile]; }
  [[nodiscard]] std::optional<std::uint16_t> logical(std::uint32_t physical_tile) const {
    if (physical_tile >= logical_of_.size() || logical_of_[physical_tile] == kNoTile) return std::nullopt;
    return static_cast<std::uint16_t>(logical_of_[physical_tile]);
  }
  [[nodiscard]] std::uint32_t read(std::uint16_t tile, std::uint32_t address) const {
    return tile < memory_.size() ? memory_[tile].read(address) : 0;
  }
  static std::uint64_t row_cycles(std::uint32_t physical_tile) {
    return kCyclesPerRow * detail::kTileRow.extract(physical_tile);
  }

  void fault(SimulationFaultKind kind, std::uint16_t tile, std::uint64_t cycle, std::uint32_t address,
             std::uint32_t value, std::uint16_t source) {
    result_.faults.push_back(
        SimulationFault{kind, tile, static_cast<std::uint32_t>(std::min(cycle, kCycleLimit)), address, value, source});
  }

  // Whether `tile`'s paired format is on at `cycle`: the last format control
  // at or before it started one.
  [[nodiscard]] bool format_on(std::uint16_t tile, std::uint64_t cycle) const {
    const auto& formats = formats_[tile];
    auto after = std::upper_bound(formats.begin(), formats.end(), cycle,
                                  [](std::uint64_t c, const Control& f) { return c < f.cycle; });
    return after != formats.begin() && std::prev(after)->value.operand != 0;
  }

  // Every selection interval of `tile`'s multiplexer hears the items its
  // source sent so that they arrive inside it.
  void listen(std::uint16_t tile) {
    const auto& xpic = traces_[tile].xpic;
    for (std::size_t i = 0; i < xpic.size(); ++i) {
      const std::uint64_t from = xpic[i].cycle;
      const std::uint64_t to = i + 1 < xpic.size() ? xpic[i + 1].cycle : std::numeric_limits<std::uint64_t>::max();
      if (from < to) hear(tile, xpic[i].value, from, to);
    }
  }

  void hear(std::uint16_t tile, const DecodedControl& selection, std::uint64_t from, std::uint64_t to) {
    if (selection.neutral) return;
    const std::uint32_t selected = selection.operand;
    const bool paired = selection.paired;
    const std::uint32_t receiver = physical(tile);
    // A paired selection names the sender with bit 1 flipped on the upper tile of the pair.
    const std::uint32_t sender_physical = paired ? selected ^ (receiver & detail::kPairBit) : selected;
    const auto sender = logical(sender_physical);
    if (!sender) return;
    const auto& sends = traces_[*sender].sends;
    if (sends.empty()) return;
    // An item sent at cycle s reaches the multiplexer at s + time_to_mux + 1.
    const std::int64_t lag = static_cast<std::int64_t>(time_to_mux(sender_physical, receiver)) + 1;
    const std::int64_t first_send = std::max<std::int64_t>(static_cast<std::int64_t>(from) - lag, 0);
    const std::int64_t last_send = to == std::numeric_limits<std::uint64_t>::max()
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : static_cast<std::int64_t>(to) - lag;  // exclusive
    if (last_send <= first_send) return;
    const auto route = static_cast<std::uint32_t>(direction(sender_physical, receiver));
    auto segment = std::upper_bound(sends.begin(), sends.end(), static_cast<std::uint64_t>(first_send),
                                    [](std::uint64_t cycle, const SendSegment& s) { return cycle < s.end(); });
    for (; segment != sends.end() && static_cast<std::int64_t>(segment->cycle) < last_send; ++segment) {
      if (!segment->control.reaches(route)) continue;
      const auto index = static_cast<std::size_t>(segment - sends.begin());
      const std::uint64_t begin = std::max<std::uint64_t>(segment->cycle, static_cast<std::uint64_t>(first_send));
      const std::uint64_t end = std::min<std::uint64_t>(segment->end(), static_cast<std::uint64_t>(last_send));
      for (std::uint64_t s = begin; s < end; ++s) {
        const auto k = static_cast<std::uint32_t>(s - segment->cycle);
        heard_[*sender][index][k] = 1;
        deliver(tile, paired, *sender, *segment, values_[*sender][index], k,
                static_cast<std::uint64_t>(static_cast<std::int64_t>(s) + lag));
      }
    }
  }

  void deliver(std::uint16_t tile, bool paired, std::uint16_t sender, const SendSegment& segment,
               const std::vector<std::uint32_t>& values, std::uint32_t k, std::uint64_t heard_cycle) {
    const std::uint32_t address = segment.address + k * segment.control.item_bytes();
    const bool wide = segment.control.wide;
    PendingStore item{0, wide ? values[2 * k] : values[k], wide ? values[2 * k + 1] : 0, wide, sender};
    if (paired != wide) {
      fault(SimulationFaultKind::WidthMismatch, tile, heard_cycle, address, item.low, sender);
      return;
    }
    const std::uint32_t receiver = physical(tile);
    if (!paired) {
      item.cycle = heard_cycle + kOrdinaryStoreLatency + row_cycles(receiver);
      pending_[tile].push_back(item);
      return;
    }
    // A paired selection feeds both tiles of the pair; each stores the item
    // when its own format is on.
    bool taken = false;
    const auto partner = logical(receiver ^ detail::kPairBit);
    for (const std::optional<std::uint16_t> q : {std::optional<std::uint16_t>{tile}, partner}) {
      if (!q) continue;
      if (!format_on(*q, heard_cycle + kPairedFormatLatency + row_cycles(receiver))) continue;
      item.cycle = heard_cycle + kPairedStoreLatency + row_cycles(receiver);
      pending_[*q].push_back(item);
      taken = true;
    }
    if (!taken) fault(SimulationFaultKind::UnformattedArrival, tile, heard_cycle, address, item.low, sender);
  }

  // Stores every item that reached `tile`'s store stage at its incoming
  // pointer, which each store advances by the item's size.
  [[nodiscard]] Result<void> store(std::uint16_t tile) {
    auto& pending = pending_[tile];
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingStore& a, const PendingStore& b) { return a.cycle < b.cycle; });
    auto& out = result_.tiles[tile];
    const auto& pic = traces_[tile].pic;
    std::size_t next_control = 0;
    std::optional<std::uint32_t> pointer;
    std::optional<std::uint64_t> previous_cycle;
    for (const auto& item : pending) {
      if (item.cycle > kCycleLimit) return std::unexpected(ExchangeError::schedule(ScheduleMessage::SimulationCycleOverflow));
      for (; next_control < pic.size() && pic[next_control].cycle <= item.cycle; ++next_control) {
        const DecodedControl& value = pic[next_control].value;
        if (!value.format) pointer = value.operand * kWordBytes;
      }
      if (previous_cycle == item.cycle) {
        fault(SimulationFaultKind::StoreCollision, tile, item.cycle, pointer.value_or(0), item.low, item.source);
        continue;
      }
      previous_cycle = item.cycle;
      if (!pointer) {
        fault(SimulationFaultKind::UnaddressedArrival, tile, item.cycle, 0, item.low, item.source);
        continue;
      }
      // The pointer moves on past the end, and every store there is lost.
      const std::uint32_t item_bytes = (item.wide ? 2 : 1) * kWordBytes;
      if (*pointer > kTileMemoryEnd - item_bytes) {
        fault(SimulationFaultKind::PastMemoryEnd, tile, item.cycle, *pointer, item.low, item.source);
        *pointer += item_bytes;
        continue;
      }
      out.writes.push_back(WrittenWord{*pointer, item.low, static_cast<std::uint32_t>(item.cycle), item.source});
      if (item.wide) {
        out.writes.push_back(
            WrittenWord{*pointer + kWordBytes, item.high, static_cast<std::uint32_t>(item.cycle), item.source});
      }
      *pointer += item_bytes;
    }
    report_overwrites(tile);
    out.program_cycles = static_cast<std::uint32_t>(traces_[tile].end);
    out.last_active_cycle = out.program_cycles;
    if (!out.writes.empty()) out.last_active_cycle = std::max(out.last_active_cycle, out.writes.back().cycle + 1);
    result_.last_active_cycle = std::max(result_.last_active_cycle, out.last_active_cycle);
    return {};
  }

  // A store to an address the tile already stored to this phase loses the
  // earlier word. Also keeps each address's first store for the stale-send check.
  void report_overwrites(std::uint16_t tile) {
    const auto& writes = result_.tiles[tile].writes;
    std::vector<std::size_t> order(writes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return writes[a].address < writes[b].address; });
    auto& first = first_stores_[tile];
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto& w = writes[order[i]];
      if (i > 0 && writes[order[i - 1]].address == w.address) {
        fault(SimulationFaultKind::Overwrite, tile, w.cycle, w.address, w.value, w.source);
        continue;
      }
      first.emplace_back(w.address, w.cycle);
    }
  }

  void report_unheard_and_stale_sends() {
    for (std::size_t t = 0; t < traces_.size(); ++t) {
      const auto tile = static_cast<std::uint16_t>(t);
      const auto& first_store = first_stores_[t];
      const auto& sends = traces_[t].sends;
      for (std::size_t s = 0; s < sends.size(); ++s) {
        for (std::uint32_t k = 0; k < sends[s].items; ++k) {
          const std::uint32_t address = sends[s].address + k * sends[s].control.item_bytes();
          const std::uint64_t cycle = sends[s].cycle + k;
          const std::uint32_t words_per_item = sends[s].control.item_bytes() / kWordBytes;
          if (heard_[t][s][k] == 0) {
            fault(SimulationFaultKind::UnheardSend, tile, cycle, address, values_[t][s][k * words_per_item], tile);
          }
          if (first_store.empty()) continue;
          for (std::uint32_t part = 0; part < words_per_item; ++part) {
            const std::uint32_t word_address = address + part * kWordBytes;
            const auto stored = std::lower_bound(first_store.begin(), first_store.end(), word_address,
                                                 [](const auto& f, std::uint32_t a) { return f.first < a; });
            if (stored != first_store.end() && stored->first == word_address && stored->second < cycle) {
              fault(SimulationFaultKind::StaleSend, tile, cycle, word_address, values_[t][s][k * words_per_item + part],
                    tile);
            }
          }
        }
      }
    }
  }

  const Topology& topology_;
  const PhaseMemory& memory_;
  std::vector<std::int32_t> logical_of_;
  std::vector<TileTrace> traces_;
  // Per tile, its paired format controls in cycle order.
  std::vector<std::vector<Control>> formats_;
  // Per sending tile, per send segment, per item: whether a multiplexer heard it.
  std::vector<std::vector<std::vector<std::uint8_t>>> heard_;
  // Per sending tile, per send segment: the words its items carry, two per 64-bit item.
  std::vector<std::vector<std::vector<std::uint32_t>>> values_;
  // Per tile, each address it stored to with the cycle of its first store, by address.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> first_stores_;
  std::vector<std::vector<PendingStore>> pending_;
  PhaseSimulation result_;
  const TileRegisters& registers_;
};

}  // namespace

Result<PhaseSimulation> simulate_phase(const Topology& topology, const TilePrograms& programs,
                                       const PhaseMemory& memory, const TileRegisters& registers) {
  if (programs.size() > topology.tile_count()) {
    return std::unexpected(ExchangeError::tile(static_cast<std::uint16_t>(programs.size())));
  }
  PhaseRun run(topology, memory, registers);
  return run.run(programs);
}

std::string_view to_string(SimulationFaultKind kind) noexcept {
  switch (kind) {
    case SimulationFaultKind::UndecodableProgram:
      return "UndecodableProgram";
    case SimulationFaultKind::UnknownInstruction:
      return "UnknownInstruction";
    case SimulationFaultKind::UnanchoredSend:
      return "UnanchoredSend";
    case SimulationFaultKind::UnheardSend:
      return "UnheardSend";
    case SimulationFaultKind::UnaddressedArrival:
      return "UnaddressedArrival";
    case SimulationFaultKind::UnformattedArrival:
      return "UnformattedArrival";
    case SimulationFaultKind::WidthMismatch:
      return "WidthMismatch";
    case SimulationFaultKind::StoreCollision:
      return "StoreCollision";
    case SimulationFaultKind::Overwrite:
      return "Overwrite";
    case SimulationFaultKind::StaleSend:
      return "StaleSend";
    case SimulationFaultKind::PastMemoryEnd:
      return "PastMemoryEnd";
  }
  return "SimulationFaultKind(?)";
}

std::ostream& operator<<(std::ostream& out, SimulationFaultKind kind) { return out << to_string(kind); }

std::ostream& operator<<(std::ostream& out, const SimulationFault& fault) {
  return out << "SimulationFault { kind: " << fault.kind << ", tile: " << fault.tile << ", cycle: " << fault.cycle
             << ", address: " << fault.address << ", value: " << fault.value << ", source: " << fault.source << " }";
}

std::ostream& operator<<(std::ostream& out, const WrittenWord& word) {
  return out << "WrittenWord { address: " << word.address << ", value: " << word.value << ", cycle: " << word.cycle
             << ", source: " << word.source << " }";
}

}  // namespace vexil_exchange
