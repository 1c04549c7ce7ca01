// Program diagnostics on words: the instruction decoder, the plan program
// listing and the listing printer (word offsets, byte addresses, cycles). The
// validation of a tile program against its schedule is in validation.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexil_exchange/error.hpp"

namespace vexil_exchange {

// ---------------------------------------------------------------------------
// Instruction decoder

// The incoming-multiplexer control stream a control value is written to.
enum class IncomingControlStream : std::uint8_t {
  Pic = 0,   // 19-bit values: receive pointers and paired receive formats
  Xpic = 1,  // 14-bit values: the multiplexer's source selection, or the neutral one
};

// One control value written to one stream.
struct IncomingControl {
  IncomingControlStream stream = IncomingControlStream::Pic;
  std::uint32_t value = 0;

  friend constexpr bool operator==(const IncomingControl&, const IncomingControl&) = default;
};

// A control value read by the layout of its stream. XPIC: a source selection
// (`operand` the selected tile's physical number; `paired` for a paired
// selection), or the neutral selection, which hears nothing. PIC: the
// incoming pointer (`operand` its word address) or, with `format`, a paired
// format control (`operand` non-zero starts the format, zero ends it).
struct DecodedControl {
  bool neutral = false;
  bool paired = false;
  bool format = false;
  std::uint32_t operand = 0;

  friend constexpr bool operator==(const DecodedControl&, const DecodedControl&) = default;
};
[[nodiscard]] DecodedControl decode_control(const IncomingControl& control) noexcept;

// A send control read: the route direction (1 or 2, 3 both ways, 0 none)
// and whether the send moves 64-bit items, whose address field counts
// 8-byte units (4-byte words otherwise).
struct DecodedSendControl {
  std::uint8_t direction = 0;
  bool wide = false;

  // Whether the send reaches a tile in route direction `route` (1 or 2).
  [[nodiscard]] bool reaches(std::uint32_t route) const noexcept;
  // The bytes of one item: 8 for 64-bit items, else 4.
  [[nodiscard]] std::uint32_t item_bytes() const noexcept;
  friend constexpr bool operator==(const DecodedSendControl&, const DecodedSendControl&) = default;
};
[[nodiscard]] DecodedSendControl decode_send_control(std::uint8_t send_control) noexcept;

// How a send instruction carries its operand.
enum class SendEncoding : std::uint8_t {
  Explicit = 0,  // one word: 18-bit source word address, up to 64 words, send control
  Offset = 1,    // one word: 11-bit offset operand, up to 4096 words, send control
  Pic = 2,       // one word that also writes one control, of either stream
  PicPair = 3,   // two words that also write one Xpic and one Pic control
};

// A decoded instruction. The alternatives are listed in their fixed order;
// two operations are equal when they hold the same alternative with equal fields.
struct PlanOperation {
  struct Delay {
    friend constexpr bool operator==(const Delay&, const Delay&) = default;
  };
  struct SetImmediate {
    std::uint8_t register_number = 0;  // printed as `register`
    std::uint32_t value = 0;
    friend constexpr bool operator==(const SetImmediate&, const SetImmediate&) = default;
  };
  // A write of a register to an exchange base: the incoming base when
  // `incoming`, else the outgoing base.
  struct WriteBase {
    bool incoming = false;
    std::uint8_t register_number = 0;  // printed as `register`
    friend constexpr bool operator==(const WriteBase&, const WriteBase&) = default;
  };
  // A delay that writes one control when it ends.
  struct IncomingControl {
    ::vexil_exchange::IncomingControl control;
    friend constexpr bool operator==(const IncomingControl&, const IncomingControl&) = default;
  };
  // `words` payload words, one cycle each. `raw_operand` is the operand
  // field as encoded (a word address, an offset or a control operand);
  // `send_control` is the direction / send control field, absent for the
  // single-control form; `controls` are the controls the send writes, in
  // the order the words carry them.
  struct Send {
    SendEncoding encoding = SendEncoding::Explicit;
    std::uint32_t words = 0;
    std::uint32_t raw_operand = 0;
    std::optional<std::uint8_t> send_control;
    std::vector<::vexil_exchange::IncomingControl> controls;
    friend bool operator==(const Send&, const Send&) = default;
  };
  struct Sync {
    std::uint8_t value = 0;
    friend constexpr bool operator==(const Sync&, const Sync&) = default;
  };
  struct Return {
    friend constexpr bool operator==(const Return&, const Return&) = default;
  };
  // Any word the decoder does not recognise, kept as it stands. It and the
  // alternatives after it are words no exchange program holds.
  struct Unknown {
    std::uint32_t word = 0;
    friend constexpr bool operator==(const Unknown&, const Unknown&) = default;
  };

  // The scalar and control words the library's encoders also build, which
  // exchange programs do not hold but host programs and hand-written code
  // do. They take no cycles on the exchange timeline (like Unknown), and
  // tile program validation refuses them as it refuses Unknown.
  // put: a register written to any special register but the exchange bases.
  struct PutSpecial {
    std::uint8_t special = 0;
    std::uint8_t register_number = 0;  // printed as `register`
    friend constexpr bool operator==(const PutSpecial&, const PutSpecial&) = default;
  };
  // br m: a branch to the address in a register other than the return register.
  struct Branch {
    std::uint8_t register_number = 0;  // printed as `register`
    friend constexpr bool operator==(const Branch&, const Branch&) = default;
  };
  // call: a jump to `target_address` (a byte address) that keeps the return
  // address in `register`.
  struct Call {
    std::uint8_t register_number = 0;  // printed as `register`
    std::uint32_t target_address = 0;
    friend constexpr bool operator==(const Call&, const Call&) = default;
  };
  // brz: a branch to `target_address` (a byte address) when `register` holds zero.
  struct BranchIfZero {
    std::uint8_t register_number = 0;  // printed as `register`
    std::uint32_t target_address = 0;
    friend constexpr bool operator==(const BranchIfZero&, const BranchIfZero&) = default;
  };
  // ld32 / st32: `data` loaded from or stored to `base` + `word_offset` words
  // indexed by `delta`.
  struct Load {
    std::uint8_t data = 0;
    std::uint8_t base = 0;
    std::uint8_t delta = 0;
    std::uint16_t word_offset = 0;
    friend constexpr bool operator==(const Load&, const Load&) = default;
  };
  struct Store {
    std::uint8_t data = 0;
    std::uint8_t base = 0;
    std::uint8_t delta = 0;
    std::uint16_t word_offset = 0;
    friend constexpr bool operator==(const Store&, const Store&) = default;
  };
  // add / and / shl: `destination` = `source` op `immediate` (add: signed 16-bit).
  struct AddImmediate {
    std::uint8_t destination = 0;
    std::uint8_t source = 0;
    std::int32_t immediate = 0;
    friend constexpr bool operator==(const AddImmediate&, const AddImmediate&) = default;
  };
  struct AndImmediate {
    std::uint8_t destination = 0;
    std::uint8_t source = 0;
    std::uint16_t immediate = 0;
    friend constexpr bool operator==(const AndImmediate&, const AndImmediate&) = default;
  };
  struct ShiftLeftImmediate {
    std::uint8_t destination = 0;
    std::uint8_t source = 0;
    std::uint16_t immediate = 0;
    friend constexpr bool operator==(const ShiftLeftImmediate&, const ShiftLeftImmediate&) = default;
  };

  using Variant = std::variant<Delay, SetImmediate, WriteBase, IncomingControl, Send, Sync, Return, Unknown,
                               PutSpecial, Branch, Call, BranchIfZero, Load, Store, AddImmediate, AndImmediate,
                               ShiftLeftImmediate>;

  Variant variant;

  PlanOperation() = default;
  // Implicit from any alternative, so `PlanOperation{PlanOperation::Return{}}`
  // and returning an alternative both read naturally.
  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&> &&
             (!std::is_same_v<std::remove_cvref_t<Alternative>, PlanOperation>)
  PlanOperation(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : variant(std::forward<Alternative>(alternative)) {}

  // The alternative `T` when the operation holds it, else null.
  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&variant);
  }
  template <class T>
  [[nodiscard]] bool holds() const noexcept {
    return std::holds_alternative<T>(variant);
  }

  friend bool operator==(const PlanOperation&, const PlanOperation&) = default;
};

// Words a SENDPICP spans: its instruction word and the data word after it.
// Every other instruction is one word.
inline constexpr std::size_t kSendControlPairWidth = 2;

// One decoded instruction: the operation, the cycles it occupies on the
// tile's timeline and the number of words it spans (1, or
// kSendControlPairWidth for a SENDPICP).
struct DecodedOperation {
  PlanOperation operation;
  std::uint32_t advance = 0;
  std::size_t width = 1;

  friend bool operator==(const DecodedOperation&, const DecodedOperation&) = default;
};

// Words the instruction of `operation` spans in its program: kSendControlPairWidth
// for a SENDPICP (a Send with encoding PicPair), 1 for every other operation.
[[nodiscard]] std::size_t operation_width(const PlanOperation& operation) noexcept;

// Decodes the instruction starting at `words[offset]`; `offset` must index
// `words`. Every word decodes (unrecognised words as Unknown, advancing 0;
// the scalar words other than setzi and the base writes also advance 0),
// except a SENDPICP first word with no data word after it:
// Schedule("truncated SENDPICP payload"). A set-immediate advances 1 cycle
// here, although `instruction_advance` gives it none.
[[nodiscard]] Result<DecodedOperation> decode_operation(std::span<const std::uint32_t> words,
                                                        std::size_t offset);

// Ordering key of a control: stream first (Pic = 0 before Xpic = 1), then value.
[[nodiscard]] constexpr std::pair<std::uint8_t, std::uint32_t> control_key(IncomingControl control) noexcept {
  return {static_cast<std::uint8_t>(control.stream), control.value};
}

// Text forms, in the structural debug form:
// `Pic`, `PicPair`, `IncomingControl { stream: Pic, value: 5 }`,
// `Send { encoding: Explicit, words: 4, raw_operand: 0, send_control: Some(0), controls: [] }`.
[[nodiscard]] std::string_view to_string(IncomingControlStream stream) noexcept;
[[nodiscard]] std::string_view to_string(SendEncoding encoding) noexcept;
[[nodiscard]] std::string to_string(const IncomingControl& control);
[[nodiscard]] std::string to_string(const PlanOperation& operation);
std::ostream& operator<<(std::ostream& out, IncomingControlStream stream);
std::ostream& operator<<(std::ostream& out, SendEncoding encoding);
std::ostream& operator<<(std::ostream& out, const IncomingControl& control);
std::ostream& operator<<(std::ostream& out, const PlanOperation& operation);
// `DecodedOperation { operation: Return, advance: 0, width: 1 }`.
std::ostream& operator<<(std::ostream& out, const DecodedOperation& decoded);

// ---------------------------------------------------------------------------
// Plan program diagnostic and listing

// One instruction of a decoded program. `address` is the byte address of its
// first word (base + 4 x `word_offset`), absent for an unplaced program;
// it occupies the cycles [`start_cycle`, `end_cycle`) from the program's start.
struct DecodedPlanInstruction {
  std::uint32_t word_offset = 0;
  std::optional<std::uint32_t> address;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  PlanOperation operation;

  friend bool operator==(const DecodedPlanInstruction&, const DecodedPlanInstruction&) = default;
};

// A decoded program: its instructions in program order (a two-word send is
// one entry), the cycle at which its timeline ends, and its word count.
struct PlanProgramDiagnostic {
  std::vector<DecodedPlanInstruction> instructions;
  std::uint32_t event_cycles = 0;
  std::uint32_t row_words = 0;

  friend bool operator==(const PlanProgramDiagnostic&, const PlanProgramDiagnostic&) = default;
};

// Decodes a whole program or plan row whose first word sits at the byte
// address `base_address` (absent: unplaced). Errors: the decoder's, and
// Schedule("diagnostic event horizon overflow"), ("diagnostic row address
// overflow"), ("diagnostic row length overflow") for a program of more words
// than a 32-bit offset counts.
[[nodiscard]] Result<PlanProgramDiagnostic> diagnose_plan_program(std::span<const std::uint32_t> words,
                                                                  std::optional<std::uint32_t> base_address);

// One listing line without its line feed:
// `0x60004 cycles=3..3 Return`, or `word+1 cycles=3..3 Return` when unplaced.
[[nodiscard]] std::string to_string(const DecodedPlanInstruction& instruction);
std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction);

// The whole listing, one line per instruction, each ending in a line feed.
[[nodiscard]] std::string render(const PlanProgramDiagnostic& diagnostic);

// The lines within `radius` instructions of the one at byte `address` (or of
// the nearest one after it, or the last), each prefixed with "> " for that
// centre instruction and "  " for the others. Any radius is accepted.
[[nodiscard]] std::string render_around_address(const PlanProgramDiagnostic& diagnostic, std::uint32_t address,
                                                std::size_t radius);

// ---------------------------------------------------------------------------
// Listing printer: how a decoded instruction reads, in the conventional
// assembly form, beside the structural text form above.

// How an operand prints: a decimal count or cycle number, a signed decimal
// immediate, a hexadecimal address or raw field ("0x50000"), or a register
// ("m8").
enum class OperandStyle : std::uint8_t {
  Decimal = 0,
  Signed = 1,
  Hex = 2,
  Register = 3,
};

// One operand: its field name ("words", "from", "destination") and value.
// Byte addresses are shown as byte addresses even where the word holds a
// word address.
struct SyntaxOperand {
  std::string_view name;
  std::int64_t value = 0;
  OperandStyle style = OperandStyle::Decimal;

  friend constexpr bool operator==(const SyntaxOperand&, const SyntaxOperand&) = default;
};

// A decoded instruction as a mnemonic and operands. Exchange sends and
// control delays print their operands as `name=value`, the others by
// position; `note` is a remark for the reader ("outgoing base"), or empty.
struct InstructionSyntax {
  std::string_view mnemonic;
  std::vector<SyntaxOperand> operands;
  bool named = false;
  std::string_view note;

  friend bool operator==(const InstructionSyntax&, const InstructionSyntax&) = default;
};

// The syntax of one decoded instruction: `delay 140` (the cycles it waits),
// `send words=4, from=0x50000, control=1`, `sendpicp words=43, from=0x50084,
// control=1, xpic=0x640, pic=0x15000`, `put 0xa6, m8`, `.word 0xdeadbeef`
// for a word the decoder does not know.
[[nodiscard]] InstructionSyntax instruction_syntax(const DecodedPlanInstruction& instruction);

// "0x50000", "m8", "-5", "140".
[[nodiscard]] std::string to_string(const SyntaxOperand& operand);
// The operands joined: "words=4, from=0x50000, control=1" or "m8, 0x600".
[[nodiscard]] std::string operand_text(const InstructionSyntax& syntax);

// A disassembly listing of the decoded `words` (`diagnostic` must be the
// result of diagnosing exactly them), one instruction per line: the byte
// address ("0x60008:", or "+0x0008:" counted from the first word of an
// unplaced program), the instruction's words in hex, the mnemonic, the
// operands (a receive pointer as the byte address it points at), and the
// cycles it spans when it takes any:
//
//   0x60008:  f6600000 03014048  sendpicp  words=52, from=0x0, control=0, xpic=0xc0, pointer=0x50120  ; cycles 52..104
//
// Zero words that follow a return up to the end (the padding of a plan row)
// print as one `.pad` line. Never fails.
[[nodiscard]] std::string print_listing(const PlanProgramDiagnostic& diagnostic,
                                        std::span<const std::uint32_t> words);

// What the caller knows that a program's words do not say: the logical tile
// of a physical tile number, from the tile map of the board the program runs
// on (absent, or no tile: the physical number stands alone).
struct ListingContext {
  std::function<std::optional<std::uint16_t>(std::uint16_t physical)> logical_tile;
};

// The listing, with each source selection's logical tile in the notes
// (`source tile 40`).
[[nodiscard]] std::string print_listing(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words,
                                        const ListingContext& context);

}  // namespace vexil_exchange
