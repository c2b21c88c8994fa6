// The channel library's messages inside a session (sealed by the session
// library). The parser takes untrusted bytes: a message is accepted only
// when every field fits its bounds and the bytes are used up exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ravio::wire {

enum Type : uint8_t {
    R_CH_START = 0x20,       // client -> device: req, channel, account, method (PAKE or MAC), [MAC]
    R_CH_START_OK = 0x21,    // device -> client: req, channel, service type, resend
    R_CH_START_FAIL = 0x22,  // device -> client: req, channel, code
    R_CH_STOP = 0x23,        // either side: channel
    R_IOCTRL = 0x24,         // either side: channel, type, data
    R_MEDIA = 0x25,          // either side: one fragment of a video or audio frame
    R_JOIN = 0x26,           // device -> client: joins the client's server channel
    R_JOIN_OK = 0x27,        // client -> device
    R_PAKE_SALT = 0x28,      // device -> client: req, salt of the account's stretched password
    R_PAKE_SHARE = 0x29,     // client -> device: req, client share
    R_PAKE_REPLY = 0x2A,     // device -> client: req, device share, device confirmation
    R_PAKE_CONFIRM = 0x2B,   // client -> device: req, client confirmation
};

// R_CH_START method
enum StartMethod : uint8_t { kStartPake = 0, kStartMac = 1 };

enum MediaKind : uint8_t { kVideo = 0, kAudio = 1 };

constexpr uint8_t kMaxChannel = 31;
constexpr size_t kMaxAccount = 23;
constexpr size_t kProofLen = 32;  // a MAC or a key confirmation
constexpr size_t kSaltLen = 16;
constexpr size_t kShareLen = 32;
constexpr size_t kMaxIoCtrl = 1024;
constexpr size_t kFrameInfoLen = 16;
constexpr size_t kFragmentData = 1200;  // payload bytes per fragment (the last may be shorter)
constexpr uint32_t kMaxVideoFrame = 1024 * 1024;
constexpr uint32_t kMaxAudioFrame = 64 * 1024;
constexpr size_t kMediaHeaderLen = 1 + 1 + 1 + 4 + 4 + 2 + 2 + kFrameInfoLen;

struct Message {
    uint8_t type = 0;
    uint32_t req = 0;
    uint8_t channel = 0;
    std::string account;
    uint8_t method = 0;
    uint8_t proof[kProofLen] = {};  // R_CH_START (MAC), R_PAKE_REPLY, R_PAKE_CONFIRM
    uint8_t salt[kSaltLen] = {};
    uint8_t share[kShareLen] = {};
    uint32_t servType = 0;
    int32_t resend = 0;
    int32_t code = 0;
    uint32_t ioType = 0;
    uint8_t kind = 0;
    uint32_t frameNo = 0;
    uint32_t total = 0;
    uint16_t fragIndex = 0;
    uint16_t fragCount = 0;
    uint8_t info[kFrameInfoLen] = {};
    const uint8_t* data = nullptr;  // IOCTRL and MEDIA: points into the parsed bytes
    size_t dataLen = 0;
};

uint16_t fragmentsFor(uint32_t total);
// The fields of an R_MEDIA message before its data, as encode() writes them
// (kMediaHeaderLen bytes), so that a sender can gather header and data.
void encodeMediaHeader(const Message& m, uint8_t out[kMediaHeaderLen]);
bool parse(const uint8_t* bytes, size_t len, Message& out);
std::vector<uint8_t> encode(const Message& m);

}  // namespace ravio::wire
