// Feeds arbitrary bytes to the recording-file reader as a file, with a seek
// target taken from the input, and plays it to the end.
#include "record/rec_file.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/rec_reader_fuzz_" + std::to_string(getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    using halbrisk::record::RecFileReader;
    RecFileReader r;
    if (r.open(path, (1u << 1) | (1u << 2))) {
        uint32_t target = size >= 8 ? (data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24) + 1000u : 0;
        r.seekByIndex(target);
        for (int i = 0; i < 100000; ++i) {
            auto n = (i & 1) ? r.skip() : r.next();
            if (n != RecFileReader::Next::Record) break;
        }
    }
    (void)halbrisk::record::RecFileLength(path);
    return 0;
}
