// The numbered information items: exact bytes, exact width, nothing written for unknown items.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "interface/qxvw3.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the expected bytes below are little-endian");

struct InfoItem {
    uint16_t item;
    std::vector<uint8_t> bytes; // exactly what the answer buffer receives
};

void PrintTo(const InfoItem &item, std::ostream *os) { *os << "item " << item.item; }

std::vector<uint8_t> Text(const char *s, std::size_t withZero) { return {s, s + withZero}; }
std::vector<uint8_t> Word32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

const InfoItem kItems[] = {
    {1, {20, 0}},           // size of SaveData
    {2, {0x7C, 0x09}},      // 2428
    {3, {30, 0}},           //
    {4, {0x90, 0x01}},      // 400
    {5, {0xB8, 0x01}},      // 440
    {6, {1, 0}},            //
    {7, {0xFC, 0x03}},      // file type 1020, the only one
    {8, Text("Sep  2 1995", 12)}, // two blanks before a one-digit day; the zero ends it
    {9, Text("10:15:10", 9)},
    {10, {0, 0}},
    {11, {0, 0}},
    {12, Word32(VW_CHECK_VALUE)},
};

constexpr std::size_t kBufferSize = 32;
using Buffer = std::array<uint8_t, kBufferSize>;

Buffer Filled(uint8_t value) {
    Buffer b;
    b.fill(value);
    return b;
}

class InfoItemTest : public ::testing::TestWithParam<InfoItem> {};

// Asked three times, over buffers that held other bytes, each answer is exactly the item's bytes
// and nothing beyond its width is written: an answer is neither state kept between calls nor
// something merged with what the buffer held.
TEST_P(InfoItemTest, WritesExactlyItsBytesAndNothingBeyondItsWidth) {
    const InfoItem &item = GetParam();
    for (const uint8_t fill : {0xCC, 0x00, 0xFF}) {
        Buffer buffer = Filled(fill);
        EXPECT_EQ(VwGetInfo(buffer.data(), item.item), 1);
        const std::vector<uint8_t> written(buffer.begin(), buffer.begin() + item.bytes.size());
        EXPECT_EQ(written, item.bytes) << "over a buffer of " << int{fill};
        for (std::size_t i = item.bytes.size(); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], fill) << "byte " << i << " over a buffer of " << int{fill};
    }
}

INSTANTIATE_TEST_SUITE_P(Items, InfoItemTest, ::testing::ValuesIn(kItems),
                         [](const ::testing::TestParamInfo<InfoItem> &info) {
                             return "Item" + std::to_string(info.param.item);
                         });

TEST(InfoItems, UnknownItemsAnswerZeroAndLeaveTheBufferUntouched) {
    // 257 and 268 become known items if the number is cut to 8 bits; 32769 is negative as a
    // signed 16-bit number.
    for (uint16_t item : {0, 13, 14, 255, 256, 257, 268, 32769, 65535}) {
        Buffer buffer = Filled(0xCC);
        EXPECT_EQ(VwGetInfo(buffer.data(), item), 0) << "item " << item;
        EXPECT_EQ(buffer, Filled(0xCC)) << "item " << item;
    }
}

} // namespace
