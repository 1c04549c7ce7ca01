// Words, rows and tile numbers from Python objects.
#include "binding.hpp"

#include <algorithm>
#include <tuple>

namespace vexil_python {

using namespace vexil_exchange;

// Turns Python arguments into plain C++ words and back, raising a Python exception as soon as a
// value does not fit. words_of takes either packed little-endian bytes or a sequence of ints;
// row_of runs it and then insists on the length of one row, and bytes_of reverses its bytes
// branch. board_tile hands an accepted tile number straight back, so it can be used inside an
// expression. No state is kept between calls.
std::vector<std::uint32_t> words_of(const py::handle& source) {
  if (PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr()) || PyMemoryView_Check(source.ptr())) {
    const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(source)).cast<std::string>();
    if (bytes.size() % 4 != 0) {
      raise_python(PyExc_ValueError, "bytes of " + std::to_string(bytes.size()) +
                                         " is not a whole number of 32-bit words (a multiple of 4 bytes)");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::uint32_t word = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        // Going through unsigned char keeps a byte of 0x80 or more from sign-extending where char
        // is signed. Bytes 01 02 00 00 give 0x0201, which is 513.
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + b])) << (8 * b);
      }
      words[i] = word;
    }
    return words;
  }
  // A str is a sequence too, so it is named here; otherwise an empty one would pass as a program
  // of no words.
  if (PyUnicode_Check(source.ptr()) || !PySequence_Check(source.ptr())) {
    raise_python(PyExc_TypeError, std::string("expected a list of 32-bit words or bytes, not ") +
                                      Py_TYPE(source.ptr())->tp_name);
  }
  std::vector<std::uint32_t> words;
  for (const py::handle item : py::reinterpret_borrow<py::sequence>(source)) {
    // Tested before the conversion because PyNumber_Index accepts a bool, and True would become
    // the word 1.
    if (!is_integer(item)) {
      raise_python(PyExc_TypeError, std::string("a word must be an int, not ") + Py_TYPE(item.ptr())->tp_name);
    }
    words.push_back(to_unsigned<std::uint32_t>(item));
  }
  return words;
}

py::bytes bytes_of(const std::vector<std::uint32_t>& words) {
  std::string bytes(words.size() * 4, '\0');
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
  }
  return py::bytes(bytes);
}

Row row_of(const py::handle& source) {
  const auto words = words_of(source);
  if (words.size() != std::tuple_size_v<Row>) {
    raise_python(PyExc_ValueError,
                 "a row holds " + std::to_string(std::tuple_size_v<Row>) + " words, not " + std::to_string(words.size()));
  }
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

std::uint16_t board_tile(std::size_t tile_count, std::string_view what, std::uint16_t tile) {
  // The count is an exclusive bound: with 1472 tiles, 1471 passes and 1472 raises.
  if (tile >= tile_count) {
    raise_python(PyExc_ValueError, std::string(what) + ": tile " + std::to_string(tile) + " is not on the board (0 to " +
                                       std::to_string(tile_count - 1) + ")");
  }
  return tile;
}

}  // namespace vexil_python
