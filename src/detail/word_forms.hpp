// The forms an instruction word takes, in one table: the pattern that
// recognises each form, the field that counts its cycles, how many words the
// instruction spans and how many cycles it advances a tile's timeline. The
// predicates, `instruction_advance`, the decoder, the listing, the validator
// and every reader of plan rows classify words through this table; the bit
// layouts themselves live in word_fields.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <type_traits>
#include <utility>

#include "detail/word_fields.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::detail {

// Every form a word can take; a word that matches none is Unknown.
enum class WordKind : std::uint8_t {
  Return = 0,
  PlainDelay = 1,
  SetImmediate = 2,
  IncomingBaseWrite = 3,
  OutgoingBaseWrite = 4,
  PicDelay = 5,
  XpicDelay = 6,
  SendControlPair = 7,
  SendControl = 8,
  Send = 9,
  SendOff = 10,
  Sync = 11,
  PutSpecial = 12,
  Branch = 13,
  Call = 14,
  BranchIfZero = 15,
  Load = 16,
  Store = 17,
  AddImmediate = 18,
  AndImmediate = 19,
  ShiftLeftImmediate = 20,
  Unknown = 21,
};

// How many cycles a word of a form occupies.
enum class AdvanceRule : std::uint8_t {
  None = 0,          // it issues without taking exchange cycles
  CountPlusOne = 1,  // its count field plus one (delays: cycles; sends: payload words)
  SendOffCount = 2,  // the send-off's two count halves joined, plus one
  BaseWrite = 3,     // the fixed kExchangeBaseWriteAdvance of an exchange-base write
  OneCycle = 4,      // a single cycle
};

struct WordForm {
  WordKind kind;
  Pattern pattern;
  // Words the instruction spans: 2 for a SENDPICP, whose second word is data
  // that every walker steps over, else 1.
  std::size_t width;
  // The advance `instruction_advance` gives and the exchange timeline uses.
  AdvanceRule timeline;
  // The advance the decoder and the listing give. It differs from `timeline`
  // in one place on purpose: a set-immediate is listed as the one cycle it
  // takes to issue, while the exchange timing model (row timing, the
  // encoder, validation against a schedule) gives it none.
  AdvanceRule listed;
  // The field read by CountPlusOne (unused by the other rules).
  Field count;
};

inline constexpr Field kNoCount{0, 0};
inline constexpr std::size_t kSingleWord = 1;
inline constexpr std::size_t kControlPairWords = 2;

// The return word: br m10, the one branch the exchange rows use.
inline constexpr Pattern kReturnPattern{~std::uint32_t{0}, kReturnWord};

// The forms, more specific ones first: a word belongs to the first form that
// matches it. Only two pairs overlap, each checked below: the return is a
// branch, and the exchange-base writes are put-special words.
inline constexpr std::array kWordForms{
    WordForm{WordKind::Return, kReturnPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::PlainDelay, kPlainDelayPattern, kSingleWord, AdvanceRule::CountPlusOne,
             AdvanceRule::CountPlusOne, kPlainDelayCycles},
    WordForm{WordKind::SetImmediate, kSetziPattern, kSingleWord, AdvanceRule::None, AdvanceRule::OneCycle, kNoCount},
    WordForm{WordKind::IncomingBaseWrite, kIncomingBaseWritePattern, kSingleWord, AdvanceRule::BaseWrite,
             AdvanceRule::BaseWrite, kNoCount},
    WordForm{WordKind::OutgoingBaseWrite, kOutgoingBaseWritePattern, kSingleWord, AdvanceRule::BaseWrite,
             AdvanceRule::BaseWrite, kNoCount},
    WordForm{WordKind::PicDelay, kPicDelayPattern, kSingleWord, AdvanceRule::CountPlusOne, AdvanceRule::CountPlusOne,
             kPicDelayCycles},
    WordForm{WordKind::XpicDelay, kXpicDelayPattern, kSingleWord, AdvanceRule::CountPlusOne,
             AdvanceRule::CountPlusOne, kXpicDelayCycles},
    WordForm{WordKind::SendControlPair, kSendControlPairPattern, kControlPairWords, AdvanceRule::CountPlusOne,
             AdvanceRule::CountPlusOne, kSendControlPairWords},
    WordForm{WordKind::SendControl, kSendControlPattern, kSingleWord, AdvanceRule::CountPlusOne,
             AdvanceRule::CountPlusOne, kSendControlWords},
    WordForm{WordKind::Send, kSendPattern, kSingleWord, AdvanceRule::CountPlusOne, AdvanceRule::CountPlusOne,
             kSendWords},
    WordForm{WordKind::SendOff, kSendOffPattern, kSingleWord, AdvanceRule::SendOffCount, AdvanceRule::SendOffCount,
             kNoCount},
    WordForm{WordKind::Sync, kSyncPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::PutSpecial, kPutSpecialPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::Branch, kBrPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::Call, kCallPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::BranchIfZero, kBrzPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::Load, kLd32Pattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::Store, kSt32Pattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::AddImmediate, kAddPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::AndImmediate, kAndPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None, kNoCount},
    WordForm{WordKind::ShiftLeftImmediate, kShlPattern, kSingleWord, AdvanceRule::None, AdvanceRule::None,
             kNoCount},
};

// ---------------------------------------------------------------------------
// Checks on the table, at compile time.

// True when some word matches both patterns.
[[nodiscard]] constexpr bool overlaps(Pattern a, Pattern b) noexcept {
  return ((a.value ^ b.value) & a.mask & b.mask) == 0;
}
// True when every word of `narrow` also matches `wide`.
[[nodiscard]] constexpr bool within(Pattern narrow, Pattern wide) noexcept {
  return (wide.mask & ~narrow.mask) == 0 && wide.matches(narrow.value);
}

// Entries sit in kind order, and a form that shares words with a later one
// lies wholly inside it, so first-match classification never hides a form.
[[nodiscard]] constexpr bool forms_are_ordered() noexcept {
  for (std::size_t i = 0; i < kWordForms.size(); ++i) {
    if (static_cast<std::size_t>(kWordForms[i].kind) != i) return false;
    for (std::size_t j = i + 1; j < kWordForms.size(); ++j) {
      const Pattern earlier = kWordForms[i].pattern;
      const Pattern later = kWordForms[j].pattern;
      if (overlaps(earlier, later) && !within(earlier, later)) return false;
    }
  }
  return kWordForms.size() == static_cast<std::size_t>(WordKind::Unknown);
}
static_assert(forms_are_ordered());

// The form of `kind` (not Unknown).
[[nodiscard]] constexpr const WordForm& form(WordKind kind) noexcept {
  return kWordForms[static_cast<std::size_t>(kind)];
}

// Only the two overlaps named above exist.
static_assert(within(form(WordKind::Return).pattern, form(WordKind::Branch).pattern));
static_assert(within(form(WordKind::IncomingBaseWrite).pattern, form(WordKind::PutSpecial).pattern));
static_assert(within(form(WordKind::OutgoingBaseWrite).pattern, form(WordKind::PutSpecial).pattern));

// Forms whose words count in the sums, and the one wide form: the hot walkers
// below test only these. Untimed forms share no word with a timed one that
// comes later in the table (checked by forms_are_ordered), so skipping the
// untimed ones classifies every timed word the same.
template <class Keep>
[[nodiscard]] consteval std::size_t count_forms(Keep keep) noexcept {
  std::size_t count = 0;
  for (const WordForm& f : kWordForms) count += keep(f) ? 1 : 0;
  return count;
}
template <std::size_t N, class Keep>
[[nodiscard]] consteval std::array<WordForm, N> select_forms(Keep keep) noexcept {
  std::array<WordForm, N> selected{};
  std::size_t next = 0;
  for (const WordForm& f : kWordForms) {
    if (keep(f)) selected[next++] = f;
  }
  return selected;
}
inline constexpr auto kIsTimed = [](const WordForm& f) { return f.timeline != AdvanceRule::None; };
inline constexpr auto kIsWide = [](const WordForm& f) { return f.width != kSingleWord; };
inline constexpr auto kTimedForms = select_forms<count_forms(kIsTimed)>(kIsTimed);
inline constexpr auto kWideForms = select_forms<count_forms(kIsWide)>(kIsWide);

// ---------------------------------------------------------------------------
// Classification.

// Calls `visit(index)` for the first form of `Forms` that `word` matches,
// `index` a std::integral_constant so that `Forms[index]` is a constant and
// every test and field read compiles to fixed masks and shifts. Returns what
// `visit` returned, or `otherwise` when no form matches.
template <const auto& Forms, class Value, class Visit>
[[nodiscard]] constexpr Value match_form(std::uint32_t word, Value otherwise, Visit&& visit) {
  Value result = otherwise;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((Forms[I].pattern.matches(word) && ((result = visit(std::integral_constant<std::size_t, I>{})), true)) ||
           ...);
  }(std::make_index_sequence<Forms.size()>{});
  return result;
}

[[nodiscard]] constexpr WordKind word_kind(std::uint32_t word) noexcept {
  return match_form<kWordForms>(word, WordKind::Unknown, [](auto index) { return kWordForms[index].kind; });
}

// True when `word` has the form `kind`.
[[nodiscard]] constexpr bool is_form(WordKind kind, std::uint32_t word) noexcept {
  return form(kind).pattern.matches(word);
}

// Cycles a word of `form` advances under `rule`.
[[nodiscard]] constexpr std::uint32_t advance_by(AdvanceRule rule, const WordForm& f, std::uint32_t word) noexcept {
  switch (rule) {
    case AdvanceRule::None:
      return 0;
    case AdvanceRule::CountPlusOne:
      return f.count.extract(word) + 1;
    case AdvanceRule::SendOffCount:
      return send_off_count_minus_one(word) + 1;
    case AdvanceRule::BaseWrite:
      return kExchangeBaseWriteAdvance;
    case AdvanceRule::OneCycle:
      return 1;
  }
  return 0;
}

// The cycles `word` occupies on the exchange timeline (instruction_advance).
[[nodiscard]] constexpr std::uint32_t timeline_advance(std::uint32_t word) noexcept {
  return match_form<kTimedForms>(word, std::uint32_t{0}, [word](auto index) {
    constexpr const WordForm& f = kTimedForms[index];
    return advance_by(f.timeline, f, word);
  });
}

// Words the instruction starting with `word` spans.
[[nodiscard]] constexpr std::size_t instruction_width(std::uint32_t word) noexcept {
  return match_form<kWideForms>(word, kSingleWord, [](auto index) { return kWideForms[index].width; });
}

// Calls `visit(position)` for every instruction of `words`, in order, stepping
// over the data word of each SENDPICP. `visit` returns true to go on, false
// to stop the walk.
template <class Words, class Visit>
constexpr void walk_instructions(const Words& words, Visit&& visit) {
  const std::size_t size = std::ranges::size(words);
  for (std::size_t position = 0; position < size; position += instruction_width(words[position])) {
    if (!visit(position)) return;
  }
}

// The advances written in words.hpp agree with the table.
static_assert(timeline_advance(form(WordKind::OutgoingBaseWrite).pattern.value) == kExchangeBaseWriteAdvance);
static_assert(timeline_advance(form(WordKind::SetImmediate).pattern.value) == 0);
static_assert(advance_by(form(WordKind::SetImmediate).listed, form(WordKind::SetImmediate),
                         form(WordKind::SetImmediate).pattern.value) == 1);
static_assert(instruction_width(form(WordKind::SendControlPair).pattern.value) == kControlPairWords);

}  // namespace vexil_exchange::detail
