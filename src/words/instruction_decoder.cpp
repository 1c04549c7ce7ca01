// Instruction decoder: exchange-program words back into operations, their
// operands and the cycles they occupy, and the text forms of the operations.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "detail/word_fields.hpp"
#include "detail/word_forms.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

// Normalises both streams into one record of neutral, paired, format flag and operand. The fields
// that belong to the other stream are false, so a PIC control is never reported as neutral
// whatever its operand holds.
DecodedControl decode_control(const IncomingControl& control) noexcept {
  if (control.stream == IncomingControlStream::Xpic) {
    const std::uint32_t selection = detail::kXpicSelection.extract(control.value);
    return DecodedControl{selection == kNeutralSelection, detail::kXpicPairedFlag.extract(control.value) != 0,
                          false, selection};
  }
  return DecodedControl{false, false, detail::kPicFormatFlag.extract(control.value) != 0,
                        detail::kPicOperand.extract(control.value)};
}

// Splits the control byte into its direction bits and the flag for 64-bit items, which reaches and
// item_bytes then interpret.
DecodedSendControl decode_send_control(std::uint8_t send_control) noexcept {
  return DecodedSendControl{static_cast<std::uint8_t>(send_control & detail::kSendControlDirectionBits),
                            (send_control & detail::kSendControlWideItems) != 0};
}

// A direction that stands for both ways matches whatever route is asked for; otherwise the route
// must equal the direction exactly.
bool DecodedSendControl::reaches(std::uint32_t route) const noexcept {
  return direction == detail::kSendBothWays || direction == route;
}

std::uint32_t DecodedSendControl::item_bytes() const noexcept {
  // A 32-bit item's address counts words, a 64-bit item's 8-byte units.
  constexpr unsigned kNarrowItemShift = 2;
  // The shift is the base-2 logarithm of the item size: a narrow item gives 1 << 2 = 4 bytes.
  return std::uint32_t{1} << (wide ? detail::kWideItemShift : kNarrowItemShift);
}

namespace {

namespace fields = detail;

using Operation = PlanOperation;

using fields::form;
using fields::WordKind;

// The public width constant and the form table are separate definitions; this stops the build if
// they drift apart.
static_assert(form(WordKind::SendControlPair).width == kSendControlPairWidth);

// Keeps the low 8 bits. It is meant for values already extracted from a field, where the cast just
// narrows the type to that of the operation's member.
[[nodiscard]] std::uint8_t byte_of(std::uint32_t value) noexcept { return static_cast<std::uint8_t>(value); }

[[nodiscard]] std::uint16_t half_of(std::uint32_t value) noexcept { return static_cast<std::uint16_t>(value); }

// Code targets are stored as word addresses, so the shift turns the field into the byte address
// that Call and BranchIfZero carry.
[[nodiscard]] std::uint32_t code_address(fields::Field field, std::uint32_t word) noexcept {
  return field.extract(word) << fields::kWordAddressShift;
}

// SENDPIC: the selector names the stream. Below the PIC selectors it is the
// XPIC paired flag and the operand's low bits the selection; from them on it
// is 2 + the PIC format flag and the operand the PIC value's low 18 bits.
[[nodiscard]] IncomingControl send_control_operand(std::uint32_t word) noexcept {
  const std::uint32_t selector = fields::kSendControlSelector.extract(word);
  // With the PIC selectors starting at 2, selector 1 means XPIC with the paired flag set, and
  // selector 3 means PIC with format flag 3 - 2 = 1.
  if (selector < fields::kSendControlPicSelector) {
    // The value is rebuilt in the layout of an XPIC delay's value, so decode_control and the
    // listing read controls from sends and delays in the same way.
    return {IncomingControlStream::Xpic,
            fields::kXpicPairedFlag.insert(selector) | fields::kXpicSelection.extract(word)};
  }
  return {IncomingControlStream::Pic, fields::kPicFormatFlag.insert(selector - fields::kSendControlPicSelector) |
                                          fields::kPicOperand.extract(word)};
}

// The operation of a one-word form (every form but the SENDPICP pair).
[[nodiscard]] PlanOperation operation_of(WordKind kind, std::uint32_t word) {
  // Load and Store have the same fields in the same order. The unnamed argument is there just to
  // let the compiler deduce which of the two to build.
  const auto memory = [word]<class Access>(Access) {
    return Access{byte_of(fields::kMemoryData.extract(word)), byte_of(fields::kMemoryBase.extract(word)),
                  byte_of(fields::kMemoryDelta.extract(word)), half_of(fields::kMemoryWordOffset.extract(word))};
  };
  switch (kind) {
    case WordKind::Return:
      return Operation::Return{};
    // The operation holds no cycle count. The duration travels beside it, as the advance of the
    // DecodedOperation.
    case WordKind::PlainDelay:
      return Operation::Delay{};
    case WordKind::SetImmediate:
      return Operation::SetImmediate{byte_of(fields::kSetziRegister.extract(word)),
                                     fields::kSetziImmediate.extract(word)};
    // Both words put a register into a base register, so they share one operation and the flag
    // tells them apart. The special register's number is implied by the kind and is not stored.
    case WordKind::IncomingBaseWrite:
    case WordKind::OutgoingBaseWrite:
      return Operation::WriteBase{kind == WordKind::IncomingBaseWrite,
                                  byte_of(fields::kPutSpecialRegister.extract(word))};
    // Only the control value is kept from a PIC or XPIC delay; the cycles it waits are again found
    // in the advance.
    case WordKind::PicDelay:
      return Operation::IncomingControl{{IncomingControlStream::Pic, fields::kPicValue.extract(word)}};
    case WordKind::XpicDelay:
      return Operation::IncomingControl{{IncomingControlStream::Xpic, fields::kXpicValue.extract(word)}};
    // decode_operation handles this kind before calling here, since the second word is needed.
    // Where asserts are compiled out, the word is returned as Unknown.
    case WordKind::SendControlPair:
      assert(false && "a SENDPICP is decoded with its data word");
      return Operation::Unknown{word};
    // The word has no separate send control, hence nullopt. The operand is kept twice: raw, and
    // interpreted as the control that send_control_operand makes of its selector and low bits.
    case WordKind::SendControl:
      return Operation::Send{SendEncoding::Pic, fields::kSendControlWords.extract(word) + 1,
                             fields::kSendControlOperand.extract(word), std::nullopt, {send_control_operand(word)}};
    // Count fields hold one less than the number of words, so a stored 0 becomes one word. The
    // empty list at the end says that this send writes no control.
    case WordKind::Send:
      return Operation::Send{SendEncoding::Explicit, fields::kSendWords.extract(word) + 1,
                             fields::kSendBase.extract(word), byte_of(fields::kSendDirection.extract(word)), {}};
    // The count lies in two fields of the word, low and high, which the helper joins before the
    // one is added.
    case WordKind::SendOff:
      return Operation::Send{SendEncoding::Offset, fields::send_off_count_minus_one(word) + 1,
                             fields::kSendOffBase.extract(word), byte_of(fields::kSendOffDirection.extract(word)),
                             {}};
    case WordKind::Sync:
      return Operation::Sync{byte_of(fields::kSyncOperand.extract(word))};
    case WordKind::PutSpecial:
      return Operation::PutSpecial{byte_of(fields::kPutSpecialSpecial.extract(word)),
                                   byte_of(fields::kPutSpecialRegister.extract(word))};
    case WordKind::Branch:
      return Operation::Branch{byte_of(fields::kBrRegister.extract(word))};
    // The return register and the target come from the same word; the target is converted to a
    // byte address.
    case WordKind::Call:
      return Operation::Call{byte_of(fields::kCallReturnRegister.extract(word)),
                             code_address(fields::kCallTarget, word)};
    case WordKind::BranchIfZero:
      return Operation::BranchIfZero{byte_of(fields::kBrzRegister.extract(word)),
                                     code_address(fields::kBrzTarget, word)};
    case WordKind::Load:
      return memory(Operation::Load{});
    case WordKind::Store:
      return memory(Operation::Store{});
    // The signed cast restores negative immediates: a field of 0xFFFC becomes -4, not 65532.
    case WordKind::AddImmediate:
      // The field holds the immediate's 16-bit two's-complement pattern.
      return Operation::AddImmediate{byte_of(fields::kAddDestination.extract(word)),
                                     byte_of(fields::kAddSource.extract(word)),
                                     static_cast<std::int16_t>(half_of(fields::kAddImmediate.extract(word)))};
    // Logical immediates stay unsigned, so 0xFFFF is kept as 65535. The shift below uses the same
    // three fields.
    case WordKind::AndImmediate:
      return Operation::AndImmediate{byte_of(fields::kLogicDestination.extract(word)),
                                     byte_of(fields::kLogicSource.extract(word)),
                                     half_of(fields::kLogicImmediate.extract(word))};
    case WordKind::ShiftLeftImmediate:
      return Operation::ShiftLeftImmediate{byte_of(fields::kLogicDestination.extract(word)),
                                           byte_of(fields::kLogicSource.extract(word)),
                                           half_of(fields::kLogicImmediate.extract(word))};
    case WordKind::Unknown:
      return Operation::Unknown{word};
  }
  // Reached only by a kind outside the enumeration. The switch has no default, which lets
  // compilers warn when a new kind lacks a case.
  return Operation::Unknown{word};
}

// The cycles a decoded word is listed with: the table's listed rule, which
// gives a set-immediate one cycle where instruction_advance gives none.
[[nodiscard]] std::uint32_t listed_advance(WordKind kind, std::uint32_t word) noexcept {
  // Unknown is answered before the table is consulted: it takes no cycles.
  if (kind == WordKind::Unknown) return 0;
  const fields::WordForm& f = form(kind);
  return fields::advance_by(f.listed, f, word);
}

}  // namespace

// Works from the operation alone, so callers that no longer have the word can still step over it.
// A send in the PicPair encoding is the one case with a data word to count.
std::size_t operation_width(const PlanOperation& operation) noexcept {
  const auto* send = operation.get_if<Operation::Send>();
  const bool pair = send != nullptr && send->encoding == SendEncoding::PicPair;
  return pair ? form(WordKind::SendControlPair).width : fields::kSingleWord;
}

// Decodes the instruction starting at offset, which must lie inside words. A word of no known form
// is a successful result with an Unknown operation; the error is kept for a pair that is cut
// short. Callers must move on by the returned width, or a pair's data word would be decoded as an
// instruction.
Result<DecodedOperation> decode_operation(std::span<const std::uint32_t> words, std::size_t offset) {
  assert(offset < words.size() && "decode offset outside the program");
  const std::uint32_t word = words[offset];
  const WordKind kind = fields::word_kind(word);
  if (kind != WordKind::SendControlPair) {
    return DecodedOperation{operation_of(kind, word), listed_advance(kind, word), fields::kSingleWord};
  }
  // The data word is never issued: it belongs to this instruction.
  const std::size_t width = form(kind).width;
  // Subtracting is sound because offset is below the size. With 5 words and offset 4, one word
  // remains, which is less than the pair's two, so the program ends before the data word.
  if (words.size() - offset < width) return schedule_error(ScheduleMessage::TruncatedSendpicpPayload);
  const std::uint32_t data = words[offset + 1];
  // The data word carries both controls, but the PIC format flag sits in the first word. It is
  // inserted at its usual place so that the PIC value has the layout decode_control expects.
  const IncomingControl xpic{IncomingControlStream::Xpic, fields::kSendControlPairXpic.extract(data)};
  const IncomingControl pic{IncomingControlStream::Pic,
                            fields::kPicFormatFlag.insert(fields::kSendControlPairPicFlag.extract(word)) |
                                fields::kSendControlPairPic.extract(data)};
  // The controls are listed XPIC first, then PIC, and the printers keep that order.
  Operation::Send send{SendEncoding::PicPair, fields::kSendControlPairWords.extract(word) + 1,
                       fields::kSendControlPairSource.extract(word),
                       byte_of(fields::kSendControlPairControl.extract(word)),
                       {xpic, pic}};
  // The advance is worked out from the first word, which holds the count; the data word adds no
  // cycles of its own.
  return DecodedOperation{PlanOperation{std::move(send)}, listed_advance(kind, word), width};
}

// ---------------------------------------------------------------------------
// Text forms

std::string_view to_string(IncomingControlStream stream) noexcept {
  // A value outside the enumeration falls through the switch to the text with the question mark,
  // so printing never fails.
  switch (stream) {
    case IncomingControlStream::Pic:
      return "Pic";
    case IncomingControlStream::Xpic:
      return "Xpic";
  }
  return "IncomingControlStream(?)";
}

// These names show up in the text of a Send, through the stream operator below.
std::string_view to_string(SendEncoding encoding) noexcept {
  switch (encoding) {
    case SendEncoding::Explicit:
      return "Explicit";
    case SendEncoding::Offset:
      return "Offset";
    case SendEncoding::Pic:
      return "Pic";
    case SendEncoding::PicPair:
      return "PicPair";
  }
  return "SendEncoding(?)";
}

std::ostream& operator<<(std::ostream& out, IncomingControlStream stream) { return out << to_string(stream); }

std::ostream& operator<<(std::ostream& out, SendEncoding encoding) { return out << to_string(encoding); }

// The value prints as one raw decimal number, with the flag and operand left packed;
// decode_control is what separates them.
std::ostream& operator<<(std::ostream& out, const IncomingControl& control) {
  return out << "IncomingControl { stream: " << control.stream << ", value: " << control.value << " }";
}

namespace {

// Numbers print in decimal; 8-bit fields are numbers, not characters.
[[nodiscard]] unsigned number(std::uint8_t value) noexcept { return value; }

// Optional send control prints as Some(n) or None, so a missing control can be told from a control
// of 0.
void print_send(std::ostream& out, const Operation::Send& send) {
  out << "Send { encoding: " << send.encoding << ", words: " << send.words
      << ", raw_operand: " << send.raw_operand << ", send_control: ";
  if (send.send_control) {
    out << "Some(" << number(*send.send_control) << ")";
  } else {
    out << "None";
  }
  out << ", controls: [";
  // Starts empty and becomes a comma after the first control, so an empty list prints as [] and no
  // comma trails.
  const char* separator = "";
  for (const IncomingControl& control : send.controls) {
    out << separator << control;
    separator = ", ";
  }
  out << "] }";
}

}  // namespace

// The branch is picked at compile time for each alternative of the variant, so a branch may name
// members that exist only in its own type.
std::ostream& operator<<(std::ostream& out, const PlanOperation& operation) {
  std::visit(
      [&out](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        // The cycle count is not part of the operation and so cannot be printed here; the
        // DecodedOperation form shows it as advance.
        if constexpr (std::is_same_v<T, Operation::Delay>) {
          out << "Delay";
        } else if constexpr (std::is_same_v<T, Operation::SetImmediate>) {
          out << "SetImmediate { register: " << number(op.register_number) << ", value: " << op.value << " }";
        } else if constexpr (std::is_same_v<T, Operation::WriteBase>) {
          out << "WriteBase { incoming: " << (op.incoming ? "true" : "false")
              << ", register: " << number(op.register_number) << " }";
        } else if constexpr (std::is_same_v<T, Operation::IncomingControl>) {
          out << "IncomingControl(" << op.control << ")";
        } else if constexpr (std::is_same_v<T, Operation::Send>) {
          print_send(out, op);
        } else if constexpr (std::is_same_v<T, Operation::Sync>) {
          out << "Sync(" << number(op.value) << ")";
        } else if constexpr (std::is_same_v<T, Operation::Return>) {
          out << "Return";
        } else if constexpr (std::is_same_v<T, Operation::Unknown>) {
          out << "Unknown(" << op.word << ")";
        } else if constexpr (std::is_same_v<T, Operation::PutSpecial>) {
          out << "PutSpecial { special: " << number(op.special) << ", register: " << number(op.register_number)
              << " }";
        } else if constexpr (std::is_same_v<T, Operation::Branch>) {
          // Both types have the same member names, so one branch serves them and only the name
          // differs. The address printed is in bytes, in decimal.
          out << "Branch { register: " << number(op.register_number) << " }";
        } else if constexpr (std::is_same_v<T, Operation::Call> || std::is_same_v<T, Operation::BranchIfZero>) {
          out << (std::is_same_v<T, Operation::Call> ? "Call" : "BranchIfZero")
              << " { register: " << number(op.register_number) << ", target_address: " << op.target_address << " }";
        } else if constexpr (std::is_same_v<T, Operation::Load> || std::is_same_v<T, Operation::Store>) {
          out << (std::is_same_v<T, Operation::Load> ? "Load" : "Store") << " { data: " << number(op.data)
              << ", base: " << number(op.base) << ", delta: " << number(op.delta)
              << ", word_offset: " << op.word_offset << " }";
        } else {
          // The last branch takes what is left over. The assertion makes a newly added operation a
          // build error here instead of letting it print under a wrong name.
          static_assert(std::is_same_v<T, Operation::AddImmediate> || std::is_same_v<T, Operation::AndImmediate> ||
                            std::is_same_v<T, Operation::ShiftLeftImmediate>,
                        "every operation has a text form");
          const char* name = std::is_same_v<T, Operation::AddImmediate>   ? "AddImmediate"
                             : std::is_same_v<T, Operation::AndImmediate> ? "AndImmediate"
                                                                          : "ShiftLeftImmediate";
          out << name << " { destination: " << number(op.destination) << ", source: " << number(op.source)
              << ", immediate: " << op.immediate << " }";
        }
      },
      operation.variant);
  return out;
}

// Adds the cycles and the number of words consumed, which the operation's own text leaves out.
std::ostream& operator<<(std::ostream& out, const DecodedOperation& decoded) {
  return out << "DecodedOperation { operation: " << decoded.operation << ", advance: " << decoded.advance
             << ", width: " << decoded.width << " }";
}

// Goes through the stream operator, so the string and streamed forms cannot differ.
std::string to_string(const IncomingControl& control) {
  std::ostringstream out;
  out << control;
  return out.str();
}

std::string to_string(const PlanOperation& operation) {
  std::ostringstream out;
  out << operation;
  return out.str();
}

}  // namespace vexil_exchange
