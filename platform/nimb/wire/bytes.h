// Little-endian byte writer and a bounds-checked reader for the platform's
// wire records. The reader never reads past its end: every failed read
// clears ok() and yields zeros, so a parser checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nimb::wire {

class Writer {
public:
    Writer& u8(uint8_t v) { buf_.push_back(v); return *this; }
    Writer& u16(uint16_t v) { return le(v, 2); }
    Writer& u32(uint32_t v) { return le(v, 4); }
    Writer& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
    Writer& u64(uint64_t v) { return le(v, 8); }
    Writer& bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        return *this;
    }
    // A text of at most 255 bytes, preceded by its length.
    Writer& str8(const std::string& s) {
        size_t n = s.size() > 255 ? 255 : s.size();
        u8(static_cast<uint8_t>(n));
        return bytes(s.data(), n);
    }
    std::vector<uint8_t>& data() { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

private:
    Writer& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> buf_;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() { return le(8); }
    bool bytes(void* out, size_t n) {
        if (!take(n)) {
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, p_ - n, n);
        return true;
    }
    // A length-prefixed text; longer than maxLen fails the reader.
    std::string str8(size_t maxLen) {
        size_t n = u8();
        if (n > maxLen || !take(n)) {
            ok_ = false;
            return {};
        }
        return std::string(reinterpret_cast<const char*>(p_ - n), n);
    }
    // The rest of the record, without copying.
    const uint8_t* rest(size_t* len) {
        *len = ok_ ? n_ : 0;
        const uint8_t* r = p_;
        p_ += *len;
        n_ = 0;
        return r;
    }
    size_t remaining() const { return n_; }
    bool ok() const { return ok_; }
    // True when every byte was read and nothing failed.
    bool done() const { return ok_ && n_ == 0; }

private:
    bool take(size_t n) {
        if (!ok_ || n > n_) {
            ok_ = false;
            return false;
        }
        p_ += n;
        n_ -= n;
        return true;
    }
    uint64_t le(int n) {
        if (!take(static_cast<size_t>(n))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i - n]) << (8 * i);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    bool ok_ = true;
};

}  // namespace nimb::wire
