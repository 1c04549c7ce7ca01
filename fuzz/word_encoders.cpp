// Every word encoder over random operands: it accepts exactly the operands
// its fields hold (rejecting the rest with its own error), and the decoder
// reads back every operand it was given; the word-class predicates and the
// advance edit agree with the decoder on arbitrary words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/encoding/encoding.hpp"
#include "vexil_exchange/schedule/receive.hpp"
#include "vexil_exchange/words/words.hpp"

namespace {

using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;
namespace vx = vexil_exchange;
using Op = vx::PlanOperation;

constexpr std::uint32_t kRegisters = 16;

// The width must stay below 32, because shifting 1U by 32 is undefined; the callers here use at
// most 19. Bits 20 to 23 of 0x22310005, for example, are 3.
std::uint32_t bits(std::uint32_t word, unsigned low, unsigned width) { return (word >> low) & ((1U << width) - 1); }

// The second word matters only to instructions that span two words, so most callers leave it 0. A
// word that fails to decode stops the run before the result is dereferenced.
vx::DecodedOperation decode(std::uint32_t word, std::uint32_t next = 0) {
  const std::array words{word, next};
  const auto decoded = vx::decode_operation(words, 0);
  require(decoded.has_value(), "an encoded word decodes");
  return *decoded;
}

// A validating encoder's result: the word when `accepted`, else its one error.
std::optional<std::uint32_t> expect_result(const vx::Result<std::uint32_t>& result, bool accepted,
                                           const char* message) {
  // Acceptance is tested in both directions: bad operands must fail with exactly this message, and
  // good ones must succeed. An empty return tells the caller that there is no word left to
  // examine.
  if (!accepted) {
    require(!result && result.error() == vx::ExchangeError::schedule(message), "an encoder rejects with its error");
    return std::nullopt;
  }
  require(result.has_value(), "an encoder accepts operands its fields hold");
  return *result;
}

// Scalar words that are no exchange instruction decode to their operation
// and advance nothing on the exchange timeline.
void expect_scalar(std::uint32_t word, const Op& operation) {
  // The advance is asked of both the decoder and instruction_advance, since the two compute it
  // separately and must agree.
  const auto decoded = decode(word);
  require(decoded.operation == operation, "a scalar word decodes to its operands");
  require(decoded.advance == 0 && vx::instruction_advance(word) == 0, "a scalar word advances nothing");
}

void scalar_words(FuzzInput& in) {
  // Registers come from whole bytes, so only 16 of 256 values are valid and refusals are well
  // covered. The declarators are initialised left to right, which fixes the order in which bytes
  // are consumed.
  const std::uint8_t r1 = in.u8(), r2 = in.u8(), r3 = in.u8();
  const bool ok12 = r1 < kRegisters && r2 < kRegisters;
  const bool ok123 = ok12 && r3 < kRegisters;
  switch (in.u8() % 10) {
    case 0: {  // setzi
      // The flag chooses between any 32-bit value and one masked to the 20-bit field. The later
      // cases use the same pattern so that accepted operands stay frequent.
      const std::uint32_t immediate = in.flag() ? in.u32() : in.u32() & 0xFFFFF;
      const auto word = expect_result(vx::encode_setzi_m(r1, immediate), r1 < kRegisters && immediate <= 0xFFFFF,
                                      "setzi operand");
      if (!word) return;
      require(*word == vx::setzi_m(r1, immediate), "encode_setzi_m equals setzi_m");
      // Only the operation is compared here, not the advance; classify() leaves set-immediate
      // words out of its advance comparison as well.
      require(decode(*word).operation == Op{Op::SetImmediate{r1, immediate}}, "setzi decodes its operands");
      return;
    }
    case 1: {  // put to a special register
      // r2 is the special register number and may be any byte value; only the source register r1
      // can cause a refusal.
      const auto word = expect_result(vx::encode_put_special_m(r2, r1), r1 < kRegisters, "put source register");
      if (!word) return;
      if (r1 == 8) require(*word == vx::put_special_from_m8(r2), "put from m8 equals the general form");
      // Writes to the two base registers decode as a different operation and take time on the
      // exchange timeline, so they cannot go through expect_scalar, which demands an advance of 0.
      const bool base = r2 == vx::kIncomingBaseSpecial || r2 == vx::kOutgoingBaseSpecial;
      const auto decoded = decode(*word);
      if (base) {
        require(decoded.operation == Op{Op::WriteBase{r2 == vx::kIncomingBaseSpecial, r1}},
                "a base write decodes its register");
        require(decoded.advance == vx::kExchangeBaseWriteAdvance && vx::instruction_advance(*word) == decoded.advance,
                "a base write advances 13 cycles");
      } else {
        expect_scalar(*word, Op{Op::PutSpecial{r2, r1}});
      }
      return;
    }
    case 2: {  // branch through a register
      const auto word = expect_result(vx::encode_br_m(r1), r1 < kRegisters, "branch register");
      if (!word) return;
      require(*word == vx::br_m(r1), "encode_br_m equals br_m");
      // The same encoding means return when it names the return register, and the decoder must
      // then report Return rather than a branch through that register.
      if (r1 == vx::kReturnRegister) {
        require(decode(*word).operation == Op{Op::Return{}}, "br m10 is the return");
      } else {
        expect_scalar(*word, Op{Op::Branch{r1}});
      }
      return;
    }
    case 3:
    case 4: {  // call and branch-if-zero
      const std::uint32_t address = in.flag() ? in.u32() : (in.u32() & 0x1FFFFF);
      // The byte address is stored as a word index in 19 bits. The highest accepted address,
      // 0x1FFFFC, gives 0x7FFFF; 0x200000 would need a twentieth bit, and an address off a 4-byte
      // boundary cannot be expressed.
      const bool ok = r1 < kRegisters && address % 4 == 0 && address < 0x200000;
      const bool call = in.u8() % 2 == 0;
      const auto word = call ? expect_result(vx::encode_call_m_immediate(r1, address), ok, "call operand")
                             : expect_result(vx::encode_brz_m_immediate(r1, address), ok, "brz operand");
      if (!word) return;
      require(bits(*word, 20, 4) == r1 && bits(*word, 0, 19) == address / 4, "branch fields hold their operands");
      // Call and branch-if-zero share one layout and differ only in the top byte. Bit 19, just
      // above the address field, must stay clear.
      require(bits(*word, 24, 8) == (call ? 0x18U : 0x13U) && bits(*word, 19, 1) == 0, "branch pattern");
      expect_scalar(*word, call ? Op{Op::Call{r1, address}} : Op{Op::BranchIfZero{r1, address}});
      return;
    }
    case 5:
    case 6: {  // load and store
      const auto offset = static_cast<std::uint16_t>(in.flag() ? in.u16() : in.u16() & 0xFFF);
      const bool load = in.u8() % 2 == 0;
      const bool ok = ok123 && offset <= 0xFFF;
      const auto word = load ? expect_result(vx::encode_ld32_m_immediate(r1, r2, r3, offset), ok, "ld32 operand")
                             : expect_result(vx::encode_st32_m_immediate(r1, r2, r3, offset), ok, "st32 operand");
      if (!word) return;
      // The field order differs from the argument order: r2 sits above r1. A load with registers
      // 1, 2, 3 and offset 4 is 0x01213004, and the matching store is 0x4F213004.
      require(bits(*word, 24, 8) == (load ? 0x01U : 0x4FU) && bits(*word, 20, 4) == r2 && bits(*word, 16, 4) == r1 &&
                  bits(*word, 12, 4) == r3 && bits(*word, 0, 12) == offset,
              "load/store fields hold their operands");
      expect_scalar(*word, load ? Op{Op::Load{r1, r2, r3, offset}} : Op{Op::Store{r1, r2, r3, offset}});
      return;
    }
    case 7: {  // add
      // The short form is sign-extended from 16 bits, so 0xFFFF becomes -1 and negative immediates
      // are drawn as often as positive ones.
      const auto immediate = static_cast<std::int32_t>(in.flag() ? in.u32() : static_cast<std::int16_t>(in.u16()));
      const bool fits = immediate >= -32768 && immediate <= 32767;
      const auto result = vx::encode_add_m_immediate(r1, r2, immediate);
      // The immediate is checked before the registers. When both are bad, the immediate's error
      // must be the one reported, so this test has to precede the register check.
      if (!fits) {
        require(!result && result.error() == vx::ExchangeError::schedule("add immediate operand"),
                "an add immediate out of range wins over registers");
        return;
      }
      const auto word = expect_result(result, ok12, "add register operand");
      if (!word) return;
      // The immediate is stored as its low 16 bits: -1 is held as 0xFFFF and must come back from
      // the decoder as -1.
      require(bits(*word, 24, 8) == 0x22U && bits(*word, 20, 4) == r2 && bits(*word, 16, 4) == r1 &&
                  bits(*word, 0, 16) == (static_cast<std::uint32_t>(immediate) & 0xFFFF),
              "add fields hold their operands");
      expect_scalar(*word, Op{Op::AddImmediate{r1, r2, immediate}});
      return;
    }
    default: {  // and, shift-left
      const auto immediate = static_cast<std::uint16_t>(in.flag() ? in.u16() : in.u16() & 0xFFF);
      const bool shift = in.u8() % 2 == 0;
      const bool ok = ok12 && immediate <= 0xFFF;
      const auto word = shift ? expect_result(vx::encode_shl_m_immediate(r1, r2, immediate), ok, "shift-left operand")
                              : expect_result(vx::encode_and_m_immediate(r1, r2, immediate), ok, "and operand");
      if (!word) return;
      // Both operations share the top byte 0x42; bits 12 to 15 tell them apart, 0xA for the shift
      // and 0 for the and. Shifting with registers 1 and 2 by 3 gives 0x4221A003.
      require(bits(*word, 24, 8) == 0x42U && bits(*word, 12, 4) == (shift ? 0xAU : 0U) && bits(*word, 20, 4) == r2 &&
                  bits(*word, 16, 4) == r1 && bits(*word, 0, 12) == immediate,
              "and/shift fields hold their operands");
      expect_scalar(*word, shift ? Op{Op::ShiftLeftImmediate{r1, r2, immediate}} : Op{Op::AndImmediate{r1, r2, immediate}});
      return;
    }
  }
}

vx::ReceiveEventKind event_kind(std::uint8_t raw) { return static_cast<vx::ReceiveEventKind>(raw % 8); }

// The control value an event's delay word carries on its stream.
vx::IncomingControl control_of(const vx::ReceiveEvent& event) {
  // The XPIC value is 14 bits wide and the PIC value 19, each including the extra top bit that the
  // delay encoders take as a separate operand.
  if (vx::is_xpic(event.kind)) return {vx::IncomingControlStream::Xpic, bits(event.instruction, 0, 14)};
  return {vx::IncomingControlStream::Pic, bits(event.instruction, 0, 19)};
}

vx::ReceiveEvent random_event(FuzzInput& in, std::uint32_t cycles) {
  const auto kind = event_kind(in.u8());
  // One value feeds both control operands, its upper part supplying the top bit and its lower part
  // the rest, so the low 14 or 19 bits reach the word unchanged. For an XPIC kind, 0x2005 splits
  // into top bit 1 and 5, and control_of reads 0x2005 again.
  const std::uint32_t value = in.u32();
  const std::uint32_t instruction = vx::is_xpic(kind) ? vx::delay_xpic(0, value >> 13, value)
                                                      : vx::delay_pic(0, value >> 18, value);
  return vx::ReceiveEvent{cycles, instruction, kind};
}

void exchange_words(FuzzInput& in) {
  switch (in.u8() % 7) {
    case 0: {  // plain delay
      // The field stores one less than the advance. The remainder gives at most the maximum minus
      // 1, so the largest advance tested is the maximum itself.
      const std::uint32_t cycles = in.u32() % vx::kMaximumPlainDelayAdvance;
      const std::uint32_t word = vx::encode_exchange_delay(cycles);
      require(word == vx::delay(cycles), "delay is encode_exchange_delay");
      const auto decoded = decode(word);
      require(decoded.operation == Op{Op::Delay{}} && decoded.advance == cycles + 1 &&
                  vx::instruction_advance(word) == cycles + 1,
              "a delay decodes to its advance");
      return;
    }
    case 1: {  // PIC and XPIC delays
      const bool xpic = in.flag();
      const std::uint32_t a = in.u16() % (xpic ? vx::kMaximumXpicDelayAdvance : vx::kMaximumPicDelayAdvance);
      const std::uint32_t b = in.u8(), c = in.u32();
      const std::uint32_t word = xpic ? vx::delay_xpic(a, b, c) : vx::delay_pic(a, b, c);
      // Only the low bit of b counts, and c is cut to the bits below it. For XPIC, b = 2 and c =
      // 0x2005 give 5: b's low bit is 0, and bit 13 of c is dropped.
      const vx::IncomingControl control =
          xpic ? vx::IncomingControl{vx::IncomingControlStream::Xpic, ((b & 1) << 13) | (c & 0x1FFF)}
               : vx::IncomingControl{vx::IncomingControlStream::Pic, ((b & 1) << 18) | (c & 0x3FFFF)};
      const auto decoded = decode(word);
      require(decoded.operation == Op{Op::IncomingControl{control}} && decoded.advance == a + 1 &&
                  vx::instruction_advance(word) == a + 1,
              "a control delay decodes to its control and advance");
      // This limit depends on the kind of delay and not on the advance the word currently holds.
      require(vx::maximum_timed_instruction_advance(word) ==
                  (xpic ? vx::kMaximumXpicDelayAdvance : vx::kMaximumPicDelayAdvance),
              "a control delay's largest advance");
      // The top control bit b is ignored here: a teardown is recognised by the low 13 bits alone,
      // and never on the PIC stream.
      require(vx::is_neutral_mux_teardown(word) == (xpic && (c & 0x1FFF) == vx::kNeutralSelection),
              "a teardown is an XPIC delay of the neutral selection");
      return;
    }
    case 2: {  // SEND
      const std::uint32_t count = in.flag() ? in.u32() : in.u8() % 64;
      const std::uint32_t direction = in.flag() ? in.u32() : in.u8() % 8;
      const std::uint32_t base = in.flag() ? in.u32() : in.u32() & 0x3FFFF;
      const auto word = expect_result(vx::encode_send(count, direction, base),
                                      count <= 63 && direction <= 7 && base <= 0x3FFFF, "send instruction operand");
      if (!word) return;
      const auto decoded = decode(*word);
      // The count field holds one less than the number of words sent, so 0 to 63 stand for 1 to 64
      // words, and the advance equals that number.
      require(decoded.operation == Op{Op::Send{vx::SendEncoding::Explicit, count + 1, base,
                                                static_cast<std::uint8_t>(direction), {}}},
              "a SEND decodes its operands");
      require(vx::is_payload_send(*word) && !vx::is_send_off(*word) && decoded.advance == count + 1 &&
                  vx::instruction_advance(*word) == count + 1,
              "a SEND is a payload send of its words");
      return;
    }
    case 3: {  // send-off
      // send_off returns a plain word with no error path, so the operands are kept within their
      // fields here instead of being tested for refusal.
      const std::uint32_t count = in.u16() % vx::kMaximumSendOffWords;
      const std::uint32_t direction = in.u8() % 8;
      const std::uint32_t base = in.u16() & 0x7FF;
      const std::uint32_t word = vx::send_off(count, direction, base);
      const auto decoded = decode(word);
      require(decoded.operation == Op{Op::Send{vx::SendEncoding::Offset, count + 1, base,
                                                static_cast<std::uint8_t>(direction), {}}},
              "a send-off decodes its operands");
      require(vx::is_payload_send(word) && vx::is_send_off(word) && vx::instruction_advance(word) == count + 1,
              "a send-off is a payload send of its words");
      return;
    }
    case 4: {  // SENDPIC
      const std::uint32_t count = in.flag() ? in.u32() : in.u8() % 64;
      const auto event = random_event(in, 0);
      const auto word = vx::encode_send_control(count, event);
      // A base switch and a long count can occur together, so either message is accepted; which
      // one is reported first is left open.
      if (event.kind == vx::ReceiveEventKind::OutgoingBase || count > 63) {
        require(!word && (word.error() == vx::ExchangeError::schedule("SENDPIC count") ||
                          word.error() == vx::ExchangeError::schedule("base switch inside send")),
                "SENDPIC rejects a base switch or a long count");
        return;
      }
      require(word.has_value(), "SENDPIC accepts a control and a count below 64");
      const auto decoded = decode(*word);
      const auto control = control_of(event);
      // The operand leaves out the control's top bit while the control itself keeps it: an XPIC
      // control of 0x2005 has operand 5.
      const std::uint32_t operand =
          control.value & (control.stream == vx::IncomingControlStream::Xpic ? 0x1FFFU : 0x3FFFFU);
      require(decoded.operation == Op{Op::Send{vx::SendEncoding::Pic, count + 1, operand, std::nullopt, {control}}},
              "a SENDPIC decodes its control");
      require(vx::is_send_control(*word) && !vx::is_payload_send(*word) &&
                  vx::instruction_advance(*word) == count + 1,
              "a SENDPIC is a control send of its words");
      return;
    }
    case 5: {  // SENDPICP
      const std::uint32_t count = in.flag() ? in.u32() : in.u8() % 64;
      const std::uint32_t source = in.flag() ? in.u32() : in.u32() & 0x3FFFF;
      const std::uint32_t control = in.flag() ? in.u32() : in.u8() % 8;
      // The first event is on cycle 0 and the second on cycle 0 or 1. The pair can be encoded only
      // when both fall on the same cycle, so about half the draws test that refusal.
      const std::uint32_t cycles = in.u8() % 2;
      std::array events{random_event(in, 0), random_event(in, cycles)};
      const auto pair = vx::encode_send_control_pair(count, source, control, events);
      const bool operands = count <= 63 && source <= 0x3FFFF && control <= 7;
      // The events may arrive in either order, so each is looked up by kind. Two events of one
      // kind leave the other search at the end, which calls for a refusal.
      const auto pic = std::ranges::find_if(events, [](const auto& e) { return vx::is_pic(e.kind); });
      const auto xpic = std::ranges::find_if(events, [](const auto& e) { return vx::is_xpic(e.kind); });
      if (!operands || pic == events.end() || xpic == events.end() || cycles != 0) {
        require(!pair.has_value(), "SENDPICP rejects bad operands and events");
        return;
      }
      require(pair.has_value(), "SENDPICP accepts one PIC and one XPIC event on one cycle");
      const auto decoded = decode((*pair)[0], (*pair)[1]);
      // The pair fills two words but advances only once, by its word count. The decoder lists the
      // XPIC control before the PIC one, whichever order the events were given in.
      require(decoded.width == 2 && decoded.advance == count + 1 &&
                  decoded.operation == Op{Op::Send{vx::SendEncoding::PicPair, count + 1, source,
                                                   static_cast<std::uint8_t>(control),
                                                   {control_of(*xpic), control_of(*pic)}}},
              "a SENDPICP decodes both controls");
      require(vx::is_send_control_pair((*pair)[0]), "a SENDPICP is a control pair");
      return;
    }
    default: {  // the advance edit on an arbitrary word
      std::uint32_t word = in.u32();
      const std::uint32_t before = word;
      const std::uint32_t advance = in.flag() ? in.u32() : in.u16();
      // The word is edited in place, which is why a copy is kept: after a failure it must be bit
      // for bit what it was.
      const auto edited = vx::set_instruction_advance(word, advance);
      if (!edited) {
        require(word == before, "a failed advance edit leaves the word");
        return;
      }
      require(vx::instruction_advance(word) == advance, "an edited word advances as asked");
      const auto old_op = decode(before), new_op = decode(word);
      // Only the operations are compared, since the advances may differ. A plain delay's operation
      // carries no count, so it still compares equal after its advance has changed.
      require(old_op.operation == new_op.operation, "an advance edit keeps the control value");
      return;
    }
  }
}

// Predicates and the decoder classify an arbitrary word alike.
void classify(std::uint32_t word, std::uint32_t next) {
  // The word is arbitrary here, so this call also demands that the decoder accept any word at all.
  const auto decoded = decode(word, next);
  const auto* send = decoded.operation.get_if<Op::Send>();
  // A word that is no send leaves the pointer null and the answer false, so each predicate below
  // must reject such words as well as recognise its own encoding.
  const auto is = [send](vx::SendEncoding encoding) { return send != nullptr && send->encoding == encoding; };
  require(vx::is_send_control_pair(word) == is(vx::SendEncoding::PicPair), "is_send_control_pair");
  require(vx::is_send_control(word) == is(vx::SendEncoding::Pic), "is_send_control");
  require(vx::is_send_off(word) == is(vx::SendEncoding::Offset), "is_send_off");
  require(vx::is_payload_send(word) ==
              (is(vx::SendEncoding::Explicit) || is(vx::SendEncoding::Offset)),
          "is_payload_send");
  const auto* control = decoded.operation.get_if<Op::IncomingControl>();
  require(vx::is_neutral_mux_teardown(word) == (control && control->control.stream == vx::IncomingControlStream::Xpic &&
                                                (control->control.value & 0x1FFF) == vx::kNeutralSelection),
          "is_neutral_mux_teardown");
  // Set-immediate words are exempt from this comparison; for every other word the two ways of
  // finding the advance must match.
  if (!decoded.operation.holds<Op::SetImmediate>()) {
    require(vx::instruction_advance(word) == decoded.advance, "instruction_advance agrees with the decoder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  while (!in.empty()) {
    switch (in.u8() % 3) {
      case 0:
        scalar_words(in);
        break;
      case 1:
        exchange_words(in);
        break;
      default: {
        // The first word is drawn in its own statement because the evaluation order of function
        // arguments is unspecified; two draws inside the call could swap the words between
        // compilers and make a saved input replay differently.
        const std::uint32_t word = in.u32();
        classify(word, in.u32());
        break;
      }
    }
  }
  return 0;
}
