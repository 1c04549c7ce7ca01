// The decoder and the listing over arbitrary word sequences: never a crash;
// the listing accounts for every word and cycle; every decoded instruction
// that has an encoder re-encodes to its own words; windows of the listing
// hold the lines they promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "support/reencode.hpp"
#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace {

using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;
namespace vx = vexil_exchange;

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// The complete set of failures the target accepts from `diagnose_plan_program`; any other error
// stops the run. A word the decoder cannot name is not on the list, so the diagnosis must list it
// or fail with one of these three.
bool is_diagnosis_error(const vx::ExchangeError& error) {
  return error == vx::ExchangeError::schedule("truncated SENDPICP payload") ||
         error == vx::ExchangeError::schedule("diagnostic event horizon overflow") ||
         error == vx::ExchangeError::schedule("diagnostic row address overflow");
}

// Every instruction starts where the previous one ended, in words and cycles,
// and lasts exactly its decoded advance; the operation is the decoder's.
void check_listing(const std::vector<std::uint32_t>& words, std::optional<std::uint32_t> base,
                   const vx::PlanProgramDiagnostic& diagnostic) {
  // `offset` and `cycle` are tracked here independently of the listing, so a gap, overlap or
  // reordering shows at the first instruction that departs from them.
  require(diagnostic.row_words == words.size(), "row_words counts every word");
  std::size_t offset = 0;
  std::uint32_t cycle = 0;
  for (const auto& instruction : diagnostic.instructions) {
    require(instruction.word_offset == offset, "instructions follow each other");
    require(instruction.start_cycle == cycle, "cycles follow each other");
    const auto decoded = vx::decode_operation(words, offset);
    require(decoded.has_value(), "a listed instruction decodes");
    require(decoded->operation == instruction.operation, "the listing holds the decoder's operation");
    require(instruction.end_cycle - instruction.start_cycle == decoded->advance, "an instruction lasts its advance");
    // With base 0x60000, the instruction at word 3 must carry address 0x6000C. Without a base the
    // address must be absent, not zero.
    require(instruction.address == (base ? std::optional<std::uint32_t>(*base + 4 * static_cast<std::uint32_t>(offset))
                                         : std::nullopt),
            "the address is the base plus four bytes a word");
    // `instruction_advance` is given a single word, so wider instructions are left out of this
    // comparison, as is `SetImmediate` at any width.
    if (!decoded->operation.holds<vx::PlanOperation::SetImmediate>() && decoded->width == 1) {
      require(decoded->advance == vx::instruction_advance(words[offset]),
              "the decoder and instruction_advance agree on one-word instructions");
    }
    require(vx::testing::reencodes_to_itself(words, offset, *decoded), "a decoded instruction re-encodes to itself");
    cycle = instruction.end_cycle;
    offset += decoded->width;
  }
  // The loop alone would accept a listing that stops early. For an empty program both totals must
  // be zero.
  require(offset == words.size(), "the instructions cover every word");
  require(diagnostic.event_cycles == cycle, "event_cycles is the last instruction's end");
}

void check_renders(FuzzInput& input, const vx::PlanProgramDiagnostic& diagnostic) {
  require(count_lines(vx::render(diagnostic)) == diagnostic.instructions.size(), "one listing line per instruction");
  const std::uint32_t address = input.u32();
  // Half the modes use a radius within 255 of `SIZE_MAX`, where adding it to a line index can wrap
  // around.
  const std::size_t radius = input.flag() ? SIZE_MAX - input.u8() : input.u8();
  const std::string window = vx::render_around_address(diagnostic, address, radius);
  const std::size_t lines = count_lines(window);
  const std::size_t n = diagnostic.instructions.size();
  require(lines <= n, "a window holds no more lines than the listing");
  if (n == 0) {
    require(window.empty(), "an empty listing renders an empty window");
    return;
  }
  // The address is arbitrary and need not match an instruction, yet a centre line is still
  // required. A radius of 2 allows at most 5 lines, fewer near either end; testing `radius >= n`
  // first keeps huge radii away from `2 * radius + 1`.
  require(lines >= 1 && (radius >= n || lines <= 2 * radius + 1), "a window holds the centre and its radius");
  std::size_t marked = 0;
  for (std::size_t at = 0; at < window.size();) {
    // Tested only at the start of a line, so the same two characters further along are not counted
    // as a mark.
    if (window.compare(at, 2, "> ") == 0) ++marked;
    const std::size_t end = window.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  require(marked == 1, "exactly one line is marked as the centre");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t mode = input.u8();
  std::optional<std::uint32_t> base;
  // Bit 0 of the mode gives the program a base, and bit 1 then draws it from the input: mode 1
  // uses 0x60000, mode 3 any 32-bit value, modes 0 and 2 none.
  if ((mode & 1) != 0) base = (mode & 2) != 0 ? input.u32() : 0x60000U;
  // Each word takes four input bytes, so 40 remaining bytes allow at most 10 words, whatever count
  // is drawn.
  std::vector<std::uint32_t> words(std::min<std::size_t>(input.between(0, 512), input.remaining() / 4));
  for (auto& word : words) word = input.u32();

  const auto diagnostic = vx::diagnose_plan_program(words, base);
  if (!diagnostic) {
    require(is_diagnosis_error(diagnostic.error()), "diagnosis fails only with its own errors");
    return 0;
  }
  check_listing(words, base, *diagnostic);
  check_renders(input, *diagnostic);
  return 0;
}
