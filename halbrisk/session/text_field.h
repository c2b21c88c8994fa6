// Fixed-width text fields of the connection record.
#pragma once

#include <cstddef>

namespace halbrisk {

// Copies src into dst[width]: at most width-1 bytes, cut at a whole UTF-8
// character, always terminated, the rest of the field zeroed. A NULL src
// leaves an empty field.
void copyTextField(char* dst, size_t width, const char* src);

}  // namespace halbrisk
