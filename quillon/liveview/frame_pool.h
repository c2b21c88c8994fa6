// Pooled 32-bit pictures for the stream sink: a decoded frame is converted
// once into a pool image of the picture's size and handed on (surface,
// snapshot) by shared pointer or by the image's own implicit sharing. An
// image is written again only when no one else holds it any more, so a
// holder never sees it change, and frames of an unchanged size cost no
// allocation.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

namespace liveview {

class FramePool {
public:
    // Enough for the image being filled, the one waiting to be painted, the
    // one being painted and one held by a snapshot.
    static constexpr int kMaxImages = 6;

    // A writable RGB32 image of w x h that nobody else holds, or null when
    // every pool image of that size is still held (the caller drops the
    // frame). Images of another size are let go as the size changes.
    std::shared_ptr<QImage> acquire(int width, int height);

    int size() const { return static_cast<int>(images_.size()); }

private:
    std::vector<std::shared_ptr<QImage>> images_;
};

// Converts a bottom-up 24-bit image (rows bottom first, pixels blue, green,
// red; rows packed at width x 3 bytes) into dst, top-down RGB32, of the same
// size. False when dst does not have that size and format.
bool PackBgr24BottomUp(const uint8_t* src, int width, int height, QImage& dst);

}  // namespace liveview
