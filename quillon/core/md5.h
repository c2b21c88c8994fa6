// The login digest: MD5 as RFC 1321 defines it except for the padding
// block, whose bytes 10-21 hold the letters "pavlorimtesk". Only the leading
// padding-length bytes of the block are fed, so for an input length modulo
// 64 from 46 to 55 the result equals standard MD5.
#pragma once

#include <cstdint>

struct MD5 {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    unsigned char buffer[64];
};

class CMD5 {
public:
    virtual ~CMD5() = default;

    // The digest of the NUL-terminated input as 32 lowercase hex digits.
    // The result lies in one process-wide buffer that every call
    // overwrites: copy it at once. Not reentrant.
    const char* MD5_Algorithm(const char* input);

    static void MD5Init(MD5* context);
    static void MD5Update(MD5* context, const unsigned char* input, unsigned int inputLen);
    static void MD5Final(unsigned char digest[16], MD5* context);
    static void MD5Transform(uint32_t state[4], const unsigned char block[64]);
};

#include <QString>

// The longest password, in UTF-8 bytes, that the login digests.
constexpr int kMaxLoginPasswordBytes = 127;

// The stored form of a login password (user_pwd): the password trimmed on
// both sides, as UTF-8 without terminator, through MD5_Algorithm.
QString LoginPasswordDigest(const QString& password);
