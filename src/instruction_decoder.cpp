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
#include "vexil_exchange/diagnostic.hpp"
#include "vexil_exchange/words.hpp"

namespace vexil_exchange {

namespace {

namespace fields = detail;

using Operation = PlanOperation;

// A set-immediate issues in one cycle on the tile's timeline.
constexpr std::uint32_t kSetImmediateAdvance = 1;

// Makes the narrowing explicit for fields of at most 8 bits; higher bits would be dropped.
[[nodiscard]] std::uint8_t byte_of(std::uint32_t value) noexcept { return static_cast<std::uint8_t>(value); }

// Wraps an operation that occupies one program word. The caller supplies the cycles, which are
// independent of the width.
[[nodiscard]] DecodedOperation single(PlanOperation operation, std::uint32_t advance) {
  return DecodedOperation{std::move(operation), advance, 1};
}

// A send of `words` payload words, one cycle per word.
[[nodiscard]] DecodedOperation send(Operation::Send operation, std::size_t width) {
  // The count is read before the operation is moved from. Advance counts cycles and width counts
  // program words, so a paired send of 5 payload words has advance 5 and width 2.
  const std::uint32_t advance = operation.words;
  return DecodedOperation{PlanOperation{std::move(operation)}, advance, width};
}

// SENDPIC: the selector names the stream. Below the PIC selectors it is the
// XPIC paired flag and the operand's low bits the selection; from them on it
// is 2 + the PIC format flag and the operand the PIC value's low 18 bits.
[[nodiscard]] IncomingControl send_control_operand(std::uint32_t word) noexcept {
  // With the PIC selectors starting at 2, selector 1 means XPIC with the paired flag set, and
  // selector 3 means PIC with format flag 3 - 2 = 1.
  const std::uint32_t selector = fields::kSendControlSelector.extract(word);
  if (selector < fields::kSendControlPicSelector) {
    return {IncomingControlStream::Xpic,
            fields::kXpicPairedFlag.insert(selector) | fields::kXpicSelection.extract(word)};
  }
  // The flag is put back above the operand bits, so the value has the same layout as one decoded
  // from a PIC delay word.
  return {IncomingControlStream::Pic, fields::kPicFormatFlag.insert(selector - fields::kSendControlPicSelector) |
                                          fields::kPicOperand.extract(word)};
}

// Code targets are stored as word addresses; the shift turns them into the byte addresses that the
// decoded operations report.
[[nodiscard]] std::uint32_t code_address(fields::Field field, std::uint32_t word) noexcept {
  return field.extract(word) << fields::kWordAddressShift;
}

[[nodiscard]] std::uint16_t half_of(std::uint32_t value) noexcept { return static_cast<std::uint16_t>(value); }

// The scalar and control words other than return, setzi and the exchange
// base writes, which take no cycles on the exchange timeline; any other
// word is Unknown. The put test comes before the branch test: both share
// their top byte and only bit 15 tells them apart.
[[nodiscard]] PlanOperation decode_scalar(std::uint32_t word) noexcept {
  // Writes to the exchange base registers never get this far, because decode_operation takes them
  // first and gives them their own operation and advance.
  if (fields::kPutSpecialPattern.matches(word)) {
    return Operation::PutSpecial{byte_of(fields::kPutSpecialSpecial.extract(word)),
                                 byte_of(fields::kPutSpecialRegister.extract(word))};
  }
  // The return word has also been taken by then, so a Branch from here is a branch word other than
  // the return.
  if (fields::kBrPattern.matches(word)) return Operation::Branch{byte_of(fields::kBrRegister.extract(word))};
  if (fields::kCallPattern.matches(word)) {
    return Operation::Call{byte_of(fields::kCallReturnRegister.extract(word)), code_address(fields::kCallTarget, word)};
  }
  if (fields::kBrzPattern.matches(word)) {
    return Operation::BranchIfZero{byte_of(fields::kBrzRegister.extract(word)), code_address(fields::kBrzTarget, word)};
  }
  // Loads and stores share one field layout. The argument serves only to select the result type,
  // and the braces fill that type in the order data, base, delta, word offset, so both structs
  // must keep this order.
  const auto memory = [word]<class Access>(Access) {
    return Access{byte_of(fields::kMemoryData.extract(word)), byte_of(fields::kMemoryBase.extract(word)),
                  byte_of(fields::kMemoryDelta.extract(word)), half_of(fields::kMemoryWordOffset.extract(word))};
  };
  if (fields::kLd32Pattern.matches(word)) return memory(Operation::Load{});
  if (fields::kSt32Pattern.matches(word)) return memory(Operation::Store{});
  if (fields::kAddPattern.matches(word)) {
    // The field holds the immediate's 16-bit two's-complement pattern.
    const auto immediate = static_cast<std::int16_t>(half_of(fields::kAddImmediate.extract(word)));
    // The cast through a signed 16-bit type restores the sign: a field of 0xfff0 becomes -16.
    return Operation::AddImmediate{byte_of(fields::kAddDestination.extract(word)),
                                   byte_of(fields::kAddSource.extract(word)), immediate};
  }
  // AND and shift words share the logic fields. Their immediate stays unsigned, unlike that of the
  // add, so 0xfff0 is reported here as 65520.
  if (fields::kAndPattern.matches(word)) {
    return Operation::AndImmediate{byte_of(fields::kLogicDestination.extract(word)),
                                   byte_of(fields::kLogicSource.extract(word)),
                                   half_of(fields::kLogicImmediate.extract(word))};
  }
  if (fields::kShlPattern.matches(word)) {
    return Operation::ShiftLeftImmediate{byte_of(fields::kLogicDestination.extract(word)),
                                         byte_of(fields::kLogicSource.extract(word)),
                                         half_of(fields::kLogicImmediate.extract(word))};
  }
  // An unmatched word is kept whole instead of being an error, so a caller can print it and carry
  // on with the next word.
  return Operation::Unknown{word};
}

}  // namespace

// Decodes the operation that starts at offset. To walk a program, step the offset by the returned
// width, not by 1, or the data word of a paired send would be read as an instruction. The only
// error is a paired send cut off by the end of the program; unrecognised words succeed as Unknown.
Result<DecodedOperation> decode_operation(std::span<const std::uint32_t> words, std::size_t offset) {
  // An empty span fails this too, since no offset is below zero. The check disappears when
  // assertions are disabled, so callers must keep to the range themselves.
  assert(offset < words.size() && "decode offset outside the program");
  const std::uint32_t word = words[offset];

  // The order of the tests matters only where forms share bits: the return
  // is a branch word, which is neither a base write nor anything else here.
  if (word == kReturnWord) return single(Operation::Return{}, 0);
  // Delay words store the cycles minus one, so a field of 0 is one cycle and 71 is 72 cycles. The
  // other delay and send forms below add the 1 back in the same way.
  if (fields::kPlainDelayPattern.matches(word)) {
    return single(Operation::Delay{}, fields::kPlainDelayCycles.extract(word) + 1);
  }
  if (fields::kSetziPattern.matches(word)) {
    return single(Operation::SetImmediate{byte_of(fields::kSetziRegister.extract(word)),
                                          fields::kSetziImmediate.extract(word)},
                  kSetImmediateAdvance);
  }
  // The direction is kept in a variable because both base writes share the branch below and differ
  // in this flag alone.
  const bool incoming_base = fields::kIncomingBaseWritePattern.matches(word);
  if (incoming_base || fields::kOutgoingBaseWritePattern.matches(word)) {
    return single(Operation::WriteBase{incoming_base, byte_of(fields::kPutSpecialRegister.extract(word))},
                  kExchangeBaseWriteAdvance);
  }
  // This word both sets an incoming control and waits. The control value goes into the operation
  // and the wait into the advance, so a reader that looks only at Delay operations would
  // undercount the cycles.
  if (fields::kPicDelayPattern.matches(word)) {
    return single(Operation::IncomingControl{{IncomingControlStream::Pic, fields::kPicValue.extract(word)}},
                  fields::kPicDelayCycles.extract(word) + 1);
  }
  if (fields::kXpicDelayPattern.matches(word)) {
    return single(Operation::IncomingControl{{IncomingControlStream::Xpic, fields::kXpicValue.extract(word)}},
                  fields::kXpicDelayCycles.extract(word) + 1);
  }
  // The subtraction cannot wrap because offset lies inside the span. If this is the last word, one
  // word is left where the pair needs two, and decoding fails before the data word is read.
  if (fields::kSendControlPairPattern.matches(word)) {
    // The data word is never issued: it belongs to this instruction.
    if (words.size() - offset < kSendControlPairWidth) return schedule_error("truncated SENDPICP payload");
    // The data word holds the XPIC value and the low part of the PIC value.
    const std::uint32_t data = words[offset + 1];
    const IncomingControl xpic{IncomingControlStream::Xpic, fields::kSendControlPairXpic.extract(data)};
    // The PIC value is split over both words: its format flag comes from the instruction and the
    // rest from the data word. Joining them gives the same form that the single-control sends
    // report.
    const IncomingControl pic{IncomingControlStream::Pic,
                              fields::kPicFormatFlag.insert(fields::kSendControlPairPicFlag.extract(word)) |
                                  fields::kSendControlPairPic.extract(data)};
    // The controls are listed XPIC first, then PIC. Each one names its stream, so readers need not
    // rely on the position.
    return send(Operation::Send{SendEncoding::PicPair, fields::kSendControlPairWords.extract(word) + 1,
                                fields::kSendControlPairSource.extract(word),
                                byte_of(fields::kSendControlPairControl.extract(word)),
                                {xpic, pic}},
                kSendControlPairWidth);
  }
  if (fields::kSendControlPattern.matches(word)) {
    // The operand is reported twice: raw, and decoded as the one control it carries. The empty
    // optional says that this form has no send-control field, which differs from a field holding
    // 0.
    return send(Operation::Send{SendEncoding::Pic, fields::kSendControlWords.extract(word) + 1,
                                fields::kSendControlOperand.extract(word), std::nullopt,
                                {send_control_operand(word)}},
                1);
  }
  // A plain send changes no incoming control, so its list is empty, and its send-control value is
  // the direction field.
  if (fields::kSendPattern.matches(word)) {
    return send(Operation::Send{SendEncoding::Explicit, fields::kSendWords.extract(word) + 1,
                                fields::kSendBase.extract(word), byte_of(fields::kSendDirection.extract(word)),
                                {}},
                1);
  }
  if (fields::kSendOffPattern.matches(word)) {
    // The count comes from a helper instead of a single field extract, and like the other counts
    // it is stored minus one.
    return send(Operation::Send{SendEncoding::Offset, fields::send_off_count_minus_one(word) + 1,
                                fields::kSendOffBase.extract(word),
                                byte_of(fields::kSendOffDirection.extract(word)), {}},
                1);
  }
  // A sync adds nothing to the advance, so a sum of advances leaves out whatever time the tile
  // spends waiting at it.
  if (fields::kSyncPattern.matches(word)) {
    return single(Operation::Sync{byte_of(fields::kSyncOperand.extract(word))}, 0);
  }
  // Whatever remains is a scalar word or Unknown, each one word wide with no cycles. A sum of
  // advances therefore passes over unrecognised words without a sign; check for Unknown where that
  // matters.
  return single(decode_scalar(word), 0);
}

// ---------------------------------------------------------------------------
// Text forms

std::string_view to_string(IncomingControlStream stream) noexcept {
  // The views point at string literals, so they stay valid for the life of the program.
  switch (stream) {
    case IncomingControlStream::Pic:
      return "Pic";
    case IncomingControlStream::Xpic:
      return "Xpic";
  }
  // Reached for a value that is neither stream, such as one cast from an integer.
  return "IncomingControlStream(?)";
}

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

// Prints for example IncomingControl { stream: Pic, value: 5 }, and this text is nested unchanged
// inside the text of sends and control operations.
std::ostream& operator<<(std::ostream& out, const IncomingControl& control) {
  return out << "IncomingControl { stream: " << control.stream << ", value: " << control.value << " }";
}

namespace {

// Numbers print in decimal; 8-bit fields are numbers, not characters.
[[nodiscard]] unsigned number(std::uint8_t value) noexcept { return value; }

void print_send(std::ostream& out, const Operation::Send& send) {
  out << "Send { encoding: " << send.encoding << ", words: " << send.words
      << ", raw_operand: " << send.raw_operand << ", send_control: ";
  // None and Some(0) stay distinct in the text, as they are in the decoded send.
  if (send.send_control) {
    out << "Some(" << number(*send.send_control) << ")";
  } else {
    out << "None";
  }
  out << ", controls: [";
  // The separator starts empty and becomes a comma after the first control, so an empty list
  // prints as [] and no comma trails.
  const char* separator = "";
  for (const IncomingControl& control : send.controls) {
    out << separator << control;
    separator = ", ";
  }
  out << "] }";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PlanOperation& operation) {
  // The visitor is compiled once per alternative, and if constexpr discards the branches that do
  // not apply. That lets each branch use members that the other operations lack.
  std::visit(
      [&out](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Operation::Delay>) {
          out << "Delay";
        } else if constexpr (std::is_same_v<T, Operation::SetImmediate>) {
          out << "SetImmediate { register: " << number(op.register_number) << ", value: " << op.value << " }";
        } else if constexpr (std::is_same_v<T, Operation::WriteBase>) {
          // The words are spelled out because a stream prints a bool as 1 or 0 by default.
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
          out << "Branch { register: " << number(op.register_number) << " }";
        } else if constexpr (std::is_same_v<T, Operation::Call> || std::is_same_v<T, Operation::BranchIfZero>) {
          // Calls and zero branches have the same members, so one branch prints both and only the
          // name differs. The target is the byte address in decimal.
          out << (std::is_same_v<T, Operation::Call> ? "Call" : "BranchIfZero")
              << " { register: " << number(op.register_number) << ", target_address: " << op.target_address << " }";
        } else if constexpr (std::is_same_v<T, Operation::Load> || std::is_same_v<T, Operation::Store>) {
          out << (std::is_same_v<T, Operation::Load> ? "Load" : "Store") << " { data: " << number(op.data)
              << ", base: " << number(op.base) << ", delta: " << number(op.delta)
              << ", word_offset: " << op.word_offset << " }";
        } else {
          // The last branch takes whatever is left, and this assertion limits it to the three
          // immediate operations. A new operation without its own text then fails to compile
          // instead of printing under a wrong name.
          static_assert(std::is_same_v<T, Operation::AddImmediate> || std::is_same_v<T, Operation::AndImmediate> ||
                            std::is_same_v<T, Operation::ShiftLeftImmediate>,
                        "every operation has a text form");
          const char* name = std::is_same_v<T, Operation::AddImmediate>   ? "AddImmediate"
                             : std::is_same_v<T, Operation::AndImmediate> ? "AndImmediate"
                                                                          : "ShiftLeftImmediate";
          // The add immediate is signed and the other two are not, so the same field 0xffff prints
          // as -1 for an add and as 65535 for an AND or a shift.
          out << name << " { destination: " << number(op.destination) << ", source: " << number(op.source)
              << ", immediate: " << op.immediate << " }";
        }
      },
      operation.variant);
  return out;
}

// Shows the advance and the width beside the operation, which helps when a walk through a program
// goes out of step.
std::ostream& operator<<(std::ostream& out, const DecodedOperation& decoded) {
  return out << "DecodedOperation { operation: " << decoded.operation << ", advance: " << decoded.advance
             << ", width: " << decoded.width << " }";
}

// Goes through the stream operator, so the string and the streamed text cannot drift apart.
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
