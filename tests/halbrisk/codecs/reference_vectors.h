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
const std::string& referenceProblem();

std::vector<uint8_t> referenceBytes(const std::string& name);
std::vector<int16_t> referenceSamples(const std::string& name);

}  // namespace codec_test
