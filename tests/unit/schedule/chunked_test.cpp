/*
 * Checks a copy-on-write sequence of 32-bit words, stored in chunks of 128, against a plain
 * std::vector put through the same edits. The helpers build sequences whose values equal their
 * positions, tell which chunks two sequences share by comparing storage addresses, and check that
 * the chunks are packed. The edit tests take a clone first, edit the other sequence, then check
 * its values, its chunk sizes, which chunks are still shared, and that the clone has not changed.
 * The remaining tests cover reads and slices, in-place edits, equality, standard algorithms,
 * printing and failed preconditions.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <ranges>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexil_exchange/schedule/chunked.hpp"

namespace vexil_exchange {
namespace {

using Words = Chunked<std::uint32_t>;

// Checked at compile time, so a lost iterator or range property stops the build instead of failing
// a test.
static_assert(std::ranges::random_access_range<Words>);
static_assert(std::ranges::sized_range<Words>);
static_assert(std::random_access_iterator<Words::const_iterator>);
static_assert(std::ranges::random_access_range<decltype(std::declval<const Words&>().range(0, 0))>);
// A slice is contiguous even when it spans chunks, whereas range() above is only required to be
// random access.
static_assert(std::ranges::contiguous_range<ChunkedSlice<std::uint32_t>>);

Words iota_sequence(std::size_t n) {
  Words s;
  // Both bounds are 32-bit so that iota yields the element type itself; n must therefore fit in 32
  // bits.
  s.extend(std::views::iota(std::uint32_t{0}, static_cast<std::uint32_t>(n)));
  return s;
}

std::vector<std::uint32_t> iota_vector(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// For each chunk of `edited`: 'S' when it still shares storage with the chunk
// at the same position of `original`, 'N' when it has storage of its own.
std::string sharing(const Words& edited, const Words& original) {
  std::string pattern;
  // Only the chunks of `edited` are walked, so chunks an edit dropped leave no letter and an
  // emptied sequence gives an empty string.
  for (std::size_t c = 0; c < edited.chunk_count(); ++c) {
    // The count is tested first so that `original` is not indexed past its last chunk. Addresses
    // are compared, not values: a chunk copied with equal contents still counts as 'N'.
    const bool shared = c < original.chunk_count() && edited.chunk(c).data() == original.chunk(c).data();
    pattern += shared ? 'S' : 'N';
  }
  return pattern;
}

// Every chunk but the last is full; the last holds 1 to 128; none when empty.
void expect_canonical_chunks(const Words& s) {
  // Rounds up: 0 elements need 0 chunks, 128 need 1 and 129 need 2. It must hold before the loop,
  // because the size expected of the last chunk is computed from this count.
  ASSERT_EQ(s.chunk_count(), (s.len() + 127) / 128);
  for (std::size_t c = 0; c < s.chunk_count(); ++c) {
    SCOPED_TRACE(::testing::Message() << "chunk " << c);
    // With 257 elements, chunks 0 and 1 must hold 128 each and chunk 2 the remaining 257 - 256 =
    // 1.
    const std::size_t want = c + 1 < s.chunk_count() ? 128 : s.len() - 128 * c;
    EXPECT_EQ(s.chunk(c).size(), want);
  }
}

// Empty, single, and one below, at and one above the first and second chunk boundaries.
constexpr std::size_t kLengths[] = {0, 1, 127, 128, 129, 255, 256, 257};

TEST(Chunked, LookupsSlicesAndSearchesAgreeWithThePlainSequenceAtChunkBoundaries) {
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(::testing::Message() << "length " << n);
    const Words s = iota_sequence(n);
    const auto plain = iota_vector(n);
    expect_canonical_chunks(s);
    EXPECT_EQ(s.to_vec(), plain);
    EXPECT_EQ(s.get(n), nullptr);
    // Kept apart because n - 1 would wrap around for an empty sequence.
    if (n == 0) {
      EXPECT_EQ(s.last(), nullptr);
    } else {
      ASSERT_NE(s.last(), nullptr);
      EXPECT_EQ(*s.last(), n - 1);
      EXPECT_EQ(s[n - 1], n - 1);
      EXPECT_EQ(*s.get(n / 2), n / 2);
    }
    // Values equal positions, so exactly t of them are below t. At t == n the predicate holds
    // throughout and the search must return the length.
    for (std::size_t t = 0; t <= n; ++t) {
      EXPECT_EQ(s.partition_point([t](std::uint32_t v) { return v < t; }), t) << "t " << t;
      for (std::size_t e = t; e <= n; ++e) {
        const auto view = s.slice(t, e);
        // An empty slice counts as one chunk, and testing it first keeps e - 1 from wrapping at e
        // == 0. Since e is exclusive, 100..128 ends at element 127 and is borrowed, while 100..129
        // reaches chunk 1 and is not.
        const bool one_chunk = t == e || t / 128 == (e - 1) / 128;
        ASSERT_EQ(view.is_borrowed(), one_chunk) << "slice " << t << ".." << e;
        ASSERT_TRUE(std::ranges::equal(view, std::views::iota(std::uint32_t(t), std::uint32_t(e))))
            << "slice " << t << ".." << e;
        ASSERT_TRUE(std::ranges::equal(s.range(t, e), view)) << "range " << t << ".." << e;
      }
    }
  }
}

TEST(Chunked, BorrowedSliceSharesTheChunkAndOutlivesEdits) {
  Words s = iota_sequence(200);
  const auto view = s.slice(130, 140);
  ASSERT_TRUE(view.is_borrowed());
  // Element 130 is the third of chunk 1, as 130 - 128 = 2; equal addresses show that nothing was
  // copied.
  EXPECT_EQ(view.data(), s.chunk(1).data() + 2);
  // The sequence gives up its chunks here, so the view itself has to keep the storage alive for
  // the comparison below.
  s.truncate(0);
  EXPECT_TRUE(std::ranges::equal(view, std::views::iota(130u, 140u)));
}

TEST(Chunked, EditsCopyOnlyTheChunksTheyChangeAndNeverTouchAClone) {
  const struct {
    const char* what;
    std::size_t length;
    std::function<void(Words&)> edit;
    // The pattern sharing() must return. Inserting at 200 into 257 elements leaves chunk 0 alone,
    // but chunk 1 is full and passes its last element to chunk 2, hence "SNN". Removing at 200
    // pulls the single element of chunk 2 into chunk 1, leaving "SN".
    const char* shared_after;
  } cases[] = {
      {"push onto an empty sequence opens the first chunk", 0, [](Words& s) { s.push(7); }, "N"},
      {"push that opens a new chunk copies nothing", 128, [](Words& s) { s.push(7); }, "SN"},
      {"push into a partial last chunk copies it", 129, [](Words& s) { s.push(7); }, "SN"},
      {"push opening the third chunk", 256, [](Words& s) { s.push(7); }, "SSN"},
      {"truncate to a chunk boundary copies nothing", 257, [](Words& s) { s.truncate(256); }, "SS"},
      {"truncate inside a chunk copies the new last chunk", 257, [](Words& s) { s.truncate(200); }, "SN"},
      {"truncate to the same length writes nothing", 257, [](Words& s) { s.truncate(257); }, "SSS"},
      {"truncate to zero drops every chunk", 257, [](Words& s) { s.truncate(0); }, ""},
      {"insert at 200 keeps the first chunk shared", 257, [](Words& s) { s.insert(200, 7); }, "SNN"},
      {"insert at 0 into 256 ripples into a new chunk", 256, [](Words& s) { s.insert(0, 7); }, "NNN"},
      {"insert at the end is a push", 256, [](Words& s) { s.insert(256, 7); }, "SSN"},
      {"insert at 128 copies from the second chunk on", 256, [](Words& s) { s.insert(128, 7); }, "SNN"},
      {"remove at 200 drops the emptied last chunk", 257, [](Words& s) { s.remove(200); }, "SN"},
      {"remove from 129 to 128 leaves one full chunk", 129, [](Words& s) { s.remove(128); }, "S"},
      {"remove at 0 of 129 rewrites the only remaining chunk", 129, [](Words& s) { s.remove(0); }, "N"},
      {"remove of the only element leaves no chunks", 1, [](Words& s) { s.remove(0); }, ""},
      {"extend across a chunk boundary", 127, [](Words& s) { s.extend(std::vector<std::uint32_t>{1, 2, 3}); }, "NN"},
      {"reads share everything", 257,
       [](Words& s) {
         (void)s.slice(100, 200);
         (void)s.partition_point([](std::uint32_t v) { return v < 50; });
         (void)s.to_vec();
       },
       "SSS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words edited = iota_sequence(c.length);
    std::vector<std::uint32_t> plain = iota_vector(c.length);
    // The clone has to be taken before the edit and stay alive: while it holds the chunks, an edit
    // must copy those it changes.
    const Words original = edited.clone();
    for (std::size_t chunk = 0; chunk < original.chunk_count(); ++chunk) {
      ASSERT_EQ(original.chunk(chunk).data(), edited.chunk(chunk).data()) << "a clone shares every chunk";
    }
    c.edit(edited);
    EXPECT_EQ(sharing(edited, original), c.shared_after);
    expect_canonical_chunks(edited);
    EXPECT_EQ(original.to_vec(), plain) << "the clone is unchanged";
    expect_canonical_chunks(original);
  }
}

// Long sequences group their chunk handles into shared pages of 64 chunks
// (8192 elements), and a sequence of one chunk holds it alone; sharing stays
// per chunk across page boundaries and as a sequence moves between the two.
TEST(Chunked, EditsShareEveryChunkBeforeTheEditAcrossPageBoundaries) {
  const struct {
    const char* what;
    std::size_t length;
    // Applies the same edit to the sequence and to the plain vector, so values are compared as
    // well as sharing.
    std::function<void(Words&, std::vector<std::uint32_t>&)> edit;
    // How many leading chunks stay shared; the rest must have storage of their own. Inserting at
    // 9000 gives 70, since chunks 0 to 69 end at element 8959. Truncating to 8193 keeps 64 and
    // copies the 65th, which is cut to one element.
    std::size_t shared_prefix;
  } cases[] = {
      {"push into a partial last chunk", 16389, [](Words& s, auto& v) { s.push(7); v.push_back(7); }, 128},
      {"push opening the third page", 16384, [](Words& s, auto& v) { s.push(7); v.push_back(7); }, 128},
      {"truncate to a page boundary", 16389, [](Words& s, auto& v) { s.truncate(8192); v.resize(8192); }, 64},
      {"truncate one past a page boundary", 16389, [](Words& s, auto& v) { s.truncate(8193); v.resize(8193); }, 64},
      {"insert in the second page", 16389,
       [](Words& s, auto& v) { s.insert(9000, 7); v.insert(v.begin() + 9000, 7); }, 70},
      {"remove at the end of the first page", 16389,
       [](Words& s, auto& v) { s.remove(8191); v.erase(v.begin() + 8191); }, 63},
      {"remove the element that opened the third page", 16385,
       [](Words& s, auto& v) { s.remove(16384); v.pop_back(); }, 128},
      {"truncate to nothing", 16389, [](Words& s, auto& v) { s.truncate(0); v.clear(); }, 0},
      {"truncate to one whole chunk", 16389, [](Words& s, auto& v) { s.truncate(128); v.resize(128); }, 1},
      {"truncate into the first chunk", 16389, [](Words& s, auto& v) { s.truncate(100); v.resize(100); }, 0},
      {"push opening the second chunk", 128, [](Words& s, auto& v) { s.push(7); v.push_back(7); }, 1},
      {"remove back to one chunk", 129, [](Words& s, auto& v) { s.remove(128); v.pop_back(); }, 1},
      {"insert opening the second chunk", 128,
       [](Words& s, auto& v) { s.insert(5, 7); v.insert(v.begin() + 5, 7); }, 0},
      {"remove the only element", 1, [](Words& s, auto& v) { s.remove(0); v.clear(); }, 0},
      {"push onto nothing", 0, [](Words& s, auto& v) { s.push(7); v.push_back(7); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Words edited = iota_sequence(c.length);
    const Words original = edited.clone();
    std::vector<std::uint32_t> plain = iota_vector(c.length);
    c.edit(edited, plain);
    EXPECT_EQ(edited.to_vec(), plain);
    expect_canonical_chunks(edited);
    // The prefix may not exceed the chunks left after the edit, or the unsigned subtraction wraps.
    EXPECT_EQ(sharing(edited, original),
              std::string(c.shared_prefix, 'S') + std::string(edited.chunk_count() - c.shared_prefix, 'N'));
    EXPECT_EQ(original.to_vec(), iota_vector(c.length)) << "the clone is unchanged";
  }
}

TEST(Chunked, EditsMatchThePlainSequence) {
  // The length goes 256, 257, 258, 257, 129, so a third chunk opens and the second ends up with a
  // single element.
  Words s = iota_sequence(256);
  auto plain = iota_vector(256);
  s.insert(0, 1000);
  plain.insert(plain.begin(), 1000);
  s.insert(130, 1001);
  plain.insert(plain.begin() + 130, 1001);
  s.remove(255);
  plain.erase(plain.begin() + 255);
  s.truncate(129);
  plain.resize(129);
  EXPECT_EQ(s.to_vec(), plain);
  EXPECT_EQ(s.len(), 129u);
  expect_canonical_chunks(s);
}

TEST(Chunked, SoleHolderEditsItsChunksInPlace) {
  Words s = iota_sequence(200);
  // No clone is taken, so these addresses must survive the edits. The length stays between 190 and
  // 202, which keeps two chunks throughout.
  const auto* first = s.chunk(0).data();
  const auto* second = s.chunk(1).data();
  s.push(1);
  s.insert(150, 2);
  s.remove(10);
  s.truncate(190);
  EXPECT_EQ(s.chunk(0).data(), first);
  EXPECT_EQ(s.chunk(1).data(), second);
}

TEST(Chunked, EqualityIgnoresHowChunksAreShared) {
  Words built = iota_sequence(300);
  Words edited = iota_sequence(301);
  const Words snapshot = edited.clone();
  // The snapshot still holds the last chunk, so it is copied while the first two stay shared:
  // "SSN" against the snapshot, where `built` gives "NNN".
  edited.remove(300);
  EXPECT_EQ(built, edited);
  EXPECT_NE(sharing(edited, snapshot), sharing(built, snapshot));
  EXPECT_NE(built, snapshot);
  Words different = iota_sequence(300);
  // Removing and inserting at the same position restores the length of 300, so only the value at 5
  // can make the two unequal.
  different.remove(5);
  different.insert(5, 99);
  EXPECT_NE(built, different);
  EXPECT_EQ(Words{}, iota_sequence(0));
}

TEST(Chunked, WorksWithStandardAlgorithmsAndRanges) {
  const Words s = iota_sequence(1000);
  std::uint64_t sum = 0;
  for (const std::uint32_t v : s) sum += v;
  EXPECT_EQ(sum, 999u * 1000u / 2);
  EXPECT_EQ(std::ranges::lower_bound(s, 700u) - s.begin(), 700);
  EXPECT_EQ(*std::ranges::max_element(s), 999u);
  EXPECT_EQ(std::distance(s.begin(), s.end()), 1000);
  // Runs from 126 to 130, so walking it backwards crosses the chunk boundary at 128.
  const auto reversed = s.range(126, 131) | std::views::reverse;
  EXPECT_TRUE(std::ranges::equal(reversed, std::vector<std::uint32_t>{130, 129, 128, 127, 126}));
  // Starts in the third chunk; stepping back 172 lands on 128, the first element of the second.
  auto it = s.begin() + 300;
  EXPECT_EQ(it[-1], 299u);
  EXPECT_EQ(*(it - 172), 128u);
}

TEST(Chunked, RendersChunksAndLength) {
  std::ostringstream out;
  out << iota_sequence(3) << " " << Words{};
  EXPECT_EQ(out.str(), "Chunked { chunks: [[0, 1, 2]], len: 3 } Chunked { chunks: [], len: 0 }");
}

TEST(ChunkedDeathTest, BrokenPreconditionsStopWithTheirCondition) {
  const struct {
    const char* what;
    std::function<void()> call;
    // EXPECT_DEATH runs the call in a child process and searches its error output for this text as
    // a regular expression, so each dot matches any character.
    const char* message;
  } cases[] = {
      {"insert past the end", [] { iota_sequence(3).insert(4, 0); }, "assertion failed: index <= self.len"},
      {"remove at the end", [] { iota_sequence(3).remove(3); }, "assertion failed: index < self.len"},
      {"truncate to a longer length", [] { iota_sequence(3).truncate(4); }, "assertion failed: len <= self.len"},
      {"range past the end", [] { (void)iota_sequence(3).range(0, 4); },
       "assertion failed: range.start <= range.end && range.end <= self.len"},
      {"reversed slice", [] { (void)iota_sequence(3).slice(2, 1); },
       "assertion failed: range.start <= range.end && range.end <= self.len"},
      {"index at the end", [] { (void)iota_sequence(3)[3]; }, "assertion failed: index < self.len"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(c.call(), c.message);
  }
}

}  // namespace
}  // namespace vexil_exchange
