/*
 * Edits exchange rows that are already built: it writes the memory address of a send or a receive
 * pointer, groups sends whose addresses must move together, clears addresses from a copy, and puts
 * a delay in front of a row. The address functions find their words with walk_instructions, whose
 * callback returns false to stop the walk. Functions that take a Row& check everything before they
 * write, so a failed call leaves the row as it was.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "vexil_exchange/topology/plans.hpp"
#include "vexil_exchange/topology/topology.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

// A send word whose bits 0-2 carry a send control (not all 0) reads memory.
bool sends_from_memory(std::uint32_t word) noexcept {
  return detail::is_form(detail::WordKind::Send, word) ||
         (is_send_control_pair(word) && detail::kSendDirection.extract(word) != 0);
}

// Bytes per address unit: 8 for a send of 64-bit items (bit 2 of the send
// control set), 4 for 32-bit items.
std::uint32_t item_shift(std::uint32_t word) noexcept {
  return (detail::kSendDirection.extract(word) & detail::kSendControlWideItems) != 0 ? detail::kWideItemShift
                                                                                   : detail::kWordAddressShift;
}

// The byte address a send word reads from.
std::uint32_t encoded_byte_address(std::uint32_t word) noexcept {
  return detail::kSendBase.extract(word) << item_shift(word);
}

// A PIC value with bit 18 clear is a pointer (the bit set marks a format).
bool is_pointer_delay(std::uint32_t word) noexcept {
  return detail::is_form(detail::WordKind::PicDelay, word) && !detail::kPicFormatFlag.extract(word);
}

}  // namespace

// The address must be a multiple of the word's own item size and fit the base field once shifted.
// With 8-byte items, 0x1008 is stored as 0x201, while 0x1004 is refused because its low three bits
// are not 0.
Result<void> patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address) {
  const auto fail = std::unexpected(ExchangeError::address(byte_address));
  if (!sends_from_memory(instruction)) return fail;
  const std::uint32_t shift = item_shift(instruction);
  if ((byte_address & ((1u << shift) - 1u)) != 0) return fail;
  const std::uint32_t field = byte_address >> shift;
  if (field > detail::kSendBase.max()) return fail;
  instruction = detail::kSendBase.replace(instruction, field);
  return {};
}

// Patches the first plain send only. Later sends and send-control pairs keep their addresses;
// sender_address_instruction_groups gives their positions and offsets.
Result<void> patch_sender_address(Row& row, std::uint32_t byte_address) {
  std::optional<std::size_t> send;
  detail::walk_instructions(row, [&](std::size_t position) {
    if (detail::is_form(detail::WordKind::Send, row[position])) send = position;
    return !send;
  });
  if (!send) return std::unexpected(ExchangeError::address(byte_address));
  return patch_sender_instruction(row[*send], byte_address);
}

// Each plain send opens a group at offset 0, and the sending pairs after it join with their byte
// offset from it. A send from 0x1000 followed by a pair from 0x1010 gives offsets 0 and 0x10, so a
// group can be moved by patching each word with a new base plus its offset.
Result<std::vector<AddressGroup>> sender_address_instruction_groups(std::span<const std::uint32_t> row) {
  std::vector<AddressGroup> groups;
  std::optional<std::uint32_t> source;
  std::optional<ExchangeError> failure;
  detail::walk_instructions(row, [&](std::size_t position) {
    const std::uint32_t word = row[position];
    if (detail::is_form(detail::WordKind::Send, word)) {
      groups.push_back({{position, 0}});
      source = encoded_byte_address(word);
    } else if (is_send_control_pair(word) && detail::kSendDirection.extract(word) != 0) {
      if (!source) {
        failure = ExchangeError::schedule(ScheduleMessage::SendpicpPrecedesInitialOutgoingSend);
      } else if (encoded_byte_address(word) < *source) {
        // Offsets are unsigned, so a pair that reads below its send would wrap around in the
        // subtraction.
        failure = ExchangeError::schedule(ScheduleMessage::SendpicpPrecedesOutgoingSource);
      } else if (groups.empty()) {
        failure = ExchangeError::schedule(ScheduleMessage::SendpicpOutgoingGroup);
      } else {
        groups.back().push_back({position, encoded_byte_address(word) - *source});
      }
    }
    return !failure;
  });
  if (failure) return std::unexpected(*failure);
  return groups;
}

std::vector<std::uint32_t> normalized_exchange_address_words(std::span<const std::uint32_t> row) {
  std::vector<std::uint32_t> words(row.begin(), row.end());
  // The walk follows the unedited row while the changes go to the copy, so clearing a field cannot
  // alter which positions are visited.
  detail::walk_instructions(row, [&](std::size_t position) {
    std::uint32_t& word = words[position];
    if (detail::is_form(detail::WordKind::Send, word)) {
      word = detail::kSendBase.replace(word, 0);
    } else if (is_send_control_pair(word)) {
      if (detail::kSendDirection.extract(word) != 0) word = detail::kSendBase.replace(word, 0);
      // With the PIC flag clear, the pointer sits in the word after the pair. If the row ends at
      // the pair there is nothing to clear.
      if (!detail::kSendControlPairPicFlag.extract(word) && position + 1 < words.size()) {
        words[position + 1] = detail::kSendControlPairPic.replace(words[position + 1], 0);
      }
    } else if (is_send_control(word) && detail::kSendControlSelector.extract(word) == detail::kSendControlPicSelector) {
      word = detail::kPicOperand.replace(word, 0);
    } else if (is_pointer_delay(word)) {
      word = detail::kPicOperand.replace(word, 0);
    }
    return true;
  });
  return words;
}

// The pointer is stored in 4-byte words, so byte address 0x50000 becomes 0x14000. Only the first
// pointer is replaced, and format delays are passed over because their operand is no address.
Result<void> patch_receiver_address(Row& row, std::uint32_t byte_address) {
  if (byte_address % 4u != 0 || byte_address / 4u > detail::kPicOperand.max()) {
    return std::unexpected(ExchangeError::address(byte_address));
  }
  const std::uint32_t word_address = byte_address / 4u;
  std::optional<std::size_t> pointer;
  bool truncated = false;
  detail::walk_instructions(row, [&](std::size_t position) {
    const std::uint32_t word = row[position];
    if (is_send_control_pair(word) && !detail::kSendControlPairPicFlag.extract(word)) {
      if (position + 1 < row.size()) {
        pointer = position + 1;
      } else {
        truncated = true;
      }
    } else if (is_pointer_delay(word)) {
      pointer = position;
    }
    return !pointer && !truncated;
  });
  if (truncated) return schedule_error(ScheduleMessage::TruncatedSendpicpPayload);
  if (!pointer) return std::unexpected(ExchangeError::address(byte_address));
  row[*pointer] = detail::kPicOperand.replace(row[*pointer], word_address);
  return {};
}

// Word 0 must be the sync word, so a receiver row from point_to_point, which starts with a patch
// index, has to go through finalize_point_receiver first.
Result<void> offset_plan(Row& row, std::uint32_t cycles) {
  if (cycles == 0) return {};
  if (row[0] != kSyncWord) return schedule_error(ScheduleMessage::PlanOffsetEntry);
  const auto end = std::ranges::find(row, kReturnWord);
  if (end == row.end()) return schedule_error(ScheduleMessage::PlanOffsetReturn);
  const auto end_position = static_cast<std::size_t>(end - row.begin());
  // Only the words behind the first return word count as free, and the shifted row overwrites
  // them.
  const std::size_t available = kRowWords - (end_position + 1);
  // Division rounded up; cycles is at least 1 here, so the subtraction cannot wrap. Exactly the
  // maximum advance needs one delay, one cycle more needs two.
  const std::size_t needed = (cycles - 1u) / kMaximumPlainDelayAdvance + 1u;
  if (available < needed) {
    return std::unexpected(
        ExchangeError::plan_offset_range(cycles, static_cast<std::uint32_t>(available) * kMaximumPlainDelayAdvance));
  }
  // Everything after the sync moves up; the delays go in right after it.
  std::copy_backward(row.begin() + 1, end + 1, end + 1 + static_cast<std::ptrdiff_t>(needed));
  std::uint32_t remaining = cycles;
  for (std::size_t i = 1; i <= needed; ++i) {
    const std::uint32_t step = std::min(remaining, kMaximumPlainDelayAdvance);
    // A delay lasts one cycle longer than its field says, hence the minus one.
    row[i] = delay(step - 1u);
    remaining -= step;
  }
  return {};
}

}  // namespace vexil_exchange
