/*
 * Encodes and decodes the camera's command records byte by byte. The Get/Put helpers handle
 * little-endian integers, fixed-width text and the 8-byte time record. The request builders place
 * fields at fixed offsets in zeroed vectors. The readers check a minimum length before reading any
 * field, then take list entries only while each whole entry fits.
 */
#include "liveview/ioctrl_catalogue.h"

#include <algorithm>
#include <cstring>

namespace ioctrl {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to uint32_t before the shift by 24, because a byte promoted to int and
// shifted into the sign bit would overflow.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string GetText(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

void PutText(uint8_t* p, size_t width, const std::string& text) {
    std::memset(p, 0, width);
    if (width == 0) return;
    // One byte is held back for a terminating zero. If the first byte left out is a UTF-8
    // continuation byte, n steps back to the lead byte: "abcé" (61 62 63 C3 A9) in a 5-byte field
    // gives n = 4, then 3, and writes "abc".
    size_t n = std::min(text.size(), width - 1);
    // Back up to the start of a character when the cut falls inside one.
    if (n < text.size())
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(p, text.data(), n);
}

// Layout: the year in bytes 0-1, then month, day, weekday, hour, minute and second, one byte each.
STimeDay GetTimeDay(const uint8_t* p) {
    STimeDay t;
    t.year = GetU16(p);
    t.month = p[2];
    t.day = p[3];
    t.wday = p[4];
    t.hour = p[5];
    t.minute = p[6];
    t.second = p[7];
    return t;
}

void PutTimeDay(uint8_t* p, const STimeDay& t) {
    PutU16(p, t.year);
    p[2] = t.month;
    p[3] = t.day;
    p[4] = t.wday;
    p[5] = t.hour;
    p[6] = t.minute;
    p[7] = t.second;
}

Bytes ZeroRequest(int32_t type) { return Bytes(type == DEVICEINFO_REQ || type == LISTWIFIAP_REQ ? 4 : 8, 0); }

Bytes SetRecordReq(uint32_t channel, uint32_t recordType) {
    Bytes b(12, 0);
    PutU32(&b[0], channel);
    PutU32(&b[4], recordType);
    return b;
}

Bytes ListEventReq(uint32_t channel, const STimeDay& startUtc, const STimeDay& endUtc, uint8_t eventType,
                   uint8_t status) {
    // Offsets are channel 0, start time 4, end time 12, event type 20 and status 21; bytes 22-23
    // stay zero.
    Bytes b(24, 0);
    PutU32(&b[0], channel);
    PutTimeDay(&b[4], startUtc);
    PutTimeDay(&b[12], endUtc);
    b[20] = eventType;
    b[21] = status;
    return b;
}

Bytes PlayRecordReq(uint32_t channel, uint32_t command, const STimeDay& eventTimeUtc) {
    Bytes b(24, 0);
    PutU32(&b[0], channel);
    PutU32(&b[4], command);
    // Bytes 8-11 are left zero, and the event time starts at byte 12.
    PutTimeDay(&b[12], eventTimeUtc);
    return b;
}

Bytes SetStreamCtrlReq(uint32_t channel, uint8_t quality) {
    Bytes b(8, 0);
    PutU32(&b[0], channel);
    // Quality sits in byte 4 with bytes 5-7 zero; the environment and video-mode requests reuse
    // this same layout.
    b[4] = quality;
    return b;
}

Bytes SetMotionDetectReq(uint32_t channel, uint32_t sensitivity) {
    Bytes b(8, 0);
    PutU32(&b[0], channel);
    PutU32(&b[4], sensitivity);
    return b;
}

Bytes SetPasswdReq(const std::string& oldPassword, const std::string& newPassword) {
    Bytes b(64, 0);
    PutText(&b[0], 32, oldPassword);
    PutText(&b[32], 32, newPassword);
    return b;
}

Bytes SetWifiReq(const std::string& ssid, const std::string& password, uint8_t mode, uint8_t encType) {
    Bytes b(76, 0);
    PutText(&b[0], 32, ssid);
    PutText(&b[32], 32, password);
    b[64] = mode;
    b[65] = encType;
    return b;
}

Bytes SetEnvironmentReq(uint32_t channel, uint8_t mode) { return SetStreamCtrlReq(channel, mode); }
Bytes SetVideoModeReq(uint32_t channel, uint8_t mode) { return SetStreamCtrlReq(channel, mode); }

Bytes PtzCmd(uint8_t control) {
    Bytes b(8, 0);
    b[0] = control;
    return b;
}

Bytes SetFwUpgradeReq(const std::string& url, const std::string& checksum) {
    // The URL field leaves room for 127 bytes of text and the 33-byte checksum field for 32; byte
    // 161 stays zero.
    Bytes b(162, 0);
    PutText(&b[0], 128, url);
    PutText(&b[128], 33, checksum);
    return b;
}

std::optional<uint32_t> ReadU32At4(const uint8_t* d, size_t n) {
    if (!d || n < 8) return std::nullopt;
    return GetU32(d + 4);
}

std::optional<uint8_t> ReadU8At4(const uint8_t* d, size_t n) {
    if (!d || n < 5) return std::nullopt;
    return d[4];
}

std::optional<ListEventResp> ReadListEventResp(const uint8_t* d, size_t n) {
    if (!d || n < 12) return std::nullopt;
    ListEventResp r;
    r.channel = GetU32(d);
    r.total = GetU32(d + 4);
    r.index = d[8];
    r.last = d[9] == 1;
    const size_t count = d[10];
    // Entries start at byte 12 (byte 11 is not read) and are taken while a whole one fits: with n
    // = 30 and a count of 3, only the first entry (bytes 12-23) is read.
    for (size_t i = 0; i < count && 12 + kCamEventSize * (i + 1) <= n; ++i) {
        const uint8_t* e = d + 12 + kCamEventSize * i;
        r.events.push_back({GetTimeDay(e), e[8], e[9]});
    }
    return r;
}

std::optional<PlayRecordResp> ReadPlayRecordResp(const uint8_t* d, size_t n) {
    if (!d || n < 8) return std::nullopt;
    return PlayRecordResp{GetU32(d), GetU32(d + 4)};
}

std::optional<SupportStreamResp> ReadSupportStreamResp(const uint8_t* d, size_t n) {
    if (!d || n < 4) return std::nullopt;
    SupportStreamResp r;
    r.number = GetU32(d);
    // number keeps the camera's figure even when fewer entries fit; only the first 4 bytes of each
    // 8-byte entry are read.
    for (size_t i = 0; i < r.number && 4 + kStreamInfoSize * (i + 1) <= n; ++i) {
        const uint8_t* e = d + 4 + kStreamInfoSize * i;
        r.streams.push_back({GetU16(e), GetU16(e + 2)});
    }
    return r;
}

std::optional<DeviceInfoResp> ReadDeviceInfoResp(const uint8_t* d, size_t n) {
    if (!d || n < 48) return std::nullopt;
    DeviceInfoResp r;
    std::memcpy(r.model.data(), d, 16);
    std::memcpy(r.vendor.data(), d + 16, 16);
    r.firmware = GetU32(d + 32);
    r.reserved36 = GetU32(d + 36);
    r.sdTotalMB = GetU32(d + 40);
    r.sdFreeMB = GetU32(d + 44);
    return r;
}

Bytes WriteDeviceInfoResp(const DeviceInfoResp& r) {
    // Bytes 48-55, past the free SD size, stay zero.
    Bytes b(kDeviceInfoSize, 0);
    std::memcpy(&b[0], r.model.data(), 16);
    std::memcpy(&b[16], r.vendor.data(), 16);
    PutU32(&b[32], r.firmware);
    PutU32(&b[36], r.reserved36);
    PutU32(&b[40], r.sdTotalMB);
    PutU32(&b[44], r.sdFreeMB);
    return b;
}

std::optional<uint32_t> ReadSetPasswdResp(const uint8_t* d, size_t n) {
    if (!d || n < 4) return std::nullopt;
    return GetU32(d);
}

std::optional<WifiApList> ReadWifiApList(const uint8_t* d, size_t n) {
    if (!d || n < 4) return std::nullopt;
    WifiApList r;
    r.number = GetU32(d);
    // The same whole-entry rule as the event list, with 36 bytes per entry; the SSID is copied
    // raw, and Ssid() reads it up to the first zero.
    for (size_t i = 0; i < r.number && 4 + kWifiApSize * (i + 1) <= n; ++i) {
        const uint8_t* e = d + 4 + kWifiApSize * i;
        WifiAp ap;
        std::memcpy(ap.ssid.data(), e, 32);
        ap.mode = e[32];
        ap.encType = e[33];
        ap.signal = e[34];
        ap.status = e[35];
        r.aps.push_back(ap);
    }
    return r;
}

std::optional<CamEventMsg> ReadCamEvent(const uint8_t* d, size_t n) {
    // Bytes 8-11, between the time and the channel, are skipped.
    if (!d || n < 20) return std::nullopt;
    CamEventMsg e;
    e.time = GetTimeDay(d);
    e.channel = GetU32(d + 12);
    e.eventType = GetU32(d + 16);
    return e;
}

Bytes WriteCamEvent(const CamEventMsg& e) {
    Bytes b(24, 0);
    PutTimeDay(&b[0], e.time);
    PutU32(&b[12], e.channel);
    PutU32(&b[16], e.eventType);
    return b;
}

// Each band's upper end is inclusive: 25 gives 1, 26 gives 2, 100 gives 4.
std::optional<int> MotionLevelOf(uint32_t s) {
    if (s == 0) return 0;
    if (s <= 25) return 1;
    if (s <= 50) return 2;
    if (s <= 75) return 3;
    if (s <= 100) return 4;
    return std::nullopt;
}

}  // namespace ioctrl
