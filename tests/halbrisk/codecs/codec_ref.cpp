// Writes reference vectors computed by libspandsp, for the codec tests to
// compare against. It runs as its own process: spandsp exports g726_encode
// and g726_decode as libhalbrisk does, so the two never share a process.
//
// Usage: codec_ref OUTPUT_DIR
// Files (16-bit values little-endian, codes one per byte):
//   g711_{alaw,ulaw}_enc.bin   code of every input 0..65535 read as int16
//   g711_{alaw,ulaw}_dec.bin   sample of every code 0..255
//   {speech,loud}.pcm          the input signals (loud overloads 16 bits)
//   {signal}.{alaw,ulaw}       the signals through G.711
//   g726_{signal}_{rate}_enc_{linear,ulaw,alaw}.codes
//   g726_{signal}_{rate}_dec_{linear,ulaw,alaw}.out  decode of the linear codes
//   g726_stress_{rate}_dec_{linear,ulaw,alaw}.out  decode of every stress code
//       sequence (g726_stress.h), each from a fresh state, back to back
//   overload.{pcm,ulaw,alaw}   the overload signals back to back
//   g726_overload_{rate}_enc_{linear,ulaw,alaw}.codes  their codes, each
//       signal from a fresh state
#include <spandsp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "g726_stress.h"
#include "speech_like.h"

namespace {

std::string g_dir;

bool writeFile(const std::string& name, const void* data, size_t bytes)
{
    const std::string path = g_dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "codec_ref: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && ok;
}

template <typename T>
bool writeVector(const std::string& name, const std::vector<T>& v)
{
    return writeFile(name, v.data(), v.size() * sizeof(T));
}

bool writeG711()
{
    bool ok = true;
    for (const auto& [name, mode] : {std::pair{"alaw", G711_ALAW}, std::pair{"ulaw", G711_ULAW}}) {
        g711_state_t* s = g711_init(nullptr, mode);
        std::vector<int16_t> all(65536);
        for (int i = 0; i < 65536; ++i)
            all[i] = static_cast<int16_t>(static_cast<uint16_t>(i));
        std::vector<uint8_t> codes(65536);
        g711_encode(s, codes.data(), all.data(), 65536);
        std::vector<uint8_t> every(256);
        for (int c = 0; c < 256; ++c)
            every[c] = static_cast<uint8_t>(c);
        std::vector<int16_t> decoded(256);
        g711_decode(s, decoded.data(), every.data(), 256);
        g711_free(s);
        ok = writeVector(std::string("g711_") + name + "_enc.bin", codes) && ok;
        ok = writeVector(std::string("g711_") + name + "_dec.bin", decoded) && ok;
    }
    return ok;
}

bool writeG726(const std::string& signal, const std::vector<int16_t>& pcm)
{
    const int n = static_cast<int>(pcm.size());
    std::vector<uint8_t> alaw(n), ulaw(n);
    g711_state_t* a = g711_init(nullptr, G711_ALAW);
    g711_state_t* u = g711_init(nullptr, G711_ULAW);
    g711_encode(a, alaw.data(), pcm.data(), n);
    g711_encode(u, ulaw.data(), pcm.data(), n);
    g711_free(a);
    g711_free(u);
    bool ok = writeVector(signal + ".pcm", pcm) && writeVector(signal + ".alaw", alaw) &&
              writeVector(signal + ".ulaw", ulaw);

    struct Coding {
        const char* name;
        int id;
        const void* input;
    };
    const Coding codings[] = {{"linear", G726_ENCODING_LINEAR, pcm.data()},
                              {"ulaw", G726_ENCODING_ULAW, ulaw.data()},
                              {"alaw", G726_ENCODING_ALAW, alaw.data()}};
    for (int rate : {16000, 24000, 32000, 40000}) {
        const std::string prefix = "g726_" + signal + "_" + std::to_string(rate / 1000) + "_";
        std::vector<uint8_t> linearCodes;
        for (const Coding& c : codings) {
            g726_state_t* s = g726_init(nullptr, rate, c.id, G726_PACKING_NONE);
            std::vector<uint8_t> codes(n);
            // With a law coding spandsp reads the "samples" as bytes.
            codes.resize(g726_encode(s, codes.data(), static_cast<const int16_t*>(c.input), n));
            g726_free(s);
            ok = writeVector(prefix + "enc_" + c.name + ".codes", codes) && ok;
            if (c.id == G726_ENCODING_LINEAR)
                linearCodes = codes;
        }
        for (const Coding& c : codings) {
            g726_state_t* s = g726_init(nullptr, rate, c.id, G726_PACKING_NONE);
            std::vector<int16_t> out(n);
            const int samples = g726_decode(s, out.data(), linearCodes.data(), static_cast<int>(linearCodes.size()));
            g726_free(s);
            if (c.id == G726_ENCODING_LINEAR) {
                out.resize(samples);
                ok = writeVector(prefix + "dec_" + c.name + ".out", out) && ok;
            } else {
                // Law output comes back as bytes in the sample buffer.
                std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(out.data()),
                                           reinterpret_cast<uint8_t*>(out.data()) + samples);
                ok = writeVector(prefix + "dec_" + c.name + ".out", bytes) && ok;
            }
        }
    }
    return ok;
}

std::vector<uint8_t> toLaw(const std::vector<int16_t>& pcm, int mode)
{
    std::vector<uint8_t> law(pcm.size());
    g711_state_t* s = g711_init(nullptr, mode);
    g711_encode(s, law.data(), pcm.data(), static_cast<int>(pcm.size()));
    g711_free(s);
    return law;
}

bool writeG726Stress()
{
    struct Coding {
        const char* name;
        int id;
    };
    const Coding codings[] = {{"linear", G726_ENCODING_LINEAR}, {"ulaw", G726_ENCODING_ULAW}, {"alaw", G726_ENCODING_ALAW}};
    bool ok = true;
    for (int bits = 2; bits <= 5; ++bits) {
        const int rate = 8000 * bits;
        for (const Coding& c : codings) {
            std::vector<uint8_t> all;
            for (const std::vector<uint8_t>& codes : codec_test::stressCodeSequences(bits)) {
                g726_state_t* s = g726_init(nullptr, rate, c.id, G726_PACKING_NONE);
                std::vector<int16_t> out(codes.size());
                const int samples = g726_decode(s, out.data(), codes.data(), static_cast<int>(codes.size()));
                g726_free(s);
                // Law output comes back as bytes in the sample buffer.
                const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
                all.insert(all.end(), bytes, bytes + samples * (c.id == G726_ENCODING_LINEAR ? 2 : 1));
            }
            ok = writeVector("g726_stress_" + std::to_string(rate / 1000) + "_dec_" + c.name + ".out", all) && ok;
        }
    }

    std::vector<int16_t> pcm;
    for (const std::vector<int16_t>& signal : codec_test::overloadSignals())
        pcm.insert(pcm.end(), signal.begin(), signal.end());
    const std::vector<uint8_t> ulaw = toLaw(pcm, G711_ULAW), alaw = toLaw(pcm, G711_ALAW);
    ok = writeVector("overload.pcm", pcm) && writeVector("overload.ulaw", ulaw) && writeVector("overload.alaw", alaw) && ok;
    const size_t length = codec_test::overloadSignals().front().size();
    for (int bits = 2; bits <= 5; ++bits) {
        const int rate = 8000 * bits;
        for (const Coding& c : codings) {
            std::vector<uint8_t> all;
            for (size_t start = 0; start < pcm.size(); start += length) {
                // With a law coding spandsp reads the "samples" as bytes.
                const void* in = c.id == G726_ENCODING_LINEAR ? static_cast<const void*>(pcm.data() + start)
                                 : c.id == G726_ENCODING_ULAW ? static_cast<const void*>(ulaw.data() + start)
                                                              : static_cast<const void*>(alaw.data() + start);
                g726_state_t* s = g726_init(nullptr, rate, c.id, G726_PACKING_NONE);
                std::vector<uint8_t> codes(length);
                codes.resize(g726_encode(s, codes.data(), static_cast<const int16_t*>(in), static_cast<int>(length)));
                g726_free(s);
                all.insert(all.end(), codes.begin(), codes.end());
            }
            ok = writeVector("g726_overload_" + std::to_string(rate / 1000) + "_enc_" + c.name + ".codes", all) && ok;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: codec_ref OUTPUT_DIR\n");
        return 2;
    }
    g_dir = argv[1];
    // Three seconds: a whole number of groups at every rate (240 samples).
    constexpr int kSamples = 24000;
    bool ok = writeG711();
    ok = writeG726("speech", codec_test::speechLike(kSamples)) && ok;
    ok = writeG726("loud", codec_test::speechLike(kSamples, 45000.0, 7)) && ok;
    ok = writeG726Stress() && ok;
    return ok ? 0 : 1;
}
