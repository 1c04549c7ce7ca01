// Where a receive fits on a tile: the stream rule that orders a receive
// after the one before it and before the one after it, and the control rule
// that keeps its events clear of the tile's other controls, of the first
// cycles of its sends and of the writes of its base switches (cycles).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"

namespace vexil_exchange::detail {

// a - b, or 0 when b is larger.
[[nodiscard]] constexpr std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) noexcept {
  return a > b ? a - b : 0;
}

// True when a control taking effect on `cycles` issues during the write of a
// base switch that takes effect on `switch_cycles`: the write takes the 13
// cycles up to the switch.
[[nodiscard]] constexpr bool in_base_write(std::uint32_t switch_cycles, std::uint32_t cycles) noexcept {
  return cycles <= switch_cycles && switch_cycles - kExchangeBaseWriteAdvance < cycles;
}

// True when a control taking effect on `cycles` would issue with the first
// word of a send starting at `start`, on the cycle after the send starts: a
// SEND carries no control.
[[nodiscard]] constexpr bool on_first_send_word(std::uint32_t start, std::uint32_t cycles) noexcept {
  return start != std::numeric_limits<std::uint32_t>::max() && cycles == start + 1;
}

// True when a control taking effect on `cycles` falls on the first cycle of
// a send starting at `start`, or on the cycle after it: the send's first
// instruction cannot carry it.
[[nodiscard]] constexpr bool at_send_start(std::uint32_t start, std::uint32_t cycles) noexcept {
  return start == cycles || on_first_send_word(start, cycles);
}

// True for a receive's teardown: its ordinary or paired neutral selection.
[[nodiscard]] constexpr bool is_teardown(ReceiveEventKind kind) noexcept {
  return kind == ReceiveEventKind::OrdinaryNeutral || kind == ReceiveEventKind::PairedNeutral;
}

// The first cycle the write of a new base switch may start on the tile: the
// end of its last send and its last switch, whichever is later.
[[nodiscard]] std::uint32_t base_write_floor(const TileProgramSchedule& schedule) noexcept;

// The earliest cycle on which a base switch of the tile, its write starting
// no earlier than `write_start`, may take effect: its write holds no receive
// control of the tile. Schedule("base switch horizon overflow") when that
// lies past the last cycle.
[[nodiscard]] Result<std::uint32_t> earliest_base_switch(const TileProgramSchedule& schedule,
                                                         std::uint32_t write_start);

// The stream rule, behind the receive before: the lowest offset not below
// `requested` at which a row with timing `base` (read at offset 0) selects its
// source no earlier than `previous` ends its selection, sets its pointer (and
// starts a paired format after an ordinary receive) no earlier than the
// previous payload drained. Errors: Schedule("receive source timing"),
// ("receive pointer event").
[[nodiscard]] Result<std::uint32_t> offset_behind(const ReceiveRowTiming& base, const ReceiveStream& previous,
                                                  std::uint32_t requested);

// The stream rule for a window already placed: its selection and payload
// start no earlier than those of `previous` end.
[[nodiscard]] bool starts_behind(const ScheduledReceiverWindow& window, const ReceiveStream& previous) noexcept;

// The stream rule in a gap: the window's selection and payload end no later
// than the receive `after` starts its own, and that receive is ordinary and
// self contained, so nothing of it relies on the receive before it.
[[nodiscard]] bool ends_before(const ScheduledReceiverWindow& window, const ReceiveSlot& after) noexcept;

// The same rule in offsets: the last offset at which an ordinary row with
// timing `base` (read at offset 0, with a source selection and a pointer),
// receiving `received_words`, ends before `after`; none when no offset does.
[[nodiscard]] std::optional<std::uint32_t> last_offset_before(const ReceiveRowTiming& base,
                                                              std::uint32_t received_words,
                                                              const ReceiveSlot& after) noexcept;

// The control rule for a receive's events placed at one offset and moved
// along with it: no event shares its cycle with an event already on the tile
// that it cannot be issued with (unless the new receive supersedes it), takes
// effect on a send's first cycle or the cycle after it, or lies in a base
// switch's 13-cycle write.
//
// Each event keeps forward cursors into the tile's events, sends and
// switches, so a search that moves the events on tries its offsets in one
// pass; the distances asked must not decrease.
class ReceiveFit {
 public:
  // A receive of `mode` placed as `window` behind the tile's `previous`
  // stream: the events of the previous receive it replaces do not collide.
  struct Superseding {
    ReceiveMode mode;
    const ScheduledReceiverWindow& window;
    const ReceiveStream& previous;
  };

  // `superseding` is weighed at distance 0 only, where `window` lies.
  ReceiveFit(const TileProgramSchedule& schedule, std::span<const ReceiveEvent> events,
             std::optional<Superseding> superseding = std::nullopt);

  // How far past a distance the next offset worth trying lies: 0 cycles when
  // the events fit there. A base switch write moves the events at once past
  // the switch (`base_write` set); any other collision by one cycle.
  struct Skip {
    std::uint32_t cycles = 0;
    bool base_write = false;

    friend bool operator==(const Skip&, const Skip&) = default;
  };

  // The skip for the events moved `distance` cycles on.
  [[nodiscard]] Skip skip(std::uint64_t distance);

 private:
  struct Cursor {
    bool placed = false;
    std::size_t event = 0;
    std::size_t sender = 0;
    std::size_t base_switch = 0;
  };
  void place(std::size_t j);
  [[nodiscard]] bool collides(std::size_t j, std::uint32_t cycles, bool superseded_here);

  const TileProgramSchedule& schedule_;
  std::span<const ReceiveEvent> events_;
  std::optional<Superseding> superseding_;
  static constexpr std::size_t kFewEvents = 8;
  std::array<Cursor, kFewEvents> few_{};
  std::vector<Cursor> many_;
  std::span<Cursor> cursors_;
};

}  // namespace vexil_exchange::detail
