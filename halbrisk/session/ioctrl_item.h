// The block of the outgoing command queue, IOCtrlSendItem: u32 0, u32
// ioType, u32 size, 1024 data bytes (1036 bytes in all, little-endian).
#pragma once

#include <cstdint>
#include <vector>

namespace halbrisk {

constexpr uint32_t kIOCtrlMaxData = 1024;
constexpr uint32_t kIOCtrlSendItemSize = 12 + kIOCtrlMaxData;

// True for the six start and stop types that the library sends itself and
// the caller's send refuses.
bool isManagedIOType(uint32_t ioType);

// Builds an item; data beyond kIOCtrlMaxData bytes is not taken.
std::vector<uint8_t> encodeIOCtrlSendItem(uint32_t ioType, const void* data, uint32_t size);

struct IOCtrlSendItemView {
    uint32_t ioType = 0;
    uint32_t size = 0;  // never more than kIOCtrlMaxData
    const uint8_t* data = nullptr;
};
// False when the block is not a whole item.
bool decodeIOCtrlSendItem(const std::vector<uint8_t>& block, IOCtrlSendItemView& out);

}  // namespace halbrisk
