// Reference vectors written by the codec_ref tool (libspandsp in its own
// process). The tool runs once per test process into a private folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// True when the tool was built (libspandsp present) and ran; otherwise
// referenceProblem() says why.
bool referenceAvailable();
bool referenceBuilt();
const std::string& referenceProblem();

// A test that compares with the reference skips only when the tool was not
// built; a tool that was built and failed fails the test.
#define REQUIRE_CODEC_REFERENCE()                                   \
    do {                                                            \
        if (!::codec_test::referenceBuilt())                        \
            GTEST_SKIP() << ::codec_test::referenceProblem();       \
        ASSERT_TRUE(::codec_test::referenceAvailable())             \
            << ::codec_test::referenceProblem();                    \
    } while (0)

std::vector<uint8_t> referenceBytes(const std::string& name);
std::vector<int16_t> referenceSamples(const std::string& name);

}  // namespace codec_test
