// The camera's answers to the program's settings and SD-card requests,
// built from the device state. Records are written field by field,
// little-endian, fixed text fields NUL-padded.
//
// request -> reply (state keys it reads or sets):
//   0x312 -> 0x313 {u32 ch, u32 record_type}            record_type
//   0x326 -> 0x327 {u32 ch, u32 motion}                 motion (sensitivity 0..100)
//   0x322 -> 0x323 {u32 ch, u8 quality, 3 x 0}          quality (1..5)
//   0x362 -> 0x363 {u32 ch, u8 env_mode, 3 x 0}         env_mode
//   0x372 -> 0x373 {u32 ch, u8 video_mode, 3 x 0}       video_mode
//   0x310 / 0x324 (u32 at 4), 0x320 / 0x360 / 0x370 (u8 at 4): set the same
//         keys, no answer; a record too short for its value changes nothing
//   0x328 -> 0x329 {u32 n, n x {u16 index, u16 channel, 4 x 0}}
//         streams = n (default 1), stream.I = channel of entry I (default I)
//   0x330 -> 0x331 (56) model[16] vendor[16] (a 16-byte text fills its field
//         with no NUL) u32 firmware ("a.b.c.d" or a number) u32 0
//         u32 sd_total_mb u32 sd_free_mb 8 x 0
//   0x332 {old[32], new[32]} -> 0x333 {u32 0, or 0xFFFFFFFF when the old
//         password is not password, the new one is empty or not text, or
//         the record is short}; accepted: password := new
//   0x340 -> 0x341 {u32 n, n x {ssid[32], u8 mode, u8 enc, u8 signal,
//         u8 status}}; ap.N = "mode,enc,signal,status,ssid" in N order (at
//         most 28, what one record holds); ap_count_extra=K makes n claim K
//         entries more than the record carries
//   0x342 {ssid[32], pw[32], u8 mode, u8 enc, ...} -> 0x343 {u32 0}:
//         wifi := ssid, the ap.N of that SSID gets status 1, the others 0
//         (the network password is not kept); short or bad: 0xFFFFFFFF
//   0x3A0 -> 0x3A1 (268) {i32 268, i32 1, i32 timezone_offset (minutes),
//         name[256] = timezone}
//   0x318 {u32 ch, time start, time end, u8 type, ...} -> 0x319 pages
//         {u32 ch, u32 total, u8 page index, u8 end, u8 count, u8 0,
//         count x {time, u8 type, u8 status, 2 x 0}}: event.N =
//         "YYYY-MM-DD hh:mm:ss[,type[,status]]" (UTC; fields are taken as
//         written, so a month 13 stays 13) with start <= time <= end
//         (weekday ignored) and type 0 = every type; event_page_size
//         (1..84, default 84) per page; no events: one page, count 0, end 1.
//         Knobs: event_no_end=1 (no page says it is the last),
//         event_count_extra=K (each page's count claims K more entries
//         than it carries).
// A time is STimeDay: u16 year, u8 month, u8 day, u8 weekday, u8 hour,
// u8 minute, u8 second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_state.h"

namespace camsim {

struct Reply {
    uint32_t type = 0;
    std::vector<uint8_t> record;
};

// Little-endian record writer.
class RecordWriter {
public:
    RecordWriter& u8(uint32_t v);
    RecordWriter& u16(uint32_t v);
    RecordWriter& u32(uint32_t v);
    RecordWriter& zeros(size_t n);
    // width bytes: at most width of s, NUL padding after a shorter one.
    RecordWriter& bytes(const std::string& s, size_t width);
    // width bytes: at most width - 1 of text, then NUL padding.
    RecordWriter& text(const std::string& s, size_t width);
    std::vector<uint8_t> take() { return std::move(bytes_); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// Bounded reads of a received record.
uint32_t readU32(const uint8_t* d, size_t len, size_t off, uint32_t fallback = 0);
// A fixed text field: its bytes up to the first NUL, at most width.
std::string readText(const uint8_t* d, size_t len, size_t off, size_t width);

struct TimeDay {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, weekday = 0, hour = 0, minute = 0, second = 0;
    // Calendar order; the weekday takes no part.
    uint64_t key() const;
};
std::optional<TimeDay> readTimeDay(const uint8_t* d, size_t len, size_t off);
void writeTimeDay(RecordWriter& w, const TimeDay& t);
// "YYYY-MM-DD hh:mm:ss" (each field a number in its byte's range).
std::optional<TimeDay> parseTimeDay(const std::string& s);
std::string formatTimeDay(const TimeDay& t);

struct StoredEvent {
    TimeDay time;
    uint8_t type = 1;
    uint8_t status = 0;
};
// event.N entries in the order of N; entries that do not parse are left out.
std::vector<StoredEvent> storedEvents(const DeviceState& state);

// The request types answered here.
const std::vector<uint32_t>& catalogueRequestTypes();
// Answers one request from the state (SETs change it first); nothing for
// other types. defaultPassword: the view password while the state has none.
std::vector<Reply> catalogueReplies(uint32_t type, const uint8_t* data, size_t len, DeviceState& state,
                                    const std::string& defaultPassword);

// Firmware text "a.b.c.d" (a most significant) or a number.
uint32_t firmwareWord(const std::string& s);

}  // namespace camsim
