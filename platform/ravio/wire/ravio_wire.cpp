/*
 * Encodes and decodes the messages of a small binary protocol: channel start, the steps of a
 * password-based key exchange, start results, stop, control requests, fragmented media frames and
 * joins. parse reads a leading type byte with a Reader and fills a fresh Message with the layout
 * for that type. It rejects unknown types, bad lengths, trailing bytes and channels above
 * kMaxChannel. encode writes the same layouts with a Writer. encodeMediaHeader writes only the
 * fixed media header, lowest byte first, so a sender can put it in front of each fragment's data.
 */
#include "ravio_wire.h"

#include <cstring>

#include "bytes.h"

namespace ravio::wire {

using nimb::wire::Reader;
using nimb::wire::Writer;

// Ceiling division of total by kFragmentData, where an empty frame still takes one fragment; for
// example, total = 2*kFragmentData + 1 gives 3.
uint16_t fragmentsFor(uint32_t total) {
    if (total == 0) return 1;
    return static_cast<uint16_t>((total + kFragmentData - 1) / kFragmentData);
}

void encodeMediaHeader(const Message& m, uint8_t out[kMediaHeaderLen]) {
    size_t o = 0;
    // Writes the low n bytes of v, lowest first, and advances o; the field order must match the
    // R_MEDIA case in parse.
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out[o++] = static_cast<uint8_t>(v >> (8 * i));
    };
    le(R_MEDIA, 1);
    le(m.channel, 1);
    le(m.kind, 1);
    le(m.frameNo, 4);
    le(m.total, 4);
    le(m.fragIndex, 2);
    le(m.fragCount, 2);
    std::memcpy(out + o, m.info, kFrameInfoLen);
}

bool parse(const uint8_t* bytes, size_t len, Message& m) {
    if (bytes == nullptr || len == 0) return false;
    Reader r(bytes, len);
    // Resets every field so values from an earlier parse never carry over into this one.
    m = Message{};
    m.type = r.u8();
    switch (m.type) {
    case R_CH_START:
        m.req = r.u32();
        m.channel = r.u8();
        m.account = r.str8(kMaxAccount);
        m.method = r.u8();
        // Only MAC starts carry a proof, PAKE starts carry none, and any other method is rejected.
        if (m.method == kStartMac)
            r.bytes(m.proof, kProofLen);
        else if (m.method != kStartPake)
            return false;
        break;
    case R_PAKE_SALT:
        m.req = r.u32();
        r.bytes(m.salt, kSaltLen);
        break;
    case R_PAKE_SHARE:
        m.req = r.u32();
        r.bytes(m.share, kShareLen);
        break;
    case R_PAKE_REPLY:
        m.req = r.u32();
        r.bytes(m.share, kShareLen);
        r.bytes(m.proof, kProofLen);
        break;
    case R_PAKE_CONFIRM:
        m.req = r.u32();
        r.bytes(m.proof, kProofLen);
        break;
    case R_CH_START_OK:
        m.req = r.u32();
        m.channel = r.u8();
        m.servType = r.u32();
        m.resend = r.i32();
        break;
    case R_CH_START_FAIL:
        m.req = r.u32();
        m.channel = r.u8();
        m.code = r.i32();
        // A failure reply must carry a negative code.
        if (m.code >= 0) return false;
        break;
    case R_CH_STOP:
        m.channel = r.u8();
        break;
    case R_IOCTRL: {
        m.channel = r.u8();
        m.ioType = r.u32();
        uint16_t n = r.u16();
        m.data = r.rest(&m.dataLen);
        // The declared length must equal the bytes actually left and must not exceed kMaxIoCtrl.
        if (m.dataLen != n || n > kMaxIoCtrl) return false;
        break;
    }
    case R_MEDIA: {
        m.channel = r.u8();
        m.kind = r.u8();
        m.frameNo = r.u32();
        m.total = r.u32();
        m.fragIndex = r.u16();
        m.fragCount = r.u16();
        r.bytes(m.info, kFrameInfoLen);
        m.data = r.rest(&m.dataLen);
        if (!r.ok() || m.kind > kAudio || m.frameNo == 0) return false;
        uint32_t max = m.kind == kVideo ? kMaxVideoFrame : kMaxAudioFrame;
        if (m.total > max || m.fragCount != fragmentsFor(m.total) || m.fragIndex >= m.fragCount) return false;
        // Every fragment but the last carries exactly kFragmentData bytes, and the last carries
        // the remainder. For total = kFragmentData + 10, fragCount is 2, so fragment 0 expects
        // kFragmentData and fragment 1 expects 10. For total 0, the single fragment expects 0.
        size_t expect = m.fragIndex + 1u < m.fragCount
                            ? kFragmentData
                            : m.total - static_cast<size_t>(kFragmentData) * (m.fragCount - 1u);
        if (m.dataLen != expect) return false;
        break;
    }
    case R_JOIN:
    case R_JOIN_OK:
        m.channel = r.u8();
        m.req = r.u32();
        break;
    default:
        return false;
    }
    // Types with a fixed layout must use up the whole buffer, while control and media take their
    // payload from the rest.
    if (!r.done() && !(m.type == R_IOCTRL || m.type == R_MEDIA)) return false;
    if (!r.ok()) return false;
    // The channel check applies to every type, and types that read no channel keep the value from
    // Message{}.
    return m.channel <= kMaxChannel;
}

std::vector<uint8_t> encode(const Message& m) {
    Writer w;
    w.u8(m.type);
    switch (m.type) {
    case R_CH_START:
        w.u32(m.req).u8(m.channel).str8(m.account).u8(m.method);
        if (m.method == kStartMac) w.bytes(m.proof, kProofLen);
        break;
    case R_PAKE_SALT: w.u32(m.req).bytes(m.salt, kSaltLen); break;
    case R_PAKE_SHARE: w.u32(m.req).bytes(m.share, kShareLen); break;
    case R_PAKE_REPLY: w.u32(m.req).bytes(m.share, kShareLen).bytes(m.proof, kProofLen); break;
    case R_PAKE_CONFIRM: w.u32(m.req).bytes(m.proof, kProofLen); break;
    case R_CH_START_OK: w.u32(m.req).u8(m.channel).u32(m.servType).i32(m.resend); break;
    case R_CH_START_FAIL: w.u32(m.req).u8(m.channel).i32(m.code); break;
    case R_CH_STOP: w.u8(m.channel); break;
    case R_IOCTRL:
        w.u8(m.channel).u32(m.ioType).u16(static_cast<uint16_t>(m.dataLen)).bytes(m.data, m.dataLen);
        break;
    case R_MEDIA:
        w.u8(m.channel).u8(m.kind).u32(m.frameNo).u32(m.total).u16(m.fragIndex).u16(m.fragCount);
        w.bytes(m.info, kFrameInfoLen).bytes(m.data, m.dataLen);
        break;
    case R_JOIN:
    case R_JOIN_OK: w.u8(m.channel).u32(m.req); break;
    // An unknown type is encoded as the type byte alone.
    default: break;
    }
    return w.take();
}

}  // namespace ravio::wire
