// Program encoding: the SENDPIC word that fuses one receive control into a
// send, and the sender row reading the encoder builds on (words, word
// addresses). The SENDPICP pair, which fuses two, is a receive-event word
// (words/receive_events.hpp).
//
// The encoder of whole tile programs works inside the library: a tile's
// program is read from its schedule (`finish` below) or from the builder's
// finished phase (builder.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vexil_exchange/error.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/schedule/schedule.hpp"
#include "vexil_exchange/words/receive_events.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Sender messages.

// The one SEND of a sender row and the number of payload words the row sends
// (its SEND and send-offs together).
struct SenderPayload {
  std::uint32_t initial_instruction = 0;
  std::uint32_t payload_words = 0;

  friend constexpr bool operator==(const SenderPayload&, const SenderPayload&) = default;
};

// Reads the row's SEND and payload size. Errors: Schedule("multiple initial
// sends"), ("sender payload") for a row without a SEND, ("sender payload
// overflow").
[[nodiscard]] Result<SenderPayload> sender_payload(const Row& row);

// The SEND `instruction` resized to send `words` words (1 to 64), keeping its
// direction and base. Schedule("initial send size") for any other word or size.
[[nodiscard]] Result<std::uint32_t> resize_send(std::uint32_t instruction, std::uint32_t words);

// SENDPIC: a send of `count_minus_one` + 1 words (<= 63) that also writes the
// one control of `event`, whose `instruction` carries the control value (an
// XPIC delay for the XPIC kinds, a PIC delay for the PIC kinds). Errors:
// Schedule("SENDPIC count"), ("base switch inside send") for OutgoingBase.
[[nodiscard]] Result<std::uint32_t> encode_send_control(std::uint32_t count_minus_one, const ReceiveEvent& event);

// ---------------------------------------------------------------------------
// A tile schedule's program.

// The encoding of the current contents: the cached one, or a new one resumed
// from the prefix and cached (the first value stored by concurrent readers
// wins). Errors: those of build_scheduled_program; nothing is cached then.
[[nodiscard]] Result<std::shared_ptr<const EncodedSchedule>> encoded(const TileProgramSchedule& schedule);

// The tile's program words (an owned copy of the encoding's words).
[[nodiscard]] Result<std::vector<std::uint32_t>> finish(const TileProgramSchedule& schedule);

}  // namespace vexil_exchange
