// Control values and send controls read by the decoder's one layout: what
// the simulation and any other reader of programs use instead of masks of
// their own.
#include <cstdint>

#include <gtest/gtest.h>

#include "vexil_exchange/words/decoder.hpp"
#include "vexil_exchange/words/words.hpp"

namespace vexil_exchange {
namespace {

// The stream decides where a value is split. An XPIC value has its paired flag in bit 13 and the
// selection in the 13 bits below, so 0x2002 is a paired selection of 2. A PIC value has its format
// flag in bit 18, so 0x14000 is a plain pointer although bit 14 is set. The neutral flag looks
// only at the selection, and so it is set with or without the paired flag.
TEST(DecodedFields, ControlValuesReadByTheirStream) {
  using S = IncomingControlStream;
  const struct {
    const char* what;
    IncomingControl control;
    DecodedControl want;
  } cases[] = {
      {"ordinary selection", {S::Xpic, 0x5C3}, {false, false, false, 0x5C3}},
      {"paired selection of an upper tile", {S::Xpic, 0x2002}, {false, true, false, 2}},
      {"neutral selection", {S::Xpic, kNeutralSelection}, {true, false, false, kNeutralSelection}},
      {"paired teardown", {S::Xpic, 0x2000 | kNeutralSelection}, {true, true, false, kNeutralSelection}},
      {"largest selection", {S::Xpic, 0x3FFF}, {false, true, false, 0x1FFF}},
      {"pointer", {S::Pic, 0x14000}, {false, false, false, 0x14000}},
      {"largest pointer", {S::Pic, 0x3FFFF}, {false, false, false, 0x3FFFF}},
      {"format start", {S::Pic, 0x40002}, {false, false, true, 2}},
      {"format end", {S::Pic, 0x40000}, {false, false, true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_control(c.control), c.want);
  }
}

// Bits 0 and 1 of the control are one flag for each direction, and bit 2 doubles the item from 4
// to 8 bytes. Control 5 is binary 101: direction 1 with 8-byte items. All eight values are listed,
// so 0 and 4, which reach neither direction, are covered too.
TEST(DecodedFields, SendControlsGiveDirectionAndItemWidth) {
  const struct {
    std::uint8_t control;
    DecodedSendControl want;
    bool reaches_1, reaches_2;
    std::uint32_t item_bytes;
  } cases[] = {
      {0, {0, false}, false, false, 4}, {1, {1, false}, true, false, 4}, {2, {2, false}, false, true, 4},
      {3, {3, false}, true, true, 4},   {4, {0, true}, false, false, 8}, {5, {1, true}, true, false, 8},
      {6, {2, true}, false, true, 8},   {7, {3, true}, true, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "send control " << int{c.control});
    const DecodedSendControl got = decode_send_control(c.control);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.reaches(1), c.reaches_1);
    EXPECT_EQ(got.reaches(2), c.reaches_2);
    EXPECT_EQ(got.item_bytes(), c.item_bytes);
  }
}

}  // namespace
}  // namespace vexil_exchange
