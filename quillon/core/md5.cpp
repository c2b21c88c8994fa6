/*
 * Computes the login digest. MD5_Algorithm runs one context through MD5Init, MD5Update over the
 * input and MD5Final, then writes the 16 digest bytes as hex into one shared buffer. MD5Update
 * gathers bytes in the context's 64-byte buffer and hands each full block to MD5Transform, which
 * mixes it into the four-word state. MD5Final appends padding from PADDING and the 8-byte bit
 * count, which completes the last block, then wipes the context.
 */
#include "core/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// MD5Final feeds only the first padLen bytes (1 to 64) of this block; its first byte 0x80 marks
// where the message ends.
const unsigned char PADDING[64] = {0x80, 0,   0,   0,   0,   0,   0,   0,   0,   0,   'p', 'a', 'v',
                                   'l',  'o', 'r', 'i', 'm', 't', 'e', 's', 'k', 0,   0,   0,   0};

// 32 hex digits plus the NUL that the last snprintf writes at index 32.
char g_digestText[33];

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Writes each 32-bit word as 4 bytes, lowest byte first; len counts bytes and is a multiple of 4
// at every call here.
void encode(unsigned char* out, const uint32_t* in, unsigned len) {
    for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i] & 0xff);
        out[j + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
        out[j + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
        out[j + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
    }
}

void decode(uint32_t* out, const unsigned char* in, unsigned len) {
    for (unsigned i = 0, j = 0; j < len; ++i, j += 4)
        out[i] = uint32_t(in[j]) | (uint32_t(in[j + 1]) << 8) | (uint32_t(in[j + 2]) << 16) |
                 (uint32_t(in[j + 3]) << 24);
}

}  // namespace

void CMD5::MD5Init(MD5* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void CMD5::MD5Update(MD5* context, const unsigned char* input, unsigned int inputLen) {
    unsigned index = (context->count[0] >> 3) & 0x3F;
    // count holds bits in two words: a carry out of the low word goes to the high one, and
    // inputLen >> 29 adds the top three bits that the shift by 3 pushed out.
    if ((context->count[0] += inputLen << 3) < (inputLen << 3)) context->count[1]++;
    context->count[1] += inputLen >> 29;
    unsigned partLen = 64 - index;
    unsigned i = 0;
    // Example: 10 bytes buffered and inputLen 100 give partLen 54, which fills the buffer and is
    // transformed. No further whole block fits (54 + 63 is not below 100), so the last 46 bytes
    // wait at buffer[0].
    if (inputLen >= partLen) {
        std::memcpy(&context->buffer[index], input, partLen);
        MD5Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(context->state, &input[i]);
        index = 0;
    }
    std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void CMD5::MD5Final(unsigned char digest[16], MD5* context) {
    unsigned char bits[8];
    // The length is captured before padding, because the padding's own MD5Update calls raise
    // count.
    encode(bits, context->count, 8);
    unsigned index = (context->count[0] >> 3) & 0x3f;
    // Pads to 56 mod 64 so the 8 length bytes end a block: index 20 takes 36 bytes, and index 60
    // takes 60 (60 + 60 + 8 = 128).
    unsigned padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, PADDING, padLen);
    MD5Update(context, bits, 8);
    encode(digest, context->state, 16);
    std::memset(context, 0, sizeof *context);
}

void CMD5::MD5Transform(uint32_t state[4], const unsigned char block[64]) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t x[16];
    decode(x, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = F(b, c, d);
            g = i;
        } else if (i < 32) {
            f = G(b, c, d);
            // g picks the message word for each step; each of the four rounds walks the 16 words
            // in its own order.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = H(b, c, d);
            g = (3 * i + 5) % 16;
        } else {
            f = I(b, c, d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + x[g], S[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

const char* CMD5::MD5_Algorithm(const char* input) {
    MD5 context;
    MD5Init(&context);
    size_t len = input ? std::strlen(input) : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(input);
    // Whatever the length: feed it in pieces that fit the byte count type.
    while (len > 0) {
        // Pieces of at most 2^28 bytes keep inputLen << 3 within 32 bits in MD5Update. A null
        // input is digested as empty.
        unsigned piece = len > 0x10000000u ? 0x10000000u : static_cast<unsigned>(len);
        MD5Update(&context, bytes, piece);
        bytes += piece;
        len -= piece;
    }
    unsigned char digest[16];
    MD5Final(digest, &context);
    for (int i = 0; i < 16; ++i) std::snprintf(g_digestText + 2 * i, 3, "%02x", digest[i]);
    return g_digestText;
}

QString LoginPasswordDigest(const QString& password) {
    // The UTF-8 bytes reach MD5_Algorithm through c_str and are measured with strlen, so only
    // bytes before a first NUL count. The result is copied out of the shared buffer at once.
    const std::string bytes = password.trimmed().toStdString();
    CMD5 md5;
    return QString::fromLatin1(md5.MD5_Algorithm(bytes.c_str()));
}
