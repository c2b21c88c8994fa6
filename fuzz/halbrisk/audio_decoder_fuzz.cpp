// The audio decoders on whatever a camera sends: G.711 (both laws), G.726
// at every rate, IMA ADPCM and Speex narrowband.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "halbrisk/audio_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    const int n = static_cast<int>(size);
    std::vector<int16_t> pcm(size * 8 + 1024);
    G711_Decode(pcm.data(), data, n, data[0] & 1);
    adpcmResetDecode();
    adpcmDecode(data, n, pcm.data());
    void* g726 = nullptr;
    if (g726_state_create(static_cast<uint8_t>(data[0] % 5), static_cast<uint8_t>(data[0] >> 4 & 3), &g726) == 1 &&
        g726 != nullptr) {
        int out = 0;
        g726_decode(g726, data, static_cast<unsigned>(size), pcm.data(), &out);
        g726_state_destroy(&g726);
    }
    int rate = 0, err = 0;
    hSpeexDec dec = speexDecInit(0, &rate, &err);
    if (dec) {
        speexDecode(dec, data, n, pcm.data());
        speexDecDeinit(&dec);
    }
    return 0;
}
