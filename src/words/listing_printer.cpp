// Listing printer: decoded instructions in the conventional assembly form,
// one per line, with their addresses, words and cycles.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "detail/word_fields.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {

namespace {

using Operation = PlanOperation;

// Scales word offsets and narrow source addresses to bytes.
constexpr std::uint32_t kWordBytes = 4;

// Register operands print as m and the number, so register 3 reads m3.
[[nodiscard]] SyntaxOperand reg(std::string_view name, std::uint8_t number) {
  return {name, number, OperandStyle::Register};
}
// The operand stores a signed 64-bit value; to_string casts it back to unsigned before printing,
// so the bits survive the round trip.
[[nodiscard]] SyntaxOperand hex(std::string_view name, std::uint64_t value) {
  return {name, static_cast<std::int64_t>(value), OperandStyle::Hex};
}
[[nodiscard]] SyntaxOperand count(std::string_view name, std::uint64_t value) {
  return {name, static_cast<std::int64_t>(value), OperandStyle::Decimal};
}

// The control a send or delay writes, under the name of its stream; a
// receive pointer as the byte address it points at (the words column keeps
// the raw field).
[[nodiscard]] SyntaxOperand control_operand(const IncomingControl& control) {
  if (control.stream == IncomingControlStream::Xpic) return hex("xpic", control.value);
  // With the format flag set the value is not a pointer, so it prints raw, flag included.
  if (detail::kPicFormatFlag.extract(control.value) != 0) return hex("pic", control.value);
  // Widening to 64 bits before the shift keeps the upper bits of the byte address.
  return hex("pointer", std::uint64_t{detail::kPicOperand.extract(control.value)} << detail::kWordAddressShift);
}

// Bit 2 of a send control sends 64-bit items; their source address field
// then counts 8-byte units.
constexpr std::uint8_t kSendItemsFlag = 4;
// The unit of a source address when the items flag is set, against kWordBytes when it is clear.
constexpr std::uint32_t kItemBytes = 8;

[[nodiscard]] InstructionSyntax send_syntax(const Operation::Send& send) {
  // A send without a send control has no flag to look at and counts as narrow.
  const bool items = send.send_control && (*send.send_control & kSendItemsFlag) != 0;
  const std::uint64_t unit = items ? kItemBytes : kWordBytes;
  // The word count comes first for each encoding; the switch then fills in the mnemonic and
  // appends the address and send control. Operands are named, as the true says, since bare numbers
  // would be hard to tell apart.
  InstructionSyntax syntax{{}, {count("words", send.words)}, true, items ? "64-bit items" : ""};
  const auto with_control = [&] {
    if (send.send_control) syntax.operands.push_back(count("control", *send.send_control));
  };
  switch (send.encoding) {
    case SendEncoding::Explicit:
      syntax.mnemonic = "send";
      // The raw field is scaled to bytes: an operand of 3 prints as 0xc for 32-bit items and 0x18
      // for 64-bit items.
      syntax.operands.push_back(hex("from", send.raw_operand * unit));
      with_control();
      break;
    case SendEncoding::Offset:
      syntax.mnemonic = "sendoff";
      syntax.operands.push_back(hex("offset", send.raw_operand * unit));
      with_control();
      break;
    // The raw operand is left out because the loop below prints the control that was decoded from
    // it. No send control is stored for this encoding either.
    case SendEncoding::Pic:
      syntax.mnemonic = "sendpic";
      break;
    case SendEncoding::PicPair:
      syntax.mnemonic = "sendpicp";
      syntax.operands.push_back(hex("from", send.raw_operand * unit));
      with_control();
      break;
  }
  // Controls go last, so a sendpicp reads words, from, control, then its XPIC and PIC operands.
  for (const IncomingControl& control : send.controls) syntax.operands.push_back(control_operand(control));
  return syntax;
}

// digits is a minimum: shorter values are filled with zeros and longer ones print in full. The
// longest 64-bit value needs 19 characters with the prefix and terminator, which fits the buffer.
[[nodiscard]] std::string hex_text(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Always eight digits without a prefix, so that words line up and a pair fills its column exactly.
[[nodiscard]] std::string word_text(std::uint32_t word) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
  return text;
}

// The first word of the zero padding after the program's last return, or
// the word count when there is none.
[[nodiscard]] std::size_t padding_start(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words) {
  const auto& instructions = diagnostic.instructions;
  // Searching from the back finds the last return, so zero words between two returns are not taken
  // for padding.
  const auto last_return = std::find_if(instructions.rbegin(), instructions.rend(), [](const auto& instruction) {
    return instruction.operation.template holds<Operation::Return>();
  });
  if (last_return == instructions.rend()) return words.size();
  const std::size_t after = std::size_t{last_return->word_offset} + 1;
  // A return in the final word leaves nothing after it, so there is no padding.
  if (after >= words.size()) return words.size();
  const bool all_zero = std::all_of(words.begin() + static_cast<std::ptrdiff_t>(after), words.end(),
                                    [](std::uint32_t word) { return word == 0; });
  // One nonzero word in the tail means the tail is content and must be listed. With 10 words, a
  // return at 6 and zeros in 7 to 9, the result is 7; if word 8 were nonzero, it would be 10.
  return all_zero ? after : words.size();
}

// A known address prints in at least five digits. Without one, the byte offset from the program's
// start prints with a plus sign, so word 3 becomes +0x000c: in the listing.
[[nodiscard]] std::string location(std::size_t word_offset, std::optional<std::uint32_t> address) {
  std::string text;
  if (!address) text += '+';
  text += address ? hex_text(*address, 5) : hex_text(std::uint64_t{word_offset} * kWordBytes, 4);
  text += ':';
  return text;
}

// Columns of a listing line; the operands column is as wide as the widest
// line needs, so that the cycle notes line up.
constexpr std::size_t kWordsColumn = 17;
// Nine characters fit the longest mnemonic, delayxpic. The words column above is 17 wide for two
// eight-digit words and the space between them.
constexpr std::size_t kMnemonicColumn = 9;

// Never cuts text: anything wider than the column is returned whole and pushes the rest of its
// line to the right.
[[nodiscard]] std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The controls an instruction writes.
[[nodiscard]] std::span<const IncomingControl> controls_of(const DecodedPlanInstruction& instruction) {
  // The span points into the instruction, here at its single control, so it must not outlive the
  // instruction passed in.
  if (const auto* control = std::get_if<Operation::IncomingControl>(&instruction.operation.variant)) {
    return {&control->control, 1};
  }
  if (const auto* send = std::get_if<Operation::Send>(&instruction.operation.variant)) return send->controls;
  return {};
}

// What the context adds to a line: the logical tile a source selection
// names.
[[nodiscard]] std::string selection_note(const DecodedPlanInstruction& instruction, const ListingContext& context) {
  // The lookup is an optional callback; without it there is nothing to name, and the line gets no
  // selection note.
  if (!context.logical_tile) return {};
  std::string note;
  for (const IncomingControl& control : controls_of(instruction)) {
    if (control.stream != IncomingControlStream::Xpic) continue;
    const std::uint32_t selection = detail::kXpicSelection.extract(control.value);
    // The neutral selection names no source tile, so a teardown is passed over.
    if (selection == kNeutralSelection) continue;
    const auto tile = context.logical_tile(static_cast<std::uint16_t>(selection));
    if (!note.empty()) note += ", ";
    note += detail::kXpicPairedFlag.extract(control.value) != 0 ? "paired source " : "source ";
    // A number the lookup cannot resolve is still shown: the note may read "source tile 12" or
    // "paired source physical 0x40, no tile".
    note += tile ? "tile " + std::to_string(*tile) : "physical " + hex_text(selection, 1) + ", no tile";
  }
  return note;
}

// A send without a source address that goes on the cycle the previous send
// ended carries on that send's message.
[[nodiscard]] bool continues_message(const Operation::Send& send) {
  // Tests the encoding only. print_listing also requires that a message is open and that the
  // cycles meet.
  return send.encoding == SendEncoding::Offset || send.encoding == SendEncoding::Pic;
}

}  // namespace

// Turns an instruction into mnemonic, operands, a flag for naming the operands, and a note. It
// reads nothing but the instruction, so the context's tile names and the message links are added
// later by print_listing.
InstructionSyntax instruction_syntax(const DecodedPlanInstruction& instruction) {
  // Delay operations carry no count of their own, so the cycles printed for them come from the
  // instruction's place on the timeline.
  const std::uint32_t cycles = instruction.end_cycle - instruction.start_cycle;
  return std::visit(
      [cycles](const auto& op) -> InstructionSyntax {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Operation::Delay>) {
          return {"delay", {count("cycles", cycles)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::SetImmediate>) {
          return {"setzi", {reg("register", op.register_number), hex("immediate", op.value)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::WriteBase>) {
          // The decoder dropped the special register's number and kept a flag; it is put back here
          // so that the line reads like other put instructions, with the base named in the note.
          const std::uint8_t special = op.incoming ? kIncomingBaseSpecial : kOutgoingBaseSpecial;
          return {"put",
                  {hex("special", special), reg("register", op.register_number)},
                  false,
                  op.incoming ? "incoming base" : "outgoing base"};
        } else if constexpr (std::is_same_v<T, Operation::IncomingControl>) {
          const bool pic = op.control.stream == IncomingControlStream::Pic;
          // The stream decides the mnemonic as well as the name that control_operand gives the
          // value. The operands are named because a count and a control stand side by side.
          return {pic ? "delaypic" : "delayxpic", {count("cycles", cycles), control_operand(op.control)}, true, {}};
        } else if constexpr (std::is_same_v<T, Operation::Send>) {
          return send_syntax(op);
        } else if constexpr (std::is_same_v<T, Operation::Sync>) {
          return {"sync", {count("value", op.value)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::Return>) {
          return {"return", {}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::Unknown>) {
          // Unknown words print as data, so the listing still accounts for them.
          return {".word", {hex("word", op.word)}, false, "not an instruction the decoder knows"};
        } else if constexpr (std::is_same_v<T, Operation::PutSpecial>) {
          return {"put", {hex("special", op.special), reg("register", op.register_number)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::Branch>) {
          return {"br", {reg("register", op.register_number)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::Call>) {
          return {"call", {reg("register", op.register_number), hex("target", op.target_address)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::BranchIfZero>) {
          return {"brz", {reg("register", op.register_number), hex("target", op.target_address)}, false, {}};
        } else if constexpr (std::is_same_v<T, Operation::Load> || std::is_same_v<T, Operation::Store>) {
          // The offset stays in words, as its name says, and is not scaled to bytes as send
          // addresses are.
          return {std::is_same_v<T, Operation::Load> ? "ld32" : "st32",
                  {reg("data", op.data), reg("base", op.base), reg("delta", op.delta),
                   count("word_offset", op.word_offset)},
                  false,
                  {}};
        } else if constexpr (std::is_same_v<T, Operation::AddImmediate>) {
          // The immediate may be negative, so it is kept signed and printed in decimal, where the
          // and instruction shows its mask in hex.
          return {"add",
                  {reg("destination", op.destination), reg("source", op.source),
                   SyntaxOperand{"immediate", op.immediate, OperandStyle::Signed}},
                  false,
                  {}};
        } else if constexpr (std::is_same_v<T, Operation::AndImmediate>) {
          return {"and", {reg("destination", op.destination), reg("source", op.source), hex("immediate", op.immediate)},
                  false, {}};
        } else {
          // Stops the build when an operation is added without a syntax, instead of listing it as
          // a shift.
          static_assert(std::is_same_v<T, Operation::ShiftLeftImmediate>, "every operation has a syntax");
          return {"shl",
                  {reg("destination", op.destination), reg("source", op.source), count("immediate", op.immediate)},
                  false,
                  {}};
        }
      },
      instruction.operation.variant);
}

std::string to_string(const SyntaxOperand& operand) {
  switch (operand.style) {
    case OperandStyle::Decimal:
    case OperandStyle::Signed:
      return std::to_string(operand.value);
    case OperandStyle::Hex:
      // The minimum of one digit means operands carry no leading zeros: 16 prints as 0x10 and 0 as
      // 0x0.
      return hex_text(static_cast<std::uint64_t>(operand.value), 1);
    case OperandStyle::Register:
      return std::string(1, 'm').append(std::to_string(operand.value));
  }
  // Reached only by a style outside the enumeration, which then prints as plain decimal.
  return std::to_string(operand.value);
}

// Joins the operands with commas, giving "words=4, from=0x100" when they are named and "m1, 0x10"
// when they are not.
std::string operand_text(const InstructionSyntax& syntax) {
  std::string text;
  for (const SyntaxOperand& operand : syntax.operands) {
    if (!text.empty()) text += ", ";
    if (syntax.named) {
      text += operand.name;
      text += '=';
    }
    text += to_string(operand);
  }
  return text;
}

std::string print_listing(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words) {
  // An empty context has no tile lookup, so this listing carries no selection notes.
  return print_listing(diagnostic, words, ListingContext{});
}

// Works in two passes: the first builds the parts of each line, the second joins them once the
// operand width is known. The words must be those the diagnostic was decoded from, since the raw
// column is looked up by word offset.
std::string print_listing(const PlanProgramDiagnostic& diagnostic, std::span<const std::uint32_t> words,
                          const ListingContext& context) {
  const std::size_t padding = padding_start(diagnostic, words);
  struct Line {
    std::string head;      // location, words and mnemonic
    std::string operands;
    std::string note;
  };
  std::vector<Line> lines;
  // The message the last send carried: where its first send stands and the
  // cycle its last one ended.
  std::optional<std::string> message_at;
  // Has meaning only while message_at is set, which is why that is tested first below.
  std::uint32_t message_end = 0;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    // Stopping at the first offset in the padding relies on the instructions being in word order.
    // The padding gets a single line after the loop.
    if (instruction.word_offset >= padding) break;
    std::string continued;
    if (const auto* send = std::get_if<Operation::Send>(&instruction.operation.variant)) {
      // Both conditions on the cycle and the encoding matter. After a send over cycles 10..14, a
      // sendoff starting at 14 continues the message, while one starting at 15 opens a new one.
      if (continues_message(*send) && message_at && message_end == instruction.start_cycle) {
        continued = "message continued from " + *message_at;
      } else {
        message_at = location(instruction.word_offset, instruction.address);
        // Drops the colon that location adds, since the text is quoted inside a note.
        message_at->pop_back();
      }
      // Updated for continuing sends too, so a chain of them goes on matching while message_at
      // still names the first.
      message_end = instruction.end_cycle;
    }
    const InstructionSyntax syntax = instruction_syntax(instruction);
    std::string word_column;
    const std::size_t width = operation_width(instruction.operation);
    // A pair shows its data word on the same line; the second condition keeps the lookup inside
    // the words given.
    for (std::size_t i = 0; i < width && instruction.word_offset + i < words.size(); ++i) {
      if (i != 0) word_column += ' ';
      word_column += word_text(words[instruction.word_offset + i]);
    }
    std::string note;
    // Instructions that take no cycles get no range, which would only repeat one number.
    if (instruction.end_cycle != instruction.start_cycle) {
      note = "cycles " + std::to_string(instruction.start_cycle) + ".." + std::to_string(instruction.end_cycle);
    }
    const std::string selection = selection_note(instruction, context);
    // Fixed order: cycles, then the instruction's own note, the message link and the tile. The
    // views refer to strings that live until the end of this iteration.
    for (const std::string_view more : {syntax.note, std::string_view(continued), std::string_view(selection)}) {
      if (more.empty()) continue;
      if (!note.empty()) note += ", ";
      note += more;
    }
    lines.push_back({location(instruction.word_offset, instruction.address) + "  " +
                         padded(word_column, kWordsColumn) + "  " + padded(std::string(syntax.mnemonic), kMnemonicColumn),
                     operand_text(syntax), std::move(note)});
  }
  // The zero tail becomes one .pad line with its word count.
  if (padding < words.size()) {
    std::optional<std::uint32_t> address;
    if (!diagnostic.instructions.empty() && diagnostic.instructions.front().address) {
      // Counts from the first instruction's address, taken as that of word 0. With 0x4c000 and
      // padding at word 7, the result is 0x4c000 + 28 = 0x4c01c.
      address = *diagnostic.instructions.front().address + static_cast<std::uint32_t>(padding) * kWordBytes;
    }
    lines.push_back({location(padding, address) + "  " + padded(word_text(0), kWordsColumn) + "  " +
                         padded(".pad", kMnemonicColumn),
                     "words=" + std::to_string(words.size() - padding), {}});
  }
  std::size_t operands_width = 0;
  for (const Line& line : lines) {
    // Only lines with a note are measured, so a long operand list without one does not push the
    // notes to the right.
    if (!line.note.empty()) operands_width = std::max(operands_width, line.operands.size());
  }
  std::string text;
  for (const Line& line : lines) {
    // Padding is added only where a note follows, as its job is to align the semicolons.
    std::string row = line.head + " " + (line.note.empty() ? line.operands : padded(line.operands, operands_width));
    if (!line.note.empty()) row += "  ; " + line.note;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    // Each line ends with a newline, the last one included; a program without lines gives an empty
    // string.
    text += row + "\n";
  }
  return text;
}

}  // namespace vexil_exchange
