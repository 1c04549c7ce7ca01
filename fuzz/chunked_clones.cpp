// Chunked sequences against std::vector under random edits with live clones:
// after every edit every sequence reads as its vector, its chunks keep their
// shape, a clone taken before the edit still reads as before, and the chunks
// before the edited one stay shared with it. One operation edits a clone on
// another thread while the original is edited, for the ThreadSanitizer run.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "fuzz_input.hpp"
#include "vexil_exchange/schedule/chunked.hpp"

namespace {

using vexil_exchange::Chunked;
using vexil_exchange::fuzz::FuzzInput;
using vexil_exchange::fuzz::require;

using Word = std::uint32_t;
constexpr std::size_t kChunk = 128;
constexpr std::size_t kSlots = 4;
constexpr std::size_t kLargest = 300;

struct Slot {
  Chunked<Word> sequence;
  std::vector<Word> expected;
};

void check_reads(const Chunked<Word>& sequence, const std::vector<Word>& expected) {
  require(sequence.len() == expected.size(), "len");
  require(sequence.to_vec() == expected, "to_vec reads the elements in order");
  const std::size_t chunks = sequence.chunk_count();
  require(chunks == (expected.size() + kChunk - 1) / kChunk, "chunk count");
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t size = sequence.chunk(c).size();
    require(c + 1 < chunks ? size == kChunk : size >= 1 && size <= kChunk, "every chunk but the last is full");
  }
  const Word* last = sequence.last();
  require(expected.empty() ? last == nullptr : last != nullptr && *last == expected.back(), "last");
  require(sequence.get(expected.size()) == nullptr, "get past the end is absent");
}

// The chunks before `first_changed` are still shared with `before`.
void check_shared_prefix(const Chunked<Word>& after, const Chunked<Word>& before, std::size_t first_changed) {
  const std::size_t limit = std::min({first_changed, after.chunk_count(), before.chunk_count()});
  for (std::size_t c = 0; c < limit; ++c) {
    require(after.chunk(c).data() == before.chunk(c).data(), "an edit keeps the chunks before it shared");
  }
}

struct Edit {
  std::uint8_t kind = 0;
  std::size_t position = 0;
  Word value = 0;
};

Edit draw_edit(FuzzInput& in) { return Edit{in.u8(), static_cast<std::size_t>(in.u16()), in.u32()}; }

// Applies one edit to both sides and returns the first chunk it may have
// copied (everything before it must stay shared).
std::size_t apply(Slot& slot, const Edit& edit) {
  auto& s = slot.sequence;
  auto& v = slot.expected;
  const std::size_t n = v.size();
  switch (edit.kind % 6) {
    case 0:
      if (n >= kLargest) break;
      s.push(edit.value);
      v.push_back(edit.value);
      return n / kChunk;
    case 1: {
      if (n >= kLargest) break;
      const std::size_t at = edit.position % (n + 1);
      s.insert(at, edit.value);
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), edit.value);
      return at / kChunk;
    }
    case 2: {
      if (n == 0) break;
      const std::size_t at = edit.position % n;
      s.remove(at);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
      return at / kChunk;
    }
    case 3: {
      const std::size_t keep = n - std::min(n, edit.position % (kChunk + 3));
      s.truncate(keep);
      v.resize(keep);
      return keep / kChunk;
    }
    case 4: {
      if (n >= kLargest) break;
      std::vector<Word> more(edit.position % 300, edit.value);
      for (std::size_t i = 0; i < more.size(); ++i) more[i] += static_cast<Word>(i);
      s.extend(more);
      v.insert(v.end(), more.begin(), more.end());
      return n / kChunk;
    }
    default:
      break;
  }
  return s.chunk_count();
}

void check_slices(FuzzInput& in, const Slot& slot) {
  const std::size_t n = slot.expected.size();
  const std::size_t start = in.u16() % (n + 1);
  const std::size_t end = start + in.u16() % (n - start + 1);
  const auto view = slot.sequence.slice(start, end);
  require(std::ranges::equal(view, std::span(slot.expected).subspan(start, end - start)), "slice");
  require(view.is_borrowed() == (start == end || start / kChunk == (end - 1) / kChunk),
          "a slice within one chunk is borrowed, any other is owned");
  require(std::ranges::equal(slot.sequence.range(start, end), std::span(slot.expected).subspan(start, end - start)),
          "range");

  // A sorted copy: partition_point agrees with the vector's.
  std::vector<Word> sorted = slot.expected;
  std::ranges::sort(sorted);
  Chunked<Word> ordered;
  ordered.extend(sorted);
  const Word threshold = in.u32();
  const auto below = [threshold](Word w) { return w < threshold; };
  require(ordered.partition_point(below) ==
              static_cast<std::size_t>(std::ranges::partition_point(sorted, below) - sorted.begin()),
          "partition_point");
}

// A clone edited on another thread while the original is edited here: each
// ends as its own vector says, and neither sees the other's edits. Starting a
// thread costs more than a whole input's edits, so only the ThreadSanitizer
// build, which is what the second thread is for, starts one; the other builds
// edit the clone after the original on this thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOtherThread = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kOtherThread = true;
#else
constexpr bool kOtherThread = false;
#endif
#else
constexpr bool kOtherThread = false;
#endif

void edit_concurrently(FuzzInput& in, Slot& slot) {
  Slot clone{slot.sequence.clone(), slot.expected};
  std::vector<Edit> mine(in.u8() % 32), theirs(in.u8() % 32);
  for (auto& e : mine) e = draw_edit(in);
  for (auto& e : theirs) e = draw_edit(in);
  const auto edit_clone = [&clone, &theirs] {
    for (const auto& e : theirs) static_cast<void>(apply(clone, e));
  };
  if constexpr (kOtherThread) {
    std::thread other(edit_clone);
    for (const auto& e : mine) static_cast<void>(apply(slot, e));
    other.join();
  } else {
    for (const auto& e : mine) static_cast<void>(apply(slot, e));
    edit_clone();
  }
  check_reads(slot.sequence, slot.expected);
  check_reads(clone.sequence, clone.expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::array<Slot, kSlots> slots;
  // A first sequence across several chunks.
  const std::size_t initial = in.between(0, 260);
  for (std::size_t i = 0; i < initial; ++i) {
    slots[0].sequence.push(static_cast<Word>(i));
    slots[0].expected.push_back(static_cast<Word>(i));
  }
  while (!in.empty()) {
    const std::uint8_t op = in.u8();
    Slot& slot = slots[op % kSlots];
    switch ((op / kSlots) % 32) {
      case 0: {  // clone into another slot
        Slot& target = slots[in.u8() % kSlots];
        if (&target == &slot) break;
        target.sequence = slot.sequence.clone();
        target.expected = slot.expected;
        require(target.sequence == slot.sequence, "a clone equals its source");
        break;
      }
      case 1:
      case 2:
        check_slices(in, slot);
        break;
      case 3:  // rarely: a thread costs more than many edits
        edit_concurrently(in, slot);
        break;
      default: {
        const Chunked<Word> before = slot.sequence.clone();
        const std::vector<Word> before_expected = slot.expected;
        const std::size_t first_changed = apply(slot, draw_edit(in));
        check_reads(slot.sequence, slot.expected);
        check_reads(before, before_expected);
        check_shared_prefix(slot.sequence, before, first_changed);
        break;
      }
    }
  }
  for (const auto& slot : slots) check_reads(slot.sequence, slot.expected);
  return 0;
}
