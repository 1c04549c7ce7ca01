// Registered checks of the chunked module.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_exchange/phase/seeded_generator.hpp"
#include "vexil_exchange/schedule/chunked.hpp"

namespace vexil_exchange {
namespace {

// Random inserts, removals and truncations on a sequence and on a plain
// vector agree after every edit, and a clone taken before the edits keeps its
// contents while the original is rewritten chunk by chunk.
TEST(chunked, shared_edits_match_vectors_across_chunk_boundaries) {
  constexpr std::uint64_t kSeed = 0x74696d656c696e65;  // "timeline"
  SplitMix64 rng(kSeed);

  Chunked<std::uint32_t> sequence;
  std::vector<std::uint32_t> plain;
  for (std::uint32_t v = 0; v < 1024; ++v) {
    sequence.push(v);
    plain.push_back(v);
  }

  for (int pass = 0; pass < 128; ++pass) {
    const Chunked<std::uint32_t> clone = sequence.clone();
    const std::vector<std::uint32_t> plain_clone = plain;
    for (int edit = 0; edit < 64; ++edit) {
      SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", pass " << pass
                                        << ", edit " << edit);
      const std::uint64_t choice = rng.below(10);
      if (choice <= 5 && !plain.empty()) {
        const auto index = static_cast<std::size_t>(rng.between(0, plain.size()));
        const auto value = static_cast<std::uint32_t>(rng.next());
        sequence.insert(index, value);
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(index), value);
      } else if (choice <= 8 && !plain.empty()) {
        const auto index = static_cast<std::size_t>(rng.below(plain.size()));
        sequence.remove(index);
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(index));
      } else {
        const auto shorten = static_cast<std::size_t>(rng.between(0, 7));
        const std::size_t new_len = plain.size() > shorten ? plain.size() - shorten : 0;
        sequence.truncate(new_len);
        plain.resize(new_len);
      }
      ASSERT_EQ(sequence.to_vec(), plain);
    }
    SCOPED_TRACE(::testing::Message() << "seed 0x" << std::hex << kSeed << std::dec << ", pass " << pass);
    ASSERT_EQ(clone.to_vec(), plain_clone);
  }
}

}  // namespace
}  // namespace vexil_exchange
