// Runs a fuzz target without libFuzzer, so that every target is exercised
// in the ordinary sanitizer build: each file of the seed corpus, then a
// fixed number of mutations of them from a fixed seed (the same inputs at
// every run), within a time limit. A target that crashes or trips a
// sanitizer ends the run, and with it the test.
//
//   <target> CORPUS_DIR [--mutations N] [--seconds S] [--seed N]
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> readCorpus(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& n : names) {
        std::ifstream in(dir + "/" + n, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// One to four of the usual small edits: flip a bit, set a byte to an
// interesting value, insert or erase bytes, copy a run, or splice with
// another input.
std::vector<uint8_t> mutate(std::vector<uint8_t> v, const std::vector<std::vector<uint8_t>>& corpus,
                            std::mt19937& rng) {
    static const uint8_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x10, 0x20, 0x40};
    auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 7) {
        case 0:
            if (!v.empty()) v[pick(v.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!v.empty()) v[pick(v.size())] = kInteresting[rng() % sizeof kInteresting];
            break;
        case 2:
            v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)), 1 + rng() % 8, static_cast<uint8_t>(rng()));
            break;
        case 3:
            if (!v.empty()) {
                size_t at = pick(v.size());
                v.erase(v.begin() + static_cast<long>(at),
                        v.begin() + static_cast<long>(std::min(v.size(), at + 1 + rng() % 8)));
            }
            break;
        case 4:
            if (!v.empty()) {
                size_t from = pick(v.size()), len = std::min<size_t>(v.size() - from, 1 + rng() % 16);
                std::vector<uint8_t> run(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len));
                v.insert(v.begin() + static_cast<long>(pick(v.size() + 1)), run.begin(), run.end());
            }
            break;
        case 5:
            if (!v.empty()) v.resize(pick(v.size()));
            break;
        default:
            if (!corpus.empty()) {
                const auto& other = corpus[pick(corpus.size())];
                size_t cut = pick(v.size() + 1), from = pick(other.size() + 1);
                v.resize(cut);
                v.insert(v.end(), other.begin() + static_cast<long>(from), other.end());
            }
            break;
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [--mutations N] [--seconds S] [--seed N]\n", argv[0]);
        return 2;
    }
    long mutations = 2000, seconds = 10;
    unsigned long seed = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mutations") == 0) mutations = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoul(argv[i + 1], nullptr, 10);
    }
    auto corpus = readCorpus(argv[1]);
    if (corpus.empty()) {
        std::fprintf(stderr, "%s: no seed inputs in %s\n", argv[0], argv[1]);
        return 1;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (const auto& in : corpus) LLVMFuzzerTestOneInput(in.data(), in.size());
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    long ran = 0;
    for (; ran < mutations && std::chrono::steady_clock::now() < until; ++ran) {
        auto in = mutate(corpus[rng() % corpus.size()], corpus, rng);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%zu seed inputs, %ld of %ld mutations\n", corpus.size(), ran, mutations);
    return 0;
}
