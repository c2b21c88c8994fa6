// The recording player on arbitrary files: the input becomes a file that
// both players play from a start position taken from the input; a stop
// follows at once, as a user's seek does.
#include "record/player.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/player_fuzz_" + std::to_string(getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    using halbrisk::record::Player;
    int startMs = size >= 2 ? (data[0] | data[1] << 8) : 0;
    std::atomic<size_t> delivered{0};
    for (auto medium : {Player::Medium::Video, Player::Medium::Audio}) {
        Player p(medium);
        p.start(path.c_str(), startMs, [&](const char*, int len, const uint8_t*) {
            if (len <= 0) __builtin_trap();
            ++delivered;
        });
        p.stop();
    }
    return 0;
}
