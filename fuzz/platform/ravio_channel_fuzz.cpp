// The channel library's handling of what arrives on a session: a stream of
// messages (split from the input by a length byte each) for a few session
// ids, through the same handler the session library calls, then the
// receive calls on every channel the messages may have made.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimb_transport.h"
#include "ravio.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        ravInitialize(16);
        return true;
    }();
    (void)init;
    size_t pos = 0;
    while (pos < size) {
        size_t n = data[pos++];
        if (n == 0 || pos + n > size) break;
        int32_t sid = 1 + (data[pos] & 3);
        nimb::deliverMessage(sid, data + pos, n);
        pos += n;
    }
    std::vector<char> buf(4096);
    for (int32_t av = 0; av < 16; ++av) {
        int32_t a = 0, e = 0, il = 0;
        uint32_t no = 0, type = 0;
        char fi[16];
        ravRecvFrameData2(av, buf.data(), static_cast<int32_t>(buf.size()), &a, &e, fi, 16, &il, &no);
        ravRecvAudioData(av, buf.data(), static_cast<int32_t>(buf.size()), fi, 16, &no);
        ravCheckAudioBuf(av);
        ravRecvIOCtrl(av, &type, buf.data(), 1024, 0);
    }
    for (int32_t sid = 1; sid <= 4; ++sid) nimb::deliverClosed(sid, NIMB_ER_SESSION_CLOSE_BY_REMOTE);
    for (int32_t av = 0; av < 16; ++av) ravClientStop(av);
    return 0;
}
