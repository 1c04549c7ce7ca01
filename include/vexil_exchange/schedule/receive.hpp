// Receive model: receive streams and receiver row timing at a schedule offset (cycles); the
// receive events themselves are words (words/receive_events.hpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words/receive_events.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// How a tile receives: ordinary 32-bit words, or paired 64-bit items.
enum class ReceiveMode : std::uint8_t {
  Ordinary = 0,
  Paired64 = 1,
};
[[nodiscard]] std::string_view to_string(ReceiveMode mode) noexcept;
std::ostream& operator<<(std::ostream& out, ReceiveMode mode);

// The incoming stream state that the last receive appended to a tile leaves
// behind. Cycles are absolute on the tile's timeline; addresses are bytes.
struct ReceiveStream {
  ReceiveMode mode = ReceiveMode::Ordinary;
  std::optional<std::uint32_t> paired_format;      // 1 or 2 when paired
  std::optional<std::uint32_t> format_end_cycles;  // the paired format's end event
  std::uint32_t source_end_cycles = 0;             // first cycle another source may be selected
  std::uint32_t pointer_end_cycles = 0;            // the payload has drained
  std::optional<std::uint32_t> next_address;       // just behind the last stored word

  friend bool operator==(const ReceiveStream&, const ReceiveStream&) = default;
};
std::ostream& operator<<(std::ostream& out, const ReceiveStream& stream);

// ---------------------------------------------------------------------------
// Receiver row timing. A receiver row's word 0 is the sync word, its timed
// body runs from word 1 to the first return word, and its first timed word
// issues at the schedule offset.

// One receiver row read at an offset: its controls in row order and the cycles
// of its key controls. Cycles are absolute; `pointer_address` is a byte address.
struct ReceiveRowTiming {
  ReceiveMode mode = ReceiveMode::Ordinary;
  std::vector<ReceiveEvent> events;
  std::optional<std::uint32_t> neutral_cycles;       // OrdinaryNeutral or PairedNeutral
  std::optional<std::uint32_t> source_cycles;        // OrdinarySource or PairedSource
  std::optional<std::uint32_t> format_start_cycles;  // Format with value 1 or 2
  std::optional<std::uint32_t> format_end_cycles;    // Format with value 0
  std::optional<std::uint32_t> pointer_cycles;       // Pointer or PairedPointer
  std::uint32_t horizon_cycles = 0;                  // end of the row's timed body
  std::optional<std::uint32_t> pointer_address;

  // The value (1 or 2) of the row's paired format start; absent for an
  // ordinary row.
  [[nodiscard]] std::optional<std::uint32_t> paired_format() const noexcept;

  friend bool operator==(const ReceiveRowTiming&, const ReceiveRowTiming&) = default;
};
std::ostream& operator<<(std::ostream& out, const ReceiveRowTiming& timing);

// One receive placed at a schedule offset behind the tile's previous receive:
// the events it adds (sorted by cycle) and the cycles it occupies. Cycles are
// absolute; `pointer_address` is a byte address.
struct ScheduledReceiverWindow {
  bool continues_format = false;  // continues the previous paired format without a new start
  std::vector<ReceiveEvent> events;
  std::uint32_t source_start = 0;   // first cycle of the source selection
  std::uint32_t source_end = 0;     // source_start + received words
  std::uint32_t payload_start = 0;  // cycle of the pointer event
  std::uint32_t payload_end = 0;    // payload_start + received words
  std::uint32_t horizon = 0;        // latest cycle the receive occupies
  std::optional<std::uint32_t> pointer_address;

  friend bool operator==(const ScheduledReceiverWindow&, const ScheduledReceiverWindow&) = default;
};
std::ostream& operator<<(std::ostream& out, const ScheduledReceiverWindow& window);

// Reads a receiver row whose first timed word issues at `schedule_offset`.
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing(const Row& row, std::uint32_t schedule_offset);

// `base` with `offset` added to every cycle; equals the same row read at
// `offset` when `base` was read at 0.
[[nodiscard]] Result<ReceiveRowTiming> receive_row_timing_from_base(const ReceiveRowTiming& base,
                                                                    std::uint32_t offset);

// Places a row timing read at offset 0 at `schedule_offset`, behind the
// tile's `previous` receive: controls that the previous receive left in place
// are not repeated, and an ordinary teardown follows the source end.
[[nodiscard]] Result<ScheduledReceiverWindow> scheduled_receive_window(const ReceiveRowTiming& base,
                                                                       std::uint32_t schedule_offset,
                                                                       std::uint32_t received_words,
                                                                       const std::optional<ReceiveStream>& previous);

// True when `existing`, an event already on the tile, is superseded by a new
// receive of `mode` placed as `window` behind the `previous` stream: the
// format end of a format the new receive continues, or a teardown at the very
// cycle where the new receive selects its source in the same mode.
[[nodiscard]] bool replaces_receive_event(const ReceiveEvent& existing, ReceiveMode mode,
                                          const ScheduledReceiverWindow& window,
                                          const ReceiveStream& previous) noexcept;

}  // namespace vexil_exchange
