// Files a user or a setting names: read and written only when they are
// regular files, without ever blocking on what the name turns out to be.
//
// A FIFO, a device or a socket under a chosen name would block open() or
// read() on the calling thread (the GUI thread for every user file), or
// feed it without end (/dev/zero): each is opened non-blocking and refused
// unless fstat says regular file. A write never truncates what is there:
// the bytes go to a new file beside the target, are flushed to disk and
// only then renamed over it, so a failure leaves the previous file as it
// was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The whole file, or nothing with why set to a short English reason: it
// does not exist or cannot be opened (the system's text), it is not a
// regular file, it is larger than maxBytes, or a read failed.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, std::string* why = nullptr);

// Replaces path by bytes, the new file with exactly the mode given (the
// umask does not apply). Refused when path exists and is not a
// regular file or not writable, or when its folder does not exist. A link
// to a regular file is replaced by the new file. False with why set on
// any failure; the previous file is then unchanged and no temporary file
// is left.
bool ReplaceRegularFile(const std::string& path, const std::string& bytes, unsigned mode, std::string* why = nullptr);

}  // namespace platform
