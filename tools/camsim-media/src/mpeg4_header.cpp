#include "mpeg4_header.h"

namespace camsim_media {
namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1u));
            if (++count_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    // MPEG-4 stuffing up to the next byte: a 0 and then 1s (nothing when
    // already aligned).
    void stuff() {
        if (count_ == 0) return;
        const int left = 8 - count_;
        put((1u << (left - 1)) - 1, left);
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

void startCode(std::vector<uint8_t>& out, uint8_t code) {
    out.insert(out.end(), {0x00, 0x00, 0x01, code});
}

// Offset of the first start code 00 00 01 xx with xx in codes, or size.
size_t findStartCode(const uint8_t* d, size_t size, std::initializer_list<uint8_t> codes) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        for (uint8_t c : codes)
            if (d[i + 3] == c) return i;
    }
    return size;
}

}  // namespace

std::vector<uint8_t> mpeg4ConfigHeader(int width, int height, int timeResolution, uint8_t profileLevel) {
    std::vector<uint8_t> out;
    startCode(out, 0xB0);
    out.push_back(profileLevel);
    startCode(out, 0xB5);
    {
        BitWriter bw(out);
        bw.put(0, 1);  // no visual object identifier
        bw.put(1, 4);  // visual object type: video
        bw.put(0, 1);  // no video signal type
        bw.stuff();
    }
    startCode(out, 0x00);  // video object 0
    startCode(out, 0x20);  // video object layer 0
    BitWriter bw(out);
    bw.put(0, 1);                 // random accessible VOL
    bw.put(1, 8);                 // simple object type
    bw.put(1, 1);                 // object layer identifier follows
    bw.put(1, 4);                 // verid 1
    bw.put(1, 3);                 // priority 1
    bw.put(1, 4);                 // square pixels
    bw.put(0, 1);                 // no VOL control parameters (simple: low delay)
    bw.put(0, 2);                 // rectangular
    bw.put(1, 1);                 // marker
    bw.put(static_cast<uint32_t>(timeResolution), 16);
    bw.put(1, 1);                 // marker
    bw.put(0, 1);                 // no fixed VOP rate
    bw.put(1, 1);                 // marker
    bw.put(static_cast<uint32_t>(width), 13);
    bw.put(1, 1);                 // marker
    bw.put(static_cast<uint32_t>(height), 13);
    bw.put(1, 1);                 // marker
    bw.put(0, 1);                 // progressive
    bw.put(1, 1);                 // OBMC disabled
    bw.put(0, 1);                 // no sprite (verid 1: one bit)
    bw.put(0, 1);                 // 8-bit
    bw.put(0, 1);                 // H.263 quantisation
    bw.put(1, 1);                 // complexity estimation disabled
    bw.put(1, 1);                 // resync markers disabled
    bw.put(0, 1);                 // no data partitioning
    bw.put(0, 1);                 // no scalability
    bw.stuff();
    return out;
}

bool replaceMpeg4ConfigHeader(const uint8_t* frame, size_t size, const std::vector<uint8_t>& header,
                              std::vector<uint8_t>& out) {
    const size_t body = findStartCode(frame, size, {0xB3, 0xB6});
    if (body == size) return false;
    out.assign(header.begin(), header.end());
    out.insert(out.end(), frame + body, frame + size);
    return true;
}

uint8_t mpeg4ProfileLevel(const uint8_t* frame, size_t size, uint8_t fallback) {
    const size_t at = findStartCode(frame, size, {0xB0});
    return at + 4 < size ? frame[at + 4] : fallback;
}

}  // namespace camsim_media
