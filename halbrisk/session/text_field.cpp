#include "session/text_field.h"

#include <cstring>

namespace halbrisk {

void copyTextField(char* dst, size_t width, const char* src) {
    if (width == 0) return;
    std::memset(dst, 0, width);
    if (!src) return;
    size_t n = strnlen(src, width);
    if (n >= width) {
        n = width - 1;
        // Step back over continuation bytes so no character is split; the
        // lead byte of the split character goes too.
        auto cont = [&](size_t i) { return (static_cast<unsigned char>(src[i]) & 0xC0) == 0x80; };
        if (cont(n)) {
            while (n > 0 && cont(n)) --n;
        }
    }
    std::memcpy(dst, src, n);
}

}  // namespace halbrisk
