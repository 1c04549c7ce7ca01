// Plan program listing: a program decoded instruction by instruction with its
// word offsets, byte addresses and cycle spans, rendered whole or as a window
// around one address.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "detail/checked.hpp"
#include "detail/word_fields.hpp"
#include "vexil_exchange/words/decoder.hpp"

namespace vexil_exchange {

namespace {

// Bytes per instruction word: word addresses are byte addresses shifted right.
constexpr std::uint32_t kWordBytes = std::uint32_t{1} << detail::kWordAddressShift;

// Listing addresses print with at least this many hex digits.
constexpr std::size_t kAddressDigits = 5;

[[nodiscard]] std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  std::size_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::size_t>::max() : sum;
}

// "0x" and the address in lower-case hex, zero-padded to kAddressDigits.
[[nodiscard]] std::string address_text(std::uint32_t address) {
  std::array<char, 8> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), address, 16);
  assert(error == std::errc{} && "a 32-bit address has at most 8 hex digits");
  const auto length = static_cast<std::size_t>(end - digits.data());
  std::string text = "0x";
  if (length < kAddressDigits) text.append(kAddressDigits - length, '0');
  text.append(digits.data(), length);
  return text;
}

}  // namespace

Result<PlanProgramDiagnostic> diagnose_plan_program(std::span<const std::uint32_t> words,
                                                    std::optional<std::uint32_t> base_address) {
  // Word offsets and the word count are 32-bit.
  if (words.size() > std::numeric_limits<std::uint32_t>::max()) {
    return schedule_error(ScheduleMessage::DiagnosticRowLengthOverflow);
  }
  PlanProgramDiagnostic diagnostic;
  diagnostic.row_words = static_cast<std::uint32_t>(words.size());
  std::uint32_t cycle = 0;
  for (std::size_t offset = 0; offset < words.size();) {
    auto decoded = decode_operation(words, offset);
    if (!decoded) return std::unexpected(decoded.error());
    const auto end_cycle = detail::checked_add(cycle, decoded->advance, ScheduleMessage::DiagnosticEventHorizonOverflow);
    if (!end_cycle) return std::unexpected(end_cycle.error());

    const auto word_offset = static_cast<std::uint32_t>(offset);
    std::optional<std::uint32_t> address;
    if (base_address) {
      constexpr ScheduleMessage kAddressOverflow = ScheduleMessage::DiagnosticRowAddressOverflow;
      const auto bytes = detail::checked_mul(word_offset, kWordBytes, kAddressOverflow);
      if (!bytes) return std::unexpected(bytes.error());
      const auto placed = detail::checked_add(*base_address, *bytes, kAddressOverflow);
      if (!placed) return std::unexpected(placed.error());
      address = *placed;
    }
    // Built in place: the operation moves straight from the decoder into the listing.
    DecodedPlanInstruction& instruction = diagnostic.instructions.emplace_back();
    instruction.word_offset = word_offset;
    instruction.address = address;
    instruction.start_cycle = cycle;
    instruction.end_cycle = *end_cycle;
    instruction.operation = std::move(decoded->operation);
    cycle = *end_cycle;
    offset += decoded->width;
  }
  diagnostic.event_cycles = cycle;
  return diagnostic;
}

std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction) {
  if (instruction.address) {
    out << address_text(*instruction.address);
  } else {
    out << "word+" << instruction.word_offset;
  }
  return out << " cycles=" << instruction.start_cycle << ".." << instruction.end_cycle << ' '
             << instruction.operation;
}

std::string to_string(const DecodedPlanInstruction& instruction) {
  std::ostringstream out;
  out << instruction;
  return out.str();
}

std::string render(const PlanProgramDiagnostic& diagnostic) {
  std::ostringstream out;
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) out << instruction << '\n';
  return out.str();
}

std::string render_around_address(const PlanProgramDiagnostic& diagnostic, std::uint32_t address,
                                  std::size_t radius) {
  const auto& instructions = diagnostic.instructions;
  // The instruction whose words hold `address`; the bounds are compared in 64
  // bits so that an instruction at the top of the address space cannot wrap.
  const auto holds_address = [address](const DecodedPlanInstruction& instruction) {
    if (!instruction.address) return false;
    const std::uint64_t start = *instruction.address;
    const std::uint64_t end = start + static_cast<std::uint64_t>(operation_width(instruction.operation)) * kWordBytes;
    return start <= address && address < end;
  };
  const auto placed_before = [address](const DecodedPlanInstruction& instruction) {
    return instruction.address && *instruction.address < address;
  };

  std::size_t centre = 0;
  if (const auto hit = std::ranges::find_if(instructions, holds_address); hit != instructions.end()) {
    centre = static_cast<std::size_t>(hit - instructions.begin());
  } else {
    // Otherwise the first instruction past the address, or the last one. The
    // leading run is counted directly, so a hand-built listing whose
    // addresses are out of order still gets a valid index.
    const auto past = std::ranges::find_if_not(instructions, placed_before);
    const auto last = instructions.empty() ? 0 : instructions.size() - 1;
    centre = std::min(static_cast<std::size_t>(past - instructions.begin()), last);
  }

  const std::size_t first = centre - std::min(centre, radius);
  const std::size_t stop = std::min(saturating_add(saturating_add(centre, radius), 1), instructions.size());
  std::ostringstream out;
  for (std::size_t index = first; index < stop; ++index) {
    out << (index == centre ? '>' : ' ') << ' ' << instructions[index] << '\n';
  }
  return out.str();
}

}  // namespace vexil_exchange
