/*
 * Builds and reads the fixed-size blocks of the outgoing command queue, and picks out the six
 * camera start and stop types; encode always yields a whole kIOCtrlSendItemSize block that decode
 * accepts, with the leading word left zero.
 */
#include "session/ioctrl_item.h"

#include <algorithm>
#include <cstring>

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"

namespace halbrisk {

bool isManagedIOType(uint32_t ioType) {
    switch (ioType) {
        case IOTYPE_CAM_START:
        case IOTYPE_CAM_STOP:
        case IOTYPE_CAM_AUDIOSTART:
        case IOTYPE_CAM_AUDIOSTOP:
        case IOTYPE_CAM_SPEAKERSTART:
        case IOTYPE_CAM_SPEAKERSTOP:
            return true;
        default:
            return false;
    }
}

std::vector<uint8_t> encodeIOCtrlSendItem(uint32_t ioType, const void* data, uint32_t size) {
    std::vector<uint8_t> item(kIOCtrlSendItemSize, 0);
    // The size is clamped first, so a 2000-byte payload keeps 1024 bytes, and a null data pointer
    // then stores size zero.
    size = std::min(size, kIOCtrlMaxData);
    if (!data) size = 0;
    hbPutU32LE(item.data() + 4, ioType);
    hbPutU32LE(item.data() + 8, size);
    if (size) std::memcpy(item.data() + 12, data, size);
    return item;
}

bool decodeIOCtrlSendItem(const std::vector<uint8_t>& block, IOCtrlSendItemView& out) {
    if (block.size() != kIOCtrlSendItemSize) return false;
    out.ioType = hbGetU32LE(block.data() + 4);
    // The size is clamped again on read, so out.data never spans past the block.
    out.size = std::min(hbGetU32LE(block.data() + 8), kIOCtrlMaxData);
    out.data = block.data() + 12;
    return true;
}

}  // namespace halbrisk
