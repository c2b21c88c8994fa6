// The camera command catalogue the program uses: type codes and the records
// it sends and reads, each written and read field by field (little-endian,
// never by copying a struct). A reader takes the bytes as they came and
// checks the size first: a reply shorter than the last field it needs gives
// nullopt, and list entries count only when they lie whole inside the
// record. Text fields are read up to their width, never past it.
#pragma once

#include "core/stime_day.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ioctrl {

enum Type : int32_t {
    SETRECORD_REQ = 0x310,
    GETRECORD_REQ = 0x312,
    GETRECORD_RESP = 0x313,
    LISTEVENT_REQ = 0x318,
    LISTEVENT_RESP = 0x319,
    PLAYRECORD_REQ = 0x31A,
    PLAYRECORD_RESP = 0x31B,
    SETSTREAMCTRL_REQ = 0x320,
    GETSTREAMCTRL_REQ = 0x322,
    GETSTREAMCTRL_RESP = 0x323,
    SETMOTIONDETECT_REQ = 0x324,
    GETMOTIONDETECT_REQ = 0x326,
    GETMOTIONDETECT_RESP = 0x327,
    GETSUPPORTSTREAM_REQ = 0x328,
    GETSUPPORTSTREAM_RESP = 0x329,
    DEVICEINFO_REQ = 0x330,
    DEVICEINFO_RESP = 0x331,
    SETPASSWD_REQ = 0x332,
    SETPASSWD_RESP = 0x333,
    LISTWIFIAP_REQ = 0x340,
    LISTWIFIAP_RESP = 0x341,
    SETWIFI_REQ = 0x342,
    SETWIFI_RESP = 0x343,
    SETENVIRONMENT_REQ = 0x360,
    GETENVIRONMENT_REQ = 0x362,
    GETENVIRONMENT_RESP = 0x363,
    SETVIDEOMODE_REQ = 0x370,
    GETVIDEOMODE_REQ = 0x372,
    GETVIDEOMODE_RESP = 0x373,
    GETTIMEZONE_REQ = 0x3A0,
    GETTIMEZONE_RESP = 0x3A1,
    PTZCMD = 0x1001,
    CAM_EVENT = 0x1FFF,
    SETFWUPGRADE_REQ = 0x8010,
};

// The largest record a message carries (the library's receive limit).
constexpr size_t kMaxRecord = 1024;

using Bytes = std::vector<uint8_t>;

// Little-endian field access on a byte record.
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
// A fixed-width text field: the bytes up to the first zero or the width.
std::string GetText(const uint8_t* p, size_t width);
// Writes at most width - 1 bytes of text, cut at a whole UTF-8 character,
// and zero-fills the rest of the field.
void PutText(uint8_t* p, size_t width, const std::string& text);

// --- Shared records.
constexpr size_t kTimeDaySize = 8;
STimeDay GetTimeDay(const uint8_t* p);
void PutTimeDay(uint8_t* p, const STimeDay& t);

struct CamEvent {  // SCamEvent, 12 bytes
    STimeDay time;  // UTC
    uint8_t eventType = 0;
    uint8_t status = 0;  // 2: the camera holds no playable record
};
constexpr size_t kCamEventSize = 12;

struct WifiAp {  // SWifiApInfo, 36 bytes
    std::array<uint8_t, 32> ssid{};  // as received, NUL-padded
    uint8_t mode = 0;
    uint8_t encType = 0;
    uint8_t signal = 0;
    uint8_t status = 0;
    std::string Ssid() const { return GetText(ssid.data(), ssid.size()); }
};
constexpr size_t kWifiApSize = 36;
constexpr size_t kMaxWifiAps = 32;

struct StreamInfo {  // SStreamInfo, 8 bytes
    uint16_t index = 0;
    uint16_t channel = 0;
};
constexpr size_t kStreamInfoSize = 8;

// --- Requests.
// A read request: n zero bytes (8, or 4 for 0x330 and 0x340).
Bytes ZeroRequest(int32_t type);
Bytes SetRecordReq(uint32_t channel, uint32_t recordType);
Bytes ListEventReq(uint32_t channel, const STimeDay& startUtc, const STimeDay& endUtc, uint8_t eventType,
                   uint8_t status);
Bytes PlayRecordReq(uint32_t channel, uint32_t command, const STimeDay& eventTimeUtc);
Bytes SetStreamCtrlReq(uint32_t channel, uint8_t quality);
Bytes SetMotionDetectReq(uint32_t channel, uint32_t sensitivity);
Bytes SetPasswdReq(const std::string& oldPassword, const std::string& newPassword);
Bytes SetWifiReq(const std::string& ssid, const std::string& password, uint8_t mode, uint8_t encType);
Bytes SetEnvironmentReq(uint32_t channel, uint8_t mode);
Bytes SetVideoModeReq(uint32_t channel, uint8_t mode);
Bytes PtzCmd(uint8_t control);
Bytes SetFwUpgradeReq(const std::string& url, const std::string& checksum);

// --- Replies.
// The value a GET reply carries at offset 4: a u32 (0x313, 0x327) or a u8
// (0x323, 0x363, 0x373); nullopt when the record is too short for it.
std::optional<uint32_t> ReadU32At4(const uint8_t* d, size_t n);
std::optional<uint8_t> ReadU8At4(const uint8_t* d, size_t n);

struct ListEventResp {
    uint32_t channel = 0;
    uint32_t total = 0;
    uint8_t index = 0;
    bool last = false;
    std::vector<CamEvent> events;  // only the whole ones inside the record
};
std::optional<ListEventResp> ReadListEventResp(const uint8_t* d, size_t n);

struct PlayRecordResp {
    uint32_t command = 0;  // 16 start answered, 7 playback ended
    uint32_t result = 0;   // for 16: the channel the camera plays on
};
std::optional<PlayRecordResp> ReadPlayRecordResp(const uint8_t* d, size_t n);

struct SupportStreamResp {
    uint32_t number = 0;               // as the camera says
    std::vector<StreamInfo> streams;   // the whole entries inside the record
};
std::optional<SupportStreamResp> ReadSupportStreamResp(const uint8_t* d, size_t n);

struct DeviceInfoResp {  // SMsgIoctrlDeviceInfoResp, 56 bytes
    std::array<uint8_t, 16> model{};
    std::array<uint8_t, 16> vendor{};
    uint32_t firmware = 0;  // byte 3 major ... byte 0
    uint32_t reserved36 = 0;
    uint32_t sdTotalMB = 0;
    uint32_t sdFreeMB = 0;
    std::string Model() const { return GetText(model.data(), model.size()); }
    std::string Vendor() const { return GetText(vendor.data(), vendor.size()); }
};
constexpr size_t kDeviceInfoSize = 56;
// Needs the 48 bytes up to the free SD size; the reserved tail may be cut.
std::optional<DeviceInfoResp> ReadDeviceInfoResp(const uint8_t* d, size_t n);
Bytes WriteDeviceInfoResp(const DeviceInfoResp& r);

std::optional<uint32_t> ReadSetPasswdResp(const uint8_t* d, size_t n);

struct WifiApList {
    uint32_t number = 0;
    std::vector<WifiAp> aps;  // the whole entries inside the record, in order
};
std::optional<WifiApList> ReadWifiApList(const uint8_t* d, size_t n);

struct CamEventMsg {  // SMsgIoctrlEvent, 24 bytes
    STimeDay time;  // UTC
    uint32_t channel = 0;
    uint32_t eventType = 0;  // 1 motion detected, 4 motion ended
};
constexpr uint32_t kEventMotion = 1;
constexpr uint32_t kEventMotionEnd = 4;
// Needs the 20 bytes up to the event type.
std::optional<CamEventMsg> ReadCamEvent(const uint8_t* d, size_t n);
Bytes WriteCamEvent(const CamEventMsg& e);

// The motion level 0..4 of a sensitivity 0..100; nullopt above 100.
std::optional<int> MotionLevelOf(uint32_t sensitivity);

}  // namespace ioctrl
