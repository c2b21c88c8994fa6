/*
 * Runs the reference tool once, on the first call to any accessor, into a temporary folder named
 * after this process, and serves the files it wrote as raw bytes or as little-endian 16-bit
 * samples. The function-local static Reference is built on first use, so the tool never runs
 * twice. Its destructor removes the folder at process exit. problem stays empty only when the tool
 * was built and the command exited with status zero.
 */
#include "reference_vectors.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace codec_test {
namespace {

struct Reference {
    std::filesystem::path dir;
    std::string problem;

    Reference()
    {
#ifdef CODEC_REF_TOOL
        // The process id keeps concurrent test processes apart, and remove_all clears anything
        // left behind by an earlier process that had the same id.
        dir = std::filesystem::temp_directory_path() / ("codec-ref-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Both paths are wrapped in single quotes so the shell takes a path with spaces as one
        // argument.
        const std::string command = std::string("'") + CODEC_REF_TOOL + "' '" + dir.string() + "'";
        if (std::system(command.c_str()) != 0)
            problem = "codec_ref failed: " + command;
#else
        problem = "codec_ref was not built (libspandsp missing)";
#endif
    }
    ~Reference()
    {
        std::error_code ignored;
        // dir is empty when the tool was not built, and the error_code overload keeps the
        // destructor from throwing.
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
};

Reference& reference()
{
    static Reference r;
    return r;
}

}  // namespace

bool referenceAvailable() { return reference().problem.empty(); }

bool referenceBuilt()
{
#ifdef CODEC_REF_TOOL
    return true;
#else
    return false;
#endif
}
const std::string& referenceProblem() { return reference().problem; }

std::vector<uint8_t> referenceBytes(const std::string& name)
{
    std::ifstream in(reference().dir / name, std::ios::binary);
    // A missing file leaves the stream failed, so the result is an empty vector rather than an
    // error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> referenceSamples(const std::string& name)
{
    const std::vector<uint8_t> bytes = referenceBytes(name);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

}  // namespace codec_test
