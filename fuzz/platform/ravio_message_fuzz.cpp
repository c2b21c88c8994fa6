// The channel library's messages as a device or client receives them,
// parsed and, for media fragments, fed to a frame reassembly.
#include <cstddef>
#include <cstdint>

#include "channel.h"
#include "ravio_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ravio::MediaIn media[2];
    uint32_t now = 0;
    // Several messages per input: two length bytes before each.
    while (size >= 2) {
        size_t n = static_cast<size_t>(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        if (n > size) n = size;
        ravio::wire::Message m;
        if (ravio::wire::parse(data, n, m) && m.type == ravio::wire::R_MEDIA) {
            media[m.kind].add(m, now, m.kind == 0, 8);
            media[m.kind].expire(now, 5, true, 8);
        }
        now += 3;
        data += n;
        size -= n;
    }
    return 0;
}
