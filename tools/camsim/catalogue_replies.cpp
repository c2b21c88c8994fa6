/*
 * Builds the camera's little-endian reply records for settings, stream list, device info,
 * password, Wi-Fi, time zone and SD-card event requests, all read from or written to the device
 * state. catalogueReplies picks a builder by request type; each builder reads state values with
 * defaults and lays them out with RecordWriter. SET requests change the state and send nothing
 * back. Access points and events live in the state as numbered text entries ("ap.N", "event.N"),
 * which numbered orders by N and parseAccessPoint or storedEvents turn into fields.
 */
#include "catalogue_replies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace camsim {

namespace {
constexpr size_t kMaxRecord = 1024;     // what the channel carries in one message
constexpr size_t kEventsPerPage = 84;   // 12 + 12 x 84 fits one record
// Each access-point entry is a 32-byte SSID plus four bytes, after a 4-byte count: (1024 - 4) / 36
// = 28 entries.
constexpr size_t kApEntries = (kMaxRecord - 4) / 36;
// The status word of a refused password or Wi-Fi change.
constexpr uint32_t kRefused = 0xFFFFFFFFu;

// Both make 8-byte records: two u32, or a u32 and one byte padded with three zeros.
std::vector<uint8_t> pair32(uint32_t a, uint32_t b) { return RecordWriter().u32(a).u32(b).take(); }
std::vector<uint8_t> u32ThenByte(uint32_t a, uint32_t b) { return RecordWriter().u32(a).u8(b).zeros(3).take(); }

// Truncates to 32 bits, so a stored -1 is sent as 0xFFFFFFFF.
uint32_t stateU32(const DeviceState& s, const std::string& key, long long fallback) {
    return static_cast<uint32_t>(s.number(key, fallback));
}

// Rejects control bytes below 0x20 and DEL only; bytes from 0x80 up pass, and an empty string
// counts as text.
bool isText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// "mode,enc,signal,status,ssid"; the SSID is the rest and may hold commas.
struct AccessPoint {
    uint8_t mode = 0, enc = 0, signal = 0, status = 0;
    std::string ssid;
};
// Each of the four numbers must end at a comma and lie in 0..255; everything after the fourth
// comma is the SSID as written, so "1,2,80,0,home,net" gives SSID "home,net". Fewer than four
// commas or a bad number gives nullopt.
std::optional<AccessPoint> parseAccessPoint(const std::string& s) {
    AccessPoint ap;
    uint8_t* fields[] = {&ap.mode, &ap.enc, &ap.signal, &ap.status};
    size_t pos = 0;
    for (uint8_t* f : fields) {
        auto comma = s.find(',', pos);
        if (comma == std::string::npos) return std::nullopt;
        long long v = 0;
        if (!parseNumber(s.substr(pos, comma - pos), v) || v < 0 || v > 255) return std::nullopt;
        *f = static_cast<uint8_t>(v);
        pos = comma + 1;
    }
    ap.ssid = s.substr(pos);
    return ap;
}
// The inverse of parseAccessPoint, so setWifi can rewrite an entry's status and keep its SSID
// unchanged.
std::string formatAccessPoint(const AccessPoint& ap) {
    return std::to_string(ap.mode) + "," + std::to_string(ap.enc) + "," + std::to_string(ap.signal) + "," +
           std::to_string(ap.status) + "," + ap.ssid;
}

// Entries "<prefix>N" in numeric order of N (names that are not numbers last, by name).
std::vector<std::pair<std::string, std::string>> numbered(const DeviceState& s, const std::string& prefix) {
    auto m = s.withPrefix(prefix);
    std::vector<std::pair<std::string, std::string>> out(m.begin(), m.end());
    // Non-numeric and negative names sort after every number; stable_sort keeps them in the order
    // withPrefix gave. Keys "10", "2", "x" come out "2", "10", "x".
    auto order = [](const std::string& k) {
        long long v = 0;
        return parseNumber(k, v) && v >= 0 ? v : (1LL << 62);
    };
    std::stable_sort(out.begin(), out.end(), [&](auto& a, auto& b) { return order(a.first) < order(b.first); });
    return out;
}

// Callers pass the request type plus one; the default branch serves 0x373. Defaults are used while
// the state has no value.
Reply settingReply(uint32_t type, uint32_t channel, const DeviceState& s) {
    switch (type) {
        case 0x313: return {type, pair32(channel, stateU32(s, "record_type", 0))};
        case 0x327: return {type, pair32(channel, stateU32(s, "motion", 50))};
        case 0x323: return {type, u32ThenByte(channel, stateU32(s, "quality", 3))};
        case 0x363: return {type, u32ThenByte(channel, stateU32(s, "env_mode", 0))};
        default: return {type, u32ThenByte(channel, stateU32(s, "video_mode", 0))};
    }
}

Reply streamList(const DeviceState& s) {
    // Each entry is 8 bytes after the 4-byte count, so at most (1024 - 4) / 8 = 127 entries fit.
    long long n = std::clamp<long long>(s.number("streams", 1), 0, (kMaxRecord - 4) / 8);
    RecordWriter w;
    w.u32(static_cast<uint32_t>(n));
    for (long long i = 0; i < n; ++i)
        w.u16(static_cast<uint32_t>(i)).u16(stateU32(s, "stream." + std::to_string(i), i)).zeros(4);
    return {0x329, w.take()};
}

// 16 + 16 + 4 + 4 + 4 + 4 + 8 = 56 bytes.
Reply deviceInfo(const DeviceState& s) {
    RecordWriter w;
    // A camera may fill a field whole, with no NUL.
    w.bytes(s.text("model", "CAMSIM-1"), 16)
        .bytes(s.text("vendor", "tovrik"), 16)
        .u32(firmwareWord(s.text("firmware", "1.0.0.0")))
        .u32(0)
        .u32(stateU32(s, "sd_total_mb", 0))
        .u32(stateU32(s, "sd_free_mb", 0))
        .zeros(8);
    return {0x331, w.take()};
}

// Old and new passwords are 32-byte fields read up to their first NUL. The stored password is
// checked first, and the state is written only after every check passes; a failing set also
// refuses.
Reply changePassword(const uint8_t* d, size_t len, DeviceState& s, const std::string& defaultPassword) {
    if (len < 64) return {0x333, RecordWriter().u32(kRefused).take()};
    const std::string oldPw = readText(d, len, 0, 32), newPw = readText(d, len, 32, 32);
    // An empty password would open the camera to anyone who finds it.
    bool ok = oldPw == s.text("password", defaultPassword) && !newPw.empty() && isText(newPw) &&
              s.set("password", newPw);
    return {0x333, RecordWriter().u32(ok ? 0 : kRefused).take()};
}

Reply accessPoints(const DeviceState& s) {
    std::vector<AccessPoint> aps;
    // Entries that do not parse are skipped without counting; parsing stops filling after 28.
    for (auto& [n, v] : numbered(s, "ap."))
        if (auto ap = parseAccessPoint(v); ap && aps.size() < kApEntries) aps.push_back(*ap);
    // A count beyond the entries sent (a knob).
    const long long extra = std::clamp<long long>(s.number("ap_count_extra", 0), 0, 1000);
    RecordWriter r;
    r.u32(static_cast<uint32_t>(static_cast<long long>(aps.size()) + extra));
    for (auto& ap : aps) r.bytes(ap.ssid, 32).u8(ap.mode).u8(ap.enc).u8(ap.signal).u8(ap.status);
    return {0x341, r.take()};
}

// ssid at 0, the network password at 32 (not read), mode at 64 and enc at 65. Only access points
// whose status changes are rewritten, and all changes go to the state in one set call; the reply
// is 0 whatever that call returns.
Reply setWifi(const uint8_t* d, size_t len, DeviceState& s) {
    if (len < 66) return {0x343, RecordWriter().u32(kRefused).take()};
    const std::string ssid = readText(d, len, 0, 32);
    if (ssid.empty() || !isText(ssid)) return {0x343, RecordWriter().u32(kRefused).take()};
    std::map<std::string, std::string> changes{{"wifi", ssid}, {"wifi.mode", std::to_string(d[64])},
                                               {"wifi.enc", std::to_string(d[65])}};
    for (auto& [n, v] : numbered(s, "ap.")) {
        auto ap = parseAccessPoint(v);
        if (!ap) continue;
        uint8_t status = ap->ssid == ssid ? 1 : 0;
        if (status == ap->status) continue;
        ap->status = status;
        changes["ap." + n] = formatAccessPoint(*ap);
    }
    s.set(changes);
    return {0x343, RecordWriter().u32(0).take()};
}

Reply timeZone(const DeviceState& s) {
    RecordWriter w;
    // 4 + 4 + 4 + 256 = 268 bytes, the length the first word carries; text keeps at least one NUL,
    // so at most 255 name characters. A negative offset is sent in two's complement.
    w.u32(268).u32(1).u32(static_cast<uint32_t>(s.number("timezone_offset", 0))).text(s.text("timezone", "UTC"), 256);
    return {0x3A1, w.take()};
}

std::vector<Reply> eventList(const uint8_t* d, size_t len, const DeviceState& s) {
    const uint32_t channel = readU32(d, len, 0);
    auto from = readTimeDay(d, len, 4), to = readTimeDay(d, len, 12);
    std::vector<StoredEvent> found;
    // A request too short for both times and the type byte at 20 matches nothing, yet still gets
    // one page below.
    if (from && to && len >= 21) {
        const uint8_t type = d[20];
        for (auto& e : storedEvents(s))
            if (e.time.key() >= from->key() && e.time.key() <= to->key() && (type == 0 || e.type == type))
                found.push_back(e);
    }
    const size_t perPage = static_cast<size_t>(
        std::clamp<long long>(s.number("event_page_size", kEventsPerPage), 1, kEventsPerPage));
    const bool endFlag = s.number("event_no_end", 0) == 0;
    const long long extra = std::clamp<long long>(s.number("event_count_extra", 0), 0, 255);
    std::vector<Reply> pages;
    size_t at = 0;
    // A do-while so even an empty result sends one page with count 0, marked last. With 200 events
    // and 84 per page the pages carry 84, 84 and 32 entries with indices 0, 1 and 2, and only the
    // third is marked last.
    do {
        const size_t count = std::min(perPage, found.size() - at);
        const bool last = at + count >= found.size();
        RecordWriter w;
        w.u32(channel)
            .u32(static_cast<uint32_t>(found.size()))
            .u8(static_cast<uint32_t>(pages.size()))
            .u8(last && endFlag ? 1 : 0)
            .u8(static_cast<uint32_t>(std::min<long long>(255, static_cast<long long>(count) + extra)))
            .u8(0);
        for (size_t i = at; i < at + count; ++i) {
            writeTimeDay(w, found[i].time);
            w.u8(found[i].type).u8(found[i].status).zeros(2);
        }
        pages.push_back({0x319, w.take()});
        at += count;
    } while (at < found.size());
    return pages;
}
}  // namespace

// Keeps only the low byte of v; u16 and u32 build on it low byte first, so u32(0x01020304) writes
// 04 03 02 01.
RecordWriter& RecordWriter::u8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
}
RecordWriter& RecordWriter::u16(uint32_t v) { return u8(v).u8(v >> 8); }
RecordWriter& RecordWriter::u32(uint32_t v) { return u16(v).u16(v >> 16); }
RecordWriter& RecordWriter::zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}
// Always exactly width bytes; a 16-character model fills its 16-byte field with no NUL.
RecordWriter& RecordWriter::bytes(const std::string& s, size_t width) {
    const size_t n = std::min(s.size(), width);
    bytes_.insert(bytes_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    return zeros(width - n);
}
// Always exactly width bytes with at least one NUL at the end, so width must be at least 1.
RecordWriter& RecordWriter::text(const std::string& s, size_t width) {
    const size_t n = std::min(s.size(), width - 1);
    bytes_.insert(bytes_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    return zeros(width - n);
}

// An out-of-range field yields fallback; no partial bytes are read.
uint32_t readU32(const uint8_t* d, size_t len, size_t off, uint32_t fallback) {
    if (off + 4 > len) return fallback;
    return static_cast<uint32_t>(d[off]) | static_cast<uint32_t>(d[off + 1]) << 8 |
           static_cast<uint32_t>(d[off + 2]) << 16 | static_cast<uint32_t>(d[off + 3]) << 24;
}

// Stops at whichever comes first: the end of the record, the field width, or a NUL.
std::string readText(const uint8_t* d, size_t len, size_t off, size_t width) {
    std::string s;
    for (size_t i = off; i < len && i < off + width && d[i] != 0; ++i) s.push_back(static_cast<char>(d[i]));
    return s;
}

// Packs the fields from most to least significant into one number, so comparing keys compares
// times while each field stays in its byte's range.
uint64_t TimeDay::key() const {
    return static_cast<uint64_t>(year) << 40 | static_cast<uint64_t>(month) << 32 |
           static_cast<uint64_t>(day) << 24 | static_cast<uint64_t>(hour) << 16 |
           static_cast<uint64_t>(minute) << 8 | second;
}

// Needs 8 bytes; values are taken as sent, with no calendar checks.
std::optional<TimeDay> readTimeDay(const uint8_t* d, size_t len, size_t off) {
    if (off + 8 > len) return std::nullopt;
    TimeDay t;
    t.year = static_cast<uint16_t>(d[off] | d[off + 1] << 8);
    t.month = d[off + 2];
    t.day = d[off + 3];
    t.weekday = d[off + 4];
    t.hour = d[off + 5];
    t.minute = d[off + 6];
    t.second = d[off + 7];
    return t;
}

void writeTimeDay(RecordWriter& w, const TimeDay& t) {
    w.u16(t.year).u8(t.month).u8(t.day).u8(t.weekday).u8(t.hour).u8(t.minute).u8(t.second);
}

std::optional<TimeDay> parseTimeDay(const std::string& s) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char tail = 0;
    // The trailing %c makes any character after the seconds a seventh conversion, so only exactly
    // six conversions are accepted. Weekday stays 0.
    if (std::sscanf(s.c_str(), "%u-%u-%u %u:%u:%u%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return std::nullopt;
    if (y > 65535 || mo > 255 || d > 255 || h > 255 || mi > 255 || se > 255) return std::nullopt;
    TimeDay t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(se);
    return t;
}

std::string formatTimeDay(const TimeDay& t) {
    // 40 bytes holds the widest output, year 65535 and every other field 255.
    char b[40];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return b;
}

// A value is "time[,type[,status]]"; the time is the text before the first comma. Missing type and
// status keep StoredEvent's defaults (1 and 0), but a type or status that does not parse or
// exceeds 255 drops the whole entry.
std::vector<StoredEvent> storedEvents(const DeviceState& state) {
    std::vector<StoredEvent> out;
    for (auto& [n, v] : numbered(state, "event.")) {
        const auto comma = v.find(',');
        auto t = parseTimeDay(v.substr(0, comma));
        if (!t) continue;
        StoredEvent e;
        e.time = *t;
        if (comma != std::string::npos) {
            const auto second = v.find(',', comma + 1);
            long long type = 0, status = 0;
            if (!parseNumber(v.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1),
                             type) ||
                type < 0 || type > 255)
                continue;
            e.type = static_cast<uint8_t>(type);
            if (second != std::string::npos) {
                if (!parseNumber(v.substr(second + 1), status) || status < 0 || status > 255) continue;
                e.status = static_cast<uint8_t>(status);
            }
        }
        out.push_back(e);
    }
    return out;
}

uint32_t firmwareWord(const std::string& s) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 && c < 256 &&
        d < 256)
        return a << 24 | b << 16 | c << 8 | d;
    long long v = 0;
    return parseNumber(s, v) ? static_cast<uint32_t>(v) : 0;
}

// Commands registers one handler per type in this list and passes every such request to
// catalogueReplies.
const std::vector<uint32_t>& catalogueRequestTypes() {
    static const std::vector<uint32_t> types = {0x310, 0x312, 0x318, 0x320, 0x322, 0x324, 0x326, 0x328, 0x330,
                                                0x332, 0x340, 0x342, 0x360, 0x362, 0x370, 0x372, 0x3A0};
    return types;
}

std::vector<Reply> catalogueReplies(uint32_t type, const uint8_t* d, size_t len, DeviceState& s,
                                    const std::string& defaultPassword) {
    // A request shorter than 4 bytes is treated as channel 0.
    const uint32_t channel = readU32(d, len, 0);
    // SETs: the value at offset 4, a whole u32 or one byte.
    auto setU32 = [&](const char* key) {
        if (len >= 8) s.set(key, std::to_string(readU32(d, len, 4)));
        return std::vector<Reply>{};
    };
    auto setU8 = [&](const char* key) {
        if (len >= 5) s.set(key, std::to_string(d[4]));
        return std::vector<Reply>{};
    };
    switch (type) {
        // The GETs; each reply type is the request type plus one.
        case 0x312: case 0x326: case 0x322: case 0x362: case 0x372:
            return {settingReply(type + 1, channel, s)};
        case 0x310: return setU32("record_type");
        case 0x324: return setU32("motion");
        case 0x320: return setU8("quality");
        case 0x360: return setU8("env_mode");
        case 0x370: return setU8("video_mode");
        case 0x328: return {streamList(s)};
        case 0x330: return {deviceInfo(s)};
        case 0x332: return {changePassword(d, len, s, defaultPassword)};
        case 0x340: return {accessPoints(s)};
        case 0x342: return {setWifi(d, len, s)};
        case 0x3A0: return {timeZone(s)};
        case 0x318: return eventList(d, len, s);
        default: return {};
    }
}

}  // namespace camsim
