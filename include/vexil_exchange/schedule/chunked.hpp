// Chunked<T>: a copy-on-write sequence of 128-element chunks behind shared immutable handles.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

namespace vexil_exchange {

namespace detail {

// Chunked's preconditions hold for every caller inside the library; a caller
// that breaks one stops in chunked_precondition_failed, in every build type,
// instead of reading or writing outside a chunk.
enum class ChunkedPrecondition : std::uint8_t {
  IndexInside = 0,     // an element index below the length
  IndexAtMostEnd = 1,  // an insertion index up to the length
  ShorterLength = 2,   // a truncation to at most the length
  ChunkInside = 3,     // a chunk index below the chunk count
  RangeInside = 4,     // a range within the sequence
};
[[noreturn]] void chunked_precondition_failed(ChunkedPrecondition broken) noexcept;

// A reference-counted handle to one chunk or page of a Chunked. It keeps its
// own count rather than using std::shared_ptr, because copy-on-write needs an
// acquire read of the count: a holder that finds itself the only one writes
// the node in place, and its writes must come after every other holder's
// last read, which those holders publish by releasing their reference (an
// acq_rel decrement). std::shared_ptr offers only a relaxed use_count(), and
// a separate fence after it is invisible to ThreadSanitizer.
template <class Node>
class CountedNode {
 public:
  CountedNode() = default;
  // A new node holding `node`, with this handle its only reference.
  explicit CountedNode(Node node) : box_(new Box{std::move(node)}) {}
  CountedNode(const CountedNode& other) noexcept : box_(other.box_) {
    if (box_ != nullptr) box_->references.fetch_add(1, std::memory_order_relaxed);
  }
  CountedNode(CountedNode&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  CountedNode& operator=(CountedNode other) noexcept {
    std::swap(box_, other.box_);
    return *this;
  }
  ~CountedNode() {
    if (box_ != nullptr && box_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
  }

  // True when no other handle refers to the node; every other holder's
  // release of it happens before what the caller does next.
  [[nodiscard]] bool is_only_reference() const noexcept {
    return box_->references.load(std::memory_order_acquire) == 1;
  }
  [[nodiscard]] Node& operator*() const noexcept { return box_->node; }
  [[nodiscard]] Node* operator->() const noexcept { return &box_->node; }
  [[nodiscard]] explicit operator bool() const noexcept { return box_ != nullptr; }

 private:
  struct Box {
    Node node;
    std::atomic<std::size_t> references{1};
  };
  Box* box_ = nullptr;
};

}  // namespace detail

template <class T>
class Chunked;

// The result of `Chunked::slice`: a contiguous view of elements that either
// borrows one chunk of the sequence (sharing its handle, so the view stays
// valid while the sequence is edited or destroyed) or owns a copy of elements
// gathered from several chunks.
template <class T>
class ChunkedSlice {
 public:
  ChunkedSlice() = default;

  [[nodiscard]] bool is_borrowed() const noexcept { return borrowed_; }
  [[nodiscard]] std::span<const T> elements() const noexcept {
    if (!storage_) return {};
    return std::span<const T>(storage_->data() + first_, count_);
  }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] const T* data() const noexcept { return elements().data(); }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return elements()[i]; }
  [[nodiscard]] auto begin() const noexcept { return elements().begin(); }
  [[nodiscard]] auto end() const noexcept { return elements().end(); }

 private:
  friend class Chunked<T>;
  ChunkedSlice(detail::CountedNode<std::vector<T>> storage, std::size_t first, std::size_t count,
               bool borrowed) noexcept
      : storage_(std::move(storage)), first_(first), count_(count), borrowed_(borrowed) {}

  detail::CountedNode<std::vector<T>> storage_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  bool borrowed_ = true;
};

// One logical sequence stored as chunks of 128 elements held through
// reference-counted handles (detail::CountedNode, atomic counts). An edit
// copies only the chunks it changes that another holder still shares, so a
// copy never sees the edits of the original and vice versa.
//
// The chunk handles are themselves grouped 64 to a page, and pages are shared
// copy-on-write the same way: a clone takes one reference per page, so that
// cloning a long sequence costs a small fraction of copying its elements. A
// page is unshared (its chunk handles copied, one reference each) only when
// an edit reaches one of its chunks. A sequence of one chunk (up to 128
// elements) holds that chunk's handle alone, with no page, so an edit of its
// clone copies the chunk and nothing more; of longer sequences, the first
// page's handle is held in place, so a clone of up to 8192 elements
// allocates nothing. A chunk or page takes room for what it holds and grows
// as it fills.
//
// Invariants: every chunk but the last holds exactly 128 elements, the last
// holds 1 to 128, and an empty sequence has no chunks; likewise every page but
// the last holds 64 chunks, and a sequence of no chunk or one has no pages. A
// chunk or page reachable from more than one handle is never written.
//
// Elements are small plain values, copied by value.
template <class T>
class Chunked {
 public:
  static constexpr std::size_t kChunkShift = 7;
  static constexpr std::size_t kChunkCapacity = std::size_t{1} << kChunkShift;
  static constexpr std::size_t kChunkMask = kChunkCapacity - 1;
  static constexpr std::size_t kPageShift = 6;
  static constexpr std::size_t kPageCapacity = std::size_t{1} << kPageShift;  // chunks per page
  static constexpr std::size_t kPageMask = kPageCapacity - 1;

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;

  // A random-access iterator over the logical sequence, by index.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;

    [[nodiscard]] reference operator*() const noexcept { return sequence_->element(index_); }
    [[nodiscard]] pointer operator->() const noexcept { return &sequence_->element(index_); }
    [[nodiscard]] reference operator[](difference_type n) const noexcept {
      return sequence_->element(offset(n));
    }

    const_iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    const_iterator& operator--() noexcept {
      --index_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator old = *this;
      --index_;
      return old;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      index_ = offset(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept {
      index_ = offset(-n);
      return *this;
    }
    [[nodiscard]] friend const_iterator operator+(const_iterator it, difference_type n) noexcept {
      return it += n;
    }
    [[nodiscard]] friend const_iterator operator+(difference_type n, const_iterator it) noexcept {
      return it += n;
    }
    [[nodiscard]] friend const_iterator operator-(const_iterator it, difference_type n) noexcept {
      return it -= n;
    }
    [[nodiscard]] friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    [[nodiscard]] friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.index_ == b.index_;
    }
    [[nodiscard]] friend std::strong_ordering operator<=>(const const_iterator& a,
                                                          const const_iterator& b) noexcept {
      return a.index_ <=> b.index_;
    }

   private:
    friend class Chunked;
    const_iterator(const Chunked* sequence, std::size_t index) noexcept : sequence_(sequence), index_(index) {}
    [[nodiscard]] std::size_t offset(difference_type n) const noexcept {
      return static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
    }

    const Chunked* sequence_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;

  Chunked() = default;

  // A further holder of every page, and so of every chunk; copies no element.
  [[nodiscard]] Chunked clone() const { return *this; }

  [[nodiscard]] std::size_t len() const noexcept { return len_; }
  [[nodiscard]] std::size_t size() const noexcept { return len_; }
  [[nodiscard]] bool empty() const noexcept { return len_ == 0; }

  // The element at `index`, or null when `index` is not below len().
  [[nodiscard]] const T* get(std::size_t index) const noexcept {
    return index < len_ ? &element(index) : nullptr;
  }
  // The last element, or null for an empty sequence.
  [[nodiscard]] const T* last() const noexcept { return get(len_ - 1); }

  [[nodiscard]] const T& operator[](std::size_t index) const noexcept {
    if (!(index < len_)) detail::chunked_precondition_failed(detail::ChunkedPrecondition::IndexInside);
    return element(index);
  }

  [[nodiscard]] const_iterator begin() const noexcept { return const_iterator(this, 0); }
  [[nodiscard]] const_iterator end() const noexcept { return const_iterator(this, len_); }
  [[nodiscard]] std::ranges::subrange<const_iterator> iter() const noexcept { return {begin(), end()}; }

  // The elements start … end - 1, read lazily.
  [[nodiscard]] std::ranges::subrange<const_iterator> range(std::size_t start, std::size_t end_index) const noexcept {
    check_range(start, end_index);
    return {const_iterator(this, start), const_iterator(this, end_index)};
  }

  // The elements start … end - 1 as one contiguous view: borrowed when they lie
  // in one chunk (or the range is empty), otherwise an owned copy.
  [[nodiscard]] ChunkedSlice<T> slice(std::size_t start, std::size_t end_index) const {
    check_range(start, end_index);
    if (start == end_index) return {};
    const std::size_t count = end_index - start;
    if ((start >> kChunkShift) == ((end_index - 1) >> kChunkShift)) {
      return ChunkedSlice<T>(handle(start >> kChunkShift), start & kChunkMask, count, true);
    }
    detail::CountedNode<std::vector<T>> owned(
        std::vector<T>(const_iterator(this, start), const_iterator(this, end_index)));
    return ChunkedSlice<T>(std::move(owned), 0, count, false);
  }

  // The number of leading elements for which `holds` is true; `holds` must be
  // true on a prefix and false on the rest. O(log len) lookups, no copies.
  template <class Predicate>
  [[nodiscard]] std::size_t partition_point(Predicate&& holds) const {
    std::size_t lo = 0;
    std::size_t hi = len_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (holds(element(mid))) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  void push(const T& value) {
    if ((len_ & kChunkMask) == 0) append_chunk();
    exclusive(len_ >> kChunkShift).push_back(value);
    ++len_;
  }

  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, T>
  void extend(R&& values) {
    for (auto&& value : values) push(static_cast<T>(value));
  }

  // Inserts before `index`; every chunk from the one holding `index` to the
  // end is rewritten, since the overflow of each full chunk ripples onward.
  void insert(std::size_t index, const T& value) {
    if (!(index <= len_)) detail::chunked_precondition_failed(detail::ChunkedPrecondition::IndexAtMostEnd);
    if (index == len_) {
      push(value);
      return;
    }
    std::size_t c = index >> kChunkShift;
    std::size_t position = index & kChunkMask;
    T carried = value;
    for (;;) {
      if (c == chunk_count()) append_chunk();
      Chunk& chunk = exclusive(c);
      chunk.insert(chunk.begin() + static_cast<difference_type>(position), carried);
      if (chunk.size() <= kChunkCapacity) break;
      carried = chunk.back();
      chunk.pop_back();
      ++c;
      position = 0;
    }
    ++len_;
  }

  // Removes the element at `index`; each later chunk passes its first element
  // back to the chunk before it, so that every chunk but the last stays full.
  void remove(std::size_t index) {
    if (!(index < len_)) detail::chunked_precondition_failed(detail::ChunkedPrecondition::IndexInside);
    const std::size_t c = index >> kChunkShift;
    Chunk& held = exclusive(c);
    held.erase(held.begin() + static_cast<difference_type>(index & kChunkMask));
    for (std::size_t j = c + 1; j < chunk_count(); ++j) {
      Chunk& later = exclusive(j);
      const T moved = later.front();
      later.erase(later.begin());
      exclusive(j - 1).push_back(moved);
    }
    if (((len_ - 1) & kChunkMask) == 0) drop_last_chunk();
    --len_;
  }

  // Shortens the sequence to `new_len` elements. Chunks past the new end are
  // released (freed once no other holder remains); the new last chunk is
  // written, and so copied if shared, only when it loses elements.
  void truncate(std::size_t new_len) {
    if (!(new_len <= len_)) detail::chunked_precondition_failed(detail::ChunkedPrecondition::ShorterLength);
    const std::size_t chunks = (new_len + kChunkMask) >> kChunkShift;
    if (pages_.empty()) {
      if (chunks == 0) lone_ = {};
    } else if (chunks <= 1) {
      if (chunks == 1) {
        keep_lone_chunk();
      } else {
        pages_.truncate(0);
      }
    } else {
      pages_.truncate((chunks + kPageMask) >> kPageShift);
      const std::size_t last_page_chunks = chunks & kPageMask;
      if (last_page_chunks != 0 && pages_.back()->size() != last_page_chunks) {
        unshare<Page, kPageCapacity>(pages_.back()).resize(last_page_chunks);
      }
    }
    len_ = new_len;
    const std::size_t tail = new_len & kChunkMask;
    if (tail != 0 && handle(chunks - 1)->size() != tail) exclusive(chunks - 1).resize(tail);
  }

  [[nodiscard]] std::vector<T> to_vec() const { return std::vector<T>(begin(), end()); }

  // Chunk structure, for callers and tests that observe sharing: the number
  // of chunks and the elements of chunk `c`. Two sequences share chunk
  // storage exactly when their chunk views have the same data pointer.
  [[nodiscard]] std::size_t chunk_count() const noexcept { return (len_ + kChunkMask) >> kChunkShift; }
  [[nodiscard]] std::span<const T> chunk(std::size_t c) const noexcept {
    if (!(c < chunk_count())) detail::chunked_precondition_failed(detail::ChunkedPrecondition::ChunkInside);
    return std::span<const T>(*handle(c));
  }

  // Equal when the elements are equal in order, however the chunks are shared.
  [[nodiscard]] friend bool operator==(const Chunked& a, const Chunked& b) {
    return a.len_ == b.len_ && std::equal(a.begin(), a.end(), b.begin());
  }

  // Debug form: `Chunked { chunks: [[0, 1], [2]], len: 3 }`.
  friend std::ostream& operator<<(std::ostream& out, const Chunked& sequence)
    requires requires(std::ostream& o, const T& v) { o << v; }
  {
    out << "Chunked { chunks: [";
    for (std::size_t c = 0; c < sequence.chunk_count(); ++c) {
      out << (c == 0 ? "[" : ", [");
      const auto& chunk = *sequence.handle(c);
      for (std::size_t i = 0; i < chunk.size(); ++i) out << (i == 0 ? "" : ", ") << chunk[i];
      out << "]";
    }
    return out << "], len: " << sequence.len_ << " }";
  }

 private:
  using Chunk = std::vector<T>;
  using Page = std::vector<detail::CountedNode<Chunk>>;

  // A new node with room for `elements` and one more, up to `Capacity`: a
  // node grows as it fills, so that the many short sequences of a phase
  // (and their private copies) take small blocks of memory.
  template <class Node, std::size_t Capacity>
  [[nodiscard]] static detail::CountedNode<Node> new_node(std::size_t elements = 0) {
    Node node;
    node.reserve(std::min(Capacity, std::bit_ceil(elements + 1)));
    return detail::CountedNode<Node>(std::move(node));
  }

  // Copy-on-write: the node behind `handle`, for writing. When `handle` is
  // the node's only reference the node is written in place; otherwise
  // `handle` moves to a private copy and every other holder keeps the old
  // node unchanged.
  template <class Node, std::size_t Capacity>
  [[nodiscard]] static Node& unshare(detail::CountedNode<Node>& handle) {
    if (handle.is_only_reference()) return *handle;
    auto copy = new_node<Node, Capacity>(handle->size());
    copy->assign(handle->begin(), handle->end());
    handle = std::move(copy);
    return *handle;
  }

  [[nodiscard]] const detail::CountedNode<Chunk>& handle(std::size_t c) const noexcept {
    if (pages_.empty()) return lone_;
    return (*pages_[c >> kPageShift])[c & kPageMask];
  }

  // Unchecked lookup: shifts and masks.
  [[nodiscard]] const T& element(std::size_t index) const noexcept {
    return (*handle(index >> kChunkShift))[index & kChunkMask];
  }

  void check_range(std::size_t start, std::size_t end_index) const noexcept {
    if (!(start <= end_index && end_index <= len_)) {
      detail::chunked_precondition_failed(detail::ChunkedPrecondition::RangeInside);
    }
  }

  // Chunk `c` for writing; its page, if it has one, is unshared first, so
  // that a chunk whose only reference is this sequence's page is written in
  // place.
  [[nodiscard]] Chunk& exclusive(std::size_t c) {
    if (pages_.empty()) return unshare<Chunk, kChunkCapacity>(lone_);
    Page& page = unshare<Page, kPageCapacity>(pages_[c >> kPageShift]);
    return unshare<Chunk, kChunkCapacity>(page[c & kPageMask]);
  }

  // The page handles: the first held in place, the rest in a vector, so
  // that a copy of a sequence of one page (up to 8192 elements) allocates
  // nothing and takes one reference.
  class Pages {
   public:
    [[nodiscard]] bool empty() const noexcept { return !first_; }
    [[nodiscard]] detail::CountedNode<Page>& operator[](std::size_t p) noexcept {
      return p == 0 ? first_ : rest_[p - 1];
    }
    [[nodiscard]] const detail::CountedNode<Page>& operator[](std::size_t p) const noexcept {
      return p == 0 ? first_ : rest_[p - 1];
    }
    [[nodiscard]] detail::CountedNode<Page>& back() noexcept { return rest_.empty() ? first_ : rest_.back(); }
    void push_back(detail::CountedNode<Page> page) {
      if (first_) {
        rest_.push_back(std::move(page));
      } else {
        first_ = std::move(page);
      }
    }
    void pop_back() noexcept {
      if (rest_.empty()) {
        first_ = {};
      } else {
        rest_.pop_back();
      }
    }
    // Keeps the first `count` pages, `count` at most the size.
    void truncate(std::size_t count) noexcept {
      if (count == 0) {
        first_ = {};
        rest_.clear();
      } else {
        rest_.resize(count - 1);
      }
    }

   private:
    detail::CountedNode<Page> first_;
    std::vector<detail::CountedNode<Page>> rest_;
  };

  // Opens a new empty chunk behind the last one (which is full). A second
  // chunk moves the first into a page.
  void append_chunk() {
    if (chunk_count() == 0) {
      lone_ = new_node<Chunk, kChunkCapacity>();
      return;
    }
    if (pages_.empty()) {
      auto page = new_node<Page, kPageCapacity>(1);
      page->push_back(std::move(lone_));
      lone_ = {};
      pages_.push_back(std::move(page));
    }
    if ((chunk_count() & kPageMask) == 0) pages_.push_back(new_node<Page, kPageCapacity>());
    unshare<Page, kPageCapacity>(pages_.back()).push_back(new_node<Chunk, kChunkCapacity>());
  }

  // Releases the last chunk (freed once no other holder remains), while
  // the length still counts it. A lone chunk left goes back in place.
  void drop_last_chunk() {
    if (pages_.empty()) {
      lone_ = {};
      return;
    }
    const std::size_t left = chunk_count() - 1;
    Page& last = unshare<Page, kPageCapacity>(pages_.back());
    last.pop_back();
    if (last.empty()) pages_.pop_back();
    if (left == 1) keep_lone_chunk();
  }

  // The first chunk held in place and the pages released, for a sequence
  // that keeps one chunk.
  void keep_lone_chunk() {
    lone_ = handle(0);
    pages_.truncate(0);
  }

  // A sequence of one chunk holds its handle in place, with no page; a
  // longer one holds pages, and `lone_` is empty.
  detail::CountedNode<Chunk> lone_;
  Pages pages_;
  std::size_t len_ = 0;
};

}  // namespace vexil_exchange
