// Builder operation sequences: random transfers (ordinary, paired, loopback,
// reserved tiles) placed at searched offsets (validated or deferred) or at
// explicit ones, outgoing base switches and validation budgets, on a few
// tiles of the 1472-tile board.
//
// Properties:
// - a failed operation changes nothing: every tracked tile's schedule, and
//   the cached encoding it held, is as before (an encoding may be cached
//   where none was: a search encodes the tiles it reads);
// - a transfer that plans places at its searched offset;
// - the encodings the builder keeps (resumed from earlier ones) equal fresh
//   encodings of the same schedules;
// - `finish` succeeds while every transfer went to a searched offset, and
//   gives each tile its fresh encoding; tiles no operation named stay empty.
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <iostream>
#include <set>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "vexil_exchange/builder.hpp"
#include "vexil_exchange/schedule.hpp"
#include "vexil_exchange/topology.hpp"

namespace {

using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;
namespace vx = vexil_exchange;
using Tiles = std::vector<std::uint16_t>;

// Two placement faults of the library are open: a loopback transfer (its
// source among its receivers) that no offset can place, failing with
// "unencodable initial send control", and placements of the deferred search
// that the encoder cannot align, failing with "SENDPICP instruction
// alignment" when the tile is encoded later. While they are open, this
// target lets exactly those errors pass in exactly those situations;
// everything else still stops the run.
constexpr bool kTolerateOpenLoopbackAndDeferredFaults = true;

const vx::Topology& board() {
  static const vx::Topology topology = vx::Topology::m420();
  return topology;
}

std::uint16_t tile_count() { return static_cast<std::uint16_t>(board().tile_count()); }

bool is_error(const vx::ExchangeError& error, std::string_view message) {
  return error == vx::ExchangeError::schedule(message);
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

// Stops the run, naming the library's error.
[[noreturn]] void fail(std::string_view what, const vx::ExchangeError& error) {
  std::cerr << "library error: " << error << '\n';
  require(false, what);
  std::abort();
}

// A schedule's contents and cached encoding, for before-and-after checks.
void require_unchanged(const vx::TileProgramSchedule& before, const vx::TileProgramSchedule& after) {
  require(before.senders == after.senders && before.reserved_sender_end == after.reserved_sender_end &&
              before.base_switches == after.base_switches && before.receive_events == after.receive_events &&
              before.event_cycles == after.event_cycles && before.receive_stream == after.receive_stream,
          "a failed operation leaves the tile's schedule");
  require(before.encoding_prefix == after.encoding_prefix && before.dirty_senders == after.dirty_senders &&
              before.dirty_events == after.dirty_events,
          "a failed operation leaves the tile's encoding prefix");
  require(!before.encoded.has_value() || before.encoded == after.encoded,
          "a failed operation keeps the tile's cached encoding");
}

// The same schedule without any cached encoding or prefix.
vx::TileProgramSchedule without_encodings(const vx::TileProgramSchedule& schedule) {
  vx::TileProgramSchedule fresh;
  fresh.senders = schedule.senders;
  fresh.reserved_sender_end = schedule.reserved_sender_end;
  fresh.base_switches = schedule.base_switches;
  fresh.receive_events = schedule.receive_events;
  fresh.event_cycles = schedule.event_cycles;
  fresh.receive_stream = schedule.receive_stream;
  return fresh;
}

struct Transfer {
  std::uint16_t source = 0;
  Tiles receivers;  // as given to the builder
  Tiles reserved;
  std::uint32_t words = 0;
  vx::MulticastPlan plan;
  bool loopback = false;
  bool bad_receivers = false;  // the builder must refuse them
  bool bad_reserved = false;   // the append must refuse them
};

class Sequence {
 public:
  explicit Sequence(FuzzInput& in) : in_(in), builder_(tile_count()) {
    const std::size_t n = 2 + in_.u8() % 5;
    for (std::size_t i = 0; i < n; ++i) {
      const auto tile = static_cast<std::uint16_t>(in_.u16() % tile_count());
      pool_.push_back(tile);
      tracked_.insert(tile);
      if (auto partner = board().paired_logical(tile)) tracked_.insert(*partner);
    }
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
        case 14:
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
    copy.reserve(tracked_.size());
    for (const auto tile : tracked_) copy.push_back(builder_.tile_states()[tile]);
    return copy;
  }

  void require_unchanged_since(const std::vector<vx::TileProgramSchedule>& before) const {
    std::size_t i = 0;
    for (const auto tile : tracked_) require_unchanged(before[i++], builder_.tile_states()[tile]);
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
      if (only_searched_ && !tolerate_deferred(tile, kept)) fail("a placed tile encodes", kept.error());
      return;
    }
    require(*kept == *fresh, "an incremental encoding equals a fresh one");
  }

  bool tolerate_loopback(const Transfer& t, const vx::ExchangeError& error) const {
    return kTolerateOpenLoopbackAndDeferredFaults && t.loopback &&
           is_error(error, "unencodable initial send control");
  }

  // A tile given a deferred placement may fail to encode later: with the
  // alignment error, or, when that placement was a loopback, with the
  // loopback's error (the deferred search misses that rule as well).
  template <class R>
  bool tolerate_deferred(std::uint16_t tile, const R& result) const {
    if (!kTolerateOpenLoopbackAndDeferredFaults || result) return false;
    return (deferred_tiles_.contains(tile) && is_error(result.error(), "SENDPICP instruction alignment")) ||
           (deferred_loopback_tiles_.contains(tile) && is_error(result.error(), "unencodable initial send control"));
  }

  template <class R>
  bool tolerate_deferred_any(const Transfer& t, const R& result) const {
    if (tolerate_deferred(t.source, result)) return true;
    return std::ranges::any_of(t.receivers, [&](std::uint16_t r) { return tolerate_deferred(r, result); });
  }

  void searched(bool deferred) {
    auto t = draw_transfer();
    if (!t) return;
    auto prepared = t->plan.prepare();
    if (!prepared) return;
    const std::uint32_t from = requested();
    if (tracing()) {
      std::cerr << (deferred ? "deferred" : "searched") << " source " << t->source << " receivers " << t->receivers
                << " reserved " << t->reserved << " words " << t->words << " from " << from << '\n';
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
      require_unchanged_since(before);
      if (t->bad_receivers || t->bad_reserved) return;
      // After an append at an explicit offset the tiles obey the timing rules
      // but need not encode, and a validated search then need not succeed.
      if (!only_searched_) return;
      if (tolerate_loopback(*t, offset.error()) || tolerate_deferred_any(*t, offset)) return;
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
      if (tolerate_loopback(*t, timing.error())) return;
      fail("a transfer places at its searched offset", timing.error());
    }
    require(!t->bad_receivers && !t->bad_reserved, "the append refuses bad receiver and reserved lists");
    if (tracing()) std::cerr << "  placed at " << *offset << (deferred ? " (deferred)" : "") << '\n';
    last_offset_ = *offset;
    if (deferred) {
      deferred_tiles_.insert(t->source);
      deferred_tiles_.insert(t->receivers.begin(), t->receivers.end());
      if (t->loopback) deferred_loopback_tiles_.insert(t->source);
    }
    require_fresh_encoding(t->source);
    for (const auto r : t->receivers) require_fresh_encoding(r);
  }

  void explicit_offset() {
    auto t = draw_transfer();
    if (!t) return;
    auto prepared = t->plan.prepare();
    if (!prepared) return;
    const std::uint32_t offset = last_offset_ + in_.u8() % 64 + in_.u8() % 64;
    if (tracing()) {
      std::cerr << "explicit source " << t->source << " receivers " << t->receivers << " reserved " << t->reserved
                << " words " << t->words << " at " << offset << '\n';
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
      require_unchanged_since(before);
      require(tile >= tile_count() || register_number > 15 ||
                  !only_searched_ || tolerate_deferred(tile, switched),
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
      if (kTolerateOpenLoopbackAndDeferredFaults &&
          ((!deferred_tiles_.empty() && is_error(programs.error(), "SENDPICP instruction alignment")) ||
           (!deferred_loopback_tiles_.empty() && is_error(programs.error(), "unencodable initial send control")))) {
        return;
      }
      fail("finish succeeds after appends at searched offsets", programs.error());
    }
    const auto& states = builder_.tile_states();
    require(programs->programs.size() == states.size() && programs->tile_event_cycles.size() == states.size(),
            "one program and horizon per tile");
    std::uint32_t longest = 0;
    for (std::size_t tile = 0; tile < states.size(); ++tile) {
      const auto& schedule = states[tile];
      require(programs->tile_event_cycles[tile] == schedule.event_cycles, "a tile's horizon is its schedule's");
      longest = std::max(longest, schedule.event_cycles);
      if (!tracked_.contains(static_cast<std::uint16_t>(tile))) {
        require(schedule.event_cycles == 0 && schedule.senders.len() == 0 && schedule.receive_events.len() == 0 &&
                    !programs->programs[tile],
                "a tile no operation named stays empty");
        continue;
      }
      require(programs->programs[tile].has_value() == (schedule.event_cycles != 0),
              "a tile has a program exactly when it has a horizon");
      if (!programs->programs[tile]) continue;
      if (tracing()) {
        std::cerr << "  tile " << tile << ": " << programs->programs[tile]->size() << " words, "
                  << schedule.event_cycles << " cycles\n";
      }
      const auto fresh = vx::finish(without_encodings(schedule));
      require(fresh.has_value() && *fresh == *programs->programs[tile], "a finished program is the fresh encoding");
    }
    require(programs->event_cycles == longest, "the phase lasts as long as its longest tile");
  }

  FuzzInput& in_;
  vx::PhaseProgramBuilder builder_;
  Tiles pool_;
  std::set<std::uint16_t> tracked_;         // every board tile an operation can name
  std::set<std::uint16_t> deferred_tiles_;  // tiles given a placement of the deferred search
  std::set<std::uint16_t> deferred_loopback_tiles_;  // sources of deferred loopback placements
  bool only_searched_ = true;
  std::uint32_t last_offset_ = 0;  // the latest searched offset
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Sequence(in).run();
  return 0;
}
