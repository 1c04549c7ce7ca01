// Builder operation sequences: random transfers (ordinary, paired, loopback,
// reserved tiles) placed at searched offsets (validated or deferred) or at
// explicit ones, outgoing base switches and validation budgets, on a few
// tiles of the 1472-tile board and their pair partners.
//
// Properties:
// - a failed operation changes nothing: every tile's schedule, and
//   the cached encoding it held, is as before (an encoding may be cached
//   where none was: a search encodes the tiles it reads);
// - a transfer that plans places at its searched offset;
// - the encodings the builder keeps (resumed from earlier ones) equal fresh
//   encodings of the same schedules;
// - `finish` succeeds while every transfer went to a searched offset, and
//   gives each tile its fresh encoding;
// - a whole phase placed by `place_phase` (given or optimised order) has
//   programs that validate against a builder rebuilt from the offsets it
//   reports, and lasts no less than its lower bound, whose reason names
//   input transfers.
//
// Loopback transfers are no exception: every one that plans places, also
// the one whose own teardown is delayed a cycle past its own send's start.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <iostream>
#include <string_view>
#include <map>
#include <vector>

#include "fuzz_input.hpp"
#include "vexil_exchange/phase/builder.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/diagnostics/validation.hpp"
#include "vexil_exchange/phase/placement.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "support/schedule_layout.hpp"

namespace {

using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;
namespace vx = vexil_exchange;
using Tiles = std::vector<std::uint16_t>;

const vx::Topology& m420() {
  static const vx::Topology topology = vx::Topology::m420();
  return topology;
}

// VEXIL_FUZZ_TRACE=1 prints every operation, for reducing a finding by hand.
bool tracing() {
  static const bool on = std::getenv("VEXIL_FUZZ_TRACE") != nullptr;
  return on;
}

std::ostream& operator<<(std::ostream& out, const Tiles& tiles) {
  out << '{';
  for (std::size_t i = 0; i < tiles.size(); ++i) out << (i == 0 ? "" : ", ") << tiles[i];
  return out << '}';
}

// The tiles of one sequence: a few tiles of the 1472-tile board, read from
// the input, and their pair partners, with their physical numbers (so their
// routes and timings are the board's), numbered 0, 1, ... in that order.
// A small builder keeps every step cheap, and every tile is compared.
vx::Topology draw_topology(FuzzInput& in, std::size_t& drawn) {
  std::vector<std::uint16_t> physical;
  const auto add = [&physical](std::uint16_t logical) {
    const std::uint16_t p = *m420().physical(logical);
    if (std::ranges::find(physical, p) == physical.end()) physical.push_back(p);
  };
  drawn = 2 + in.u8() % 5;
  std::vector<std::uint16_t> chosen;
  for (std::size_t i = 0; i < drawn; ++i) {
    const auto logical = static_cast<std::uint16_t>(in.u16() % m420().tile_count());
    add(logical);
    chosen.push_back(logical);
  }
  for (const auto logical : chosen) {
    if (const auto partner = m420().paired_logical(logical)) add(*partner);
  }
  drawn = std::min(drawn, physical.size());
  if (tracing()) std::cerr << "tiles (physical) " << physical << '\n';
  auto topology = vx::Topology::from_table(physical);
  require(topology.has_value(), "board tiles make a topology");
  return std::move(*topology);
}


// Stops the run, naming the library's error.
[[noreturn]] void fail(std::string_view what, const vx::ExchangeError& error) {
  std::cerr << "library error: " << error << '\n';
  require(false, what);
  std::abort();
}

// A schedule's contents and cached encoding, for before-and-after checks.
void require_unchanged(const vx::TileProgramSchedule& before, const vx::TileProgramSchedule& after) {
  require(before.senders() == after.senders() && before.reserved_sender_end() == after.reserved_sender_end() &&
              before.base_switches() == after.base_switches() && before.receive_events() == after.receive_events() &&
              before.event_cycles() == after.event_cycles() && before.receive_stream() == after.receive_stream(),
          "a failed operation leaves the tile's schedule");
  using Access = vx::TileProgramScheduleTestAccess;
  require(Access::encoding_prefix(before) == Access::encoding_prefix(after) &&
              Access::dirty_senders(before) == Access::dirty_senders(after) &&
              Access::dirty_events(before) == Access::dirty_events(after),
          "a failed operation leaves the tile's encoding prefix");
  require(!Access::encoded(before).has_value() || Access::encoded(before) == Access::encoded(after),
          "a failed operation keeps the tile's cached encoding");
}

// The same schedule without any cached encoding or prefix.
vx::TileProgramSchedule without_encodings(const vx::TileProgramSchedule& schedule) {
  using Access = vx::TileProgramScheduleTestAccess;
  vx::TileProgramSchedule fresh;
  Access::senders(fresh) = schedule.senders();
  Access::reserved_sender_end(fresh) = schedule.reserved_sender_end();
  Access::base_switches(fresh) = schedule.base_switches();
  Access::receive_events(fresh) = schedule.receive_events();
  Access::event_cycles(fresh) = schedule.event_cycles();
  Access::receive_stream(fresh) = schedule.receive_stream();
  return fresh;
}

struct Transfer {
  std::uint16_t source = 0;
  Tiles receivers;  // as given to the builder
  Tiles reserved;
  std::uint32_t words = 0;
  vx::MulticastPlan plan;
  bool paired = false;
  bool loopback = false;
  bool bad_receivers = false;  // the builder must refuse them
  bool bad_reserved = false;   // the append must refuse them
};

class Sequence {
 public:
  explicit Sequence(FuzzInput& in)
      : in_(in), board_(draw_topology(in, drawn_)), builder_(tile_count()) {
    // The drawn tiles come first in the table (a repeated draw counts once).
    for (std::size_t i = 0; i < drawn_; ++i) pool_.push_back(static_cast<std::uint16_t>(i));
  }

  void run() {
    while (!in_.empty()) {
      switch (in_.u8() % 16) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
          searched(false);
          break;
        case 6:
        case 7:
        case 8:
          searched(true);
          break;
        case 9:
        case 10:
          explicit_offset();
          break;
        case 11:
        case 12:
          base_switch();
          break;
        case 13:
          whole_phase();
          break;
        case 14:
          if (in_.u8() % 4 == 0) {
            receive_gaps_ = !receive_gaps_;
            if (tracing()) std::cerr << "receive gaps " << (receive_gaps_ ? "on" : "off") << "\n";
            builder_.with_receive_gaps(receive_gaps_);
            break;
          }
          if (tracing()) std::cerr << "budget\n";
          builder_ = std::move(builder_).with_validation_budget(in_.flag() ? in_.u8() : in_.u16());
          break;
        default:
          finish();
          break;
      }
    }
    finish();
  }

 private:
  // A pool tile, or now and then one outside the board.
  std::uint16_t pick() {
    const std::uint8_t v = in_.u8();
    if (v == 0xFF) return static_cast<std::uint16_t>(tile_count() + in_.u8());
    return pool_[v % pool_.size()];
  }

  std::optional<Transfer> draw_transfer() {
    Transfer t;
    const std::uint8_t kind = in_.u8();
    const bool paired = (kind & 1) != 0;
    t.paired = paired;
    t.loopback = (kind & 2) != 0;
    t.source = pool_[in_.u8() % pool_.size()];
    t.words = static_cast<std::uint32_t>(in_.u8() % 8 == 0 ? in_.between(1, 4148) : in_.between(1, 80));
    const std::size_t extra = in_.u8() % 3;
    if (paired) {
      if (t.loopback) {
        const auto partner = board().paired_logical(t.source);
        if (!partner) return std::nullopt;
        t.receivers = {t.source, *partner};
      }
      for (std::size_t i = 0; i < extra + (t.loopback ? 0 : 1); ++i) {
        const std::uint16_t r = pool_[in_.u8() % pool_.size()];
        const auto partner = board().paired_logical(r);
        if (!partner) return std::nullopt;
        t.receivers.push_back(r);
        t.receivers.push_back(*partner);
      }
      auto plan = board().paired_multicast(t.source, t.receivers, t.words);
      if (!plan) return std::nullopt;
      t.plan = std::move(*plan);
      t.reserved = {*board().paired_logical(t.source)};
    } else {
      if (t.loopback) t.receivers.push_back(t.source);
      for (std::size_t i = 0; i < extra + (t.loopback ? 0 : 1); ++i) t.receivers.push_back(pool_[in_.u8() % pool_.size()]);
      auto plan = board().multicast(t.source, t.receivers, t.words, 0);
      if (!plan) return std::nullopt;
      t.plan = std::move(*plan);
    }
    t.loopback = std::ranges::find(t.receivers, t.source) != t.receivers.end();
    corrupt(t);
    return t;
  }

  // Now and then, lists the builder must refuse.
  void corrupt(Transfer& t) {
    const std::uint8_t how = in_.u8();
    switch (how % 16) {
      case 0:
        t.receivers.push_back(t.receivers.front());  // one receiver more than the plan's rows
        t.bad_receivers = true;
        break;
      case 1:
        if (t.receivers.size() >= 2) {
          t.receivers.back() = t.receivers.front();  // a repeated receiver
          t.bad_receivers = true;
        }
        break;
      case 2:
        t.receivers.back() = static_cast<std::uint16_t>(tile_count() + how / 16);  // not on the board
        t.bad_receivers = true;
        break;
      case 3:
        t.reserved.push_back(t.source);
        t.bad_reserved = true;
        break;
      case 4:
        t.reserved.push_back(pick());
        t.reserved.push_back(t.reserved.back());
        t.bad_reserved = true;
        break;
      case 5:
        t.reserved.push_back(pick());
        t.bad_reserved = std::ranges::find(t.reserved, t.source) != t.reserved.end() ||
                         t.reserved.back() >= tile_count() ||
                         std::ranges::count(t.reserved, t.reserved.back()) > 1;
        break;
      default:
        break;
    }
  }

  std::uint32_t requested() {
    // Offsets stay far from the end of the 32-bit timeline: a program there
    // holds thousands of delay words, and checking them would slow the
    // search for everything else tenfold (the unit tests run out of cycles).
    return in_.u8() < 16 ? in_.u16() : 0;
  }

  std::vector<vx::TileProgramSchedule> snapshot() const {
    std::vector<vx::TileProgramSchedule> copy;
    copy.reserve(tile_count());
    for (const auto& schedule : builder_.tile_states()) copy.push_back(schedule);
    return copy;
  }

  void require_unchanged_since(const std::vector<vx::TileProgramSchedule>& before) const {
    std::size_t i = 0;
    for (const auto& schedule : builder_.tile_states()) require_unchanged(before[i++], schedule);
  }

  // The builder's encoding of a tile, resumed from what it cached, equals a
  // fresh encoding of the same schedule.
  void require_fresh_encoding(std::uint16_t tile) const {
    if (tile >= tile_count()) return;
    const auto& schedule = builder_.tile_states()[tile];
    const auto kept = vx::finish(schedule);
    const auto fresh = vx::finish(without_encodings(schedule));
    if (!kept || !fresh) {
      require(!kept && !fresh && kept.error() == fresh.error(), "a resumed encoding fails as a fresh one does");
      if (only_searched_) fail("a placed tile encodes", kept.error());
      return;
    }
    require(*kept == *fresh, "an incremental encoding equals a fresh one");
  }

  void searched(bool deferred) {
    auto t = draw_transfer();
    if (!t) return;
    auto prepared = prepare(t->plan);
    if (!prepared) return;
    const std::uint32_t from = requested();
    if (tracing()) {
      std::cerr << (deferred ? "deferred" : "searched") << " source " << t->source << " receivers " << t->receivers
                << " reserved " << t->reserved << " words " << t->words << (t->paired ? " paired" : "") << " from "
                << from << '\n';
    }

    auto before = snapshot();
    vx::Result<std::uint32_t> offset = std::unexpected(vx::ExchangeError::validation_budget_exceeded());
    if (!deferred) {
      offset = builder_.earliest_transfer_offset(t->source, t->reserved, t->receivers, *prepared, t->words, from);
    }
    if (!offset && offset.error() == vx::ExchangeError::validation_budget_exceeded()) {
      deferred = true;
      offset = builder_.earliest_transfer_offset_deferred(t->source, t->reserved, t->receivers, *prepared,
                                                          t->words, from);
    }
    if (!offset) {
      if (tracing()) std::cerr << "  refused: " << offset.error() << '\n';
      require_unchanged_since(before);
      if (t->bad_receivers || t->bad_reserved) return;
      // After an append at an explicit offset the tiles obey the timing rules
      // but need not encode, and a validated search then need not succeed.
      if (!only_searched_) return;
      fail("a transfer that plans finds an offset", offset.error());
    }
    // The deferred search reads timing alone and leaves a repeated receiver
    // to the append.
    require(!t->bad_receivers || deferred, "the validated search refuses receivers that do not match the plan");

    before = snapshot();
    const auto timing = builder_.append_transfer_at(t->source, t->reserved, t->receivers, *prepared, *offset, t->words);
    if (!timing) {
      require_unchanged_since(before);
      if (t->bad_receivers || t->bad_reserved) return;
      fail("a transfer places at its searched offset", timing.error());
    }
    require(!t->bad_receivers && !t->bad_reserved, "the append refuses bad receiver and reserved lists");
    if (tracing()) std::cerr << "  placed at " << *offset << (deferred ? " (deferred)" : "") << '\n';
    last_offset_ = *offset;
    require_fresh_encoding(t->source);
    for (const auto r : t->receivers) require_fresh_encoding(r);
  }

  void explicit_offset() {
    auto t = draw_transfer();
    if (!t) return;
    auto prepared = prepare(t->plan);
    if (!prepared) return;
    const std::uint32_t offset = last_offset_ + in_.u8() % 64 + in_.u8() % 64;
    if (tracing()) {
      std::cerr << "explicit source " << t->source << " receivers " << t->receivers << " reserved " << t->reserved
                << " words " << t->words << (t->paired ? " paired" : "") << " at " << offset << '\n';
    }
    const auto before = snapshot();
    const auto timing = builder_.append_transfer_at(t->source, t->reserved, t->receivers, *prepared, offset, t->words);
    if (!timing) {
      require_unchanged_since(before);
      return;
    }
    require(!t->bad_receivers && !t->bad_reserved, "the append refuses bad receiver and reserved lists");
    // Only the timing rules were checked: the tiles may not encode at that
    // offset, so finish may fail from here on.
    only_searched_ = false;
  }

  void base_switch() {
    const std::uint16_t tile = pick();
    const std::uint8_t register_number = in_.u8() % 17;
    if (tracing()) std::cerr << "switch tile " << tile << " register " << int{register_number} << '\n';
    const auto before = snapshot();
    const auto switched = builder_.switch_outgoing_base(tile, register_number);
    if (!switched) {
      if (tracing()) std::cerr << "  refused: " << switched.error() << '\n';
      require_unchanged_since(before);
      require(tile >= tile_count() || register_number > 15 ||
                  !only_searched_,
              "a base switch on a board tile from a register succeeds");
      return;
    }
    require(tile < tile_count() && register_number <= 15, "a base switch refuses bad tiles and registers");
    require_fresh_encoding(tile);
  }

  void finish() {
    const auto before = snapshot();
    const auto programs = builder_.finish();
    require_unchanged_since(before);
    if (!programs) {
      if (!only_searched_) return;
      fail("finish succeeds after appends at searched offsets", programs.error());
    }
    const auto& states = builder_.tile_states();
    require(programs->programs.size() == states.size() && programs->tile_event_cycles.size() == states.size(),
            "one program and horizon per tile");
    std::uint32_t longest = 0;
    for (std::size_t tile = 0; tile < states.size(); ++tile) {
      const auto& schedule = states[tile];
      require(programs->tile_event_cycles[tile] == schedule.event_cycles(), "a tile's horizon is its schedule's");
      longest = std::max(longest, schedule.event_cycles());
      require(programs->programs[tile].has_value() == (schedule.event_cycles() != 0),
              "a tile has a program exactly when it has a horizon");
      if (!programs->programs[tile]) continue;
      if (tracing()) {
        std::cerr << "  tile " << tile << ": " << programs->programs[tile]->size() << " words, "
                  << schedule.event_cycles() << " cycles\n";
      }
      const auto fresh = vx::finish(without_encodings(schedule));
      require(fresh.has_value() && *fresh == *programs->programs[tile], "a finished program is the fresh encoding");
    }
    require(programs->event_cycles == longest, "the phase lasts as long as its longest tile");
  }

  // A few transfers placed as one phase by the library's placement, checked
  // against a builder of its own that appends each transfer at the offset
  // the placement reports, in the order it reports.
  void whole_phase() {
    std::vector<vx::PhaseTransfer> phase;
    // Every send reads a region of its own and every receive lands in a slot
    // of its own, 8-byte aligned, so that the memory check passes them.
    std::map<std::uint16_t, std::uint32_t> next_send;
    std::map<std::uint16_t, std::uint32_t> next_receive;
    const auto region_at = [](std::map<std::uint16_t, std::uint32_t>& next, std::uint16_t tile, std::uint32_t first,
                              std::uint32_t bytes) {
      auto& at = next.try_emplace(tile, first).first->second;
      const std::uint32_t start = at;
      at += (bytes + 7U) & ~7U;
      return start;
    };
    const std::size_t count = 1 + in_.u8() % 4;
    for (std::size_t i = 0; i < count; ++i) {
      auto t = draw_transfer();
      if (!t || t->bad_receivers || t->bad_reserved) continue;
      vx::PhaseTransfer transfer;
      transfer.source = t->source;
      transfer.receivers = t->receivers;
      transfer.words = t->words;
      transfer.paired = t->paired;
      transfer.reserved = t->reserved;
      const std::uint32_t bytes = t->words * (t->paired ? 8U : 4U);
      transfer.send_address = region_at(next_send, t->source, 0x10000, bytes);
      for (const auto receiver : t->receivers) {
        transfer.receive_addresses.push_back(region_at(next_receive, receiver, 0x80000, bytes));
      }
      phase.push_back(std::move(transfer));
    }
    if (phase.empty()) return;
    if (const auto memory = vx::check_memory_regions(phase); !memory) {
      fail("regions of their own pass the memory check", memory.error().error);
    }
    vx::PlacementOptions options;
    options.order = in_.flag() ? vx::PlacementOrder::Given : vx::PlacementOrder::Optimised;
    options.effort = in_.u8() % 2;
    options.seed = in_.u8();
    options.deferred = in_.u8() % 8 == 0;
    if (tracing()) std::cerr << "whole phase of " << phase.size() << " transfers\n";
    const auto placed = vx::place_phase(board(), phase, {}, options);
    if (!placed) fail("a phase of transfers that plan is placed", placed.error().error);
    require(placed->event_cycles >= placed->lower_bound, "no phase beats its lower bound");
    const vx::LowerBoundReason& reason = placed->lower_bound_reason;
    require(std::ranges::is_sorted(reason.transfers) &&
                std::ranges::adjacent_find(reason.transfers) == reason.transfers.end() &&
                (reason.transfers.empty() || reason.transfers.back() < phase.size()),
            "the bound's reason names input transfers, each once");
    require(placed->order.size() == phase.size() && placed->transfers.size() == phase.size(),
            "every transfer is placed once");

    auto rebuilt = vx::PhaseProgramBuilder(tile_count()).with_receive_gaps(true);
    for (const auto index : placed->order) {
      require(index < phase.size(), "the order names input transfers");
      const auto planned = vx::plan_phase_transfer(board(), phase[index]);
      require(planned.has_value(), "a placed transfer plans");
      const auto prepared = prepare(planned->plan);
      require(prepared.has_value(), "a placed transfer prepares");
      const auto& at = placed->transfers[index];
      const auto timing = rebuilt.append_transfer_at(phase[index].source, planned->reserved, phase[index].receivers,
                                                     *prepared, at.offset, phase[index].words);
      require(timing.has_value() && *timing == at.timing, "a transfer appends at its reported offset and timing");
    }
    std::uint32_t longest = 0;
    std::size_t with_programs = 0;
    for (std::size_t tile = 0; tile < rebuilt.tile_states().size(); ++tile) {
      longest = std::max(longest, rebuilt.tile_states()[tile].event_cycles());
      if (rebuilt.tile_states()[tile].event_cycles() != 0) ++with_programs;
    }
    require(placed->event_cycles == longest && placed->tiles.size() == with_programs,
            "the placed phase has the rebuilt phase's length and tiles");
    for (const auto& program : placed->tiles) {
      const auto& schedule = rebuilt.tile_states()[program.tile];
      require(program.event_cycles == schedule.event_cycles(), "a placed tile has its rebuilt horizon");
      const auto valid = vx::validate_tile_program(program.tile, schedule, program.program);
      if (!valid) fail("a placed program validates against its rebuilt schedule", valid.error());
    }
  }

  const vx::Topology& board() const { return board_; }
  std::uint16_t tile_count() const { return static_cast<std::uint16_t>(board_.tile_count()); }

  FuzzInput& in_;
  std::size_t drawn_ = 0;
  vx::Topology board_;
  vx::PhaseProgramBuilder builder_;
  Tiles pool_;
  bool only_searched_ = true;
  std::uint32_t last_offset_ = 0;  // the latest searched offset
  bool receive_gaps_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Sequence(in).run();
  return 0;
}
