// Walking the timed body of a plan row: the words after its leading sync word
// up to its first return word, with each SENDPICP pair taken as one
// instruction whose second word is data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detail/word_forms.hpp"
#include "vexil_exchange/error.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange::detail {

// The index of the row's first return word, after checking that the row opens
// with the sync word; the two texts name the failures for the row's role.
[[nodiscard]] inline Result<std::size_t> timed_body_end(const Row& row, std::string_view entry_error,
                                                        std::string_view return_error) noexcept {
  if (row[0] != kSyncWord) return schedule_error(entry_error);
  const auto found = std::find(row.begin(), row.end(), kReturnWord);
  if (found == row.end()) return schedule_error(return_error);
  return static_cast<std::size_t>(found - row.begin());
}

}  // namespace vexil_exchange::detail
