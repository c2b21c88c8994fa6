// Pooled 32-bit pictures for the stream sink: a decoded frame is converted
// once, straight from the decoder, into a pool image of the size it is shown
// at and handed on (surface, snapshot) by shared pointer or by the image's
// own implicit sharing. An image is written again only when no one else
// holds it any more, so a holder never sees it change, and frames of an
// unchanged size cost no allocation.
#pragma once

#include "widgets/StaticEx.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

namespace liveview {

class FramePool {
public:
    // What the surface holds (the picture on screen and those waiting for
    // their paint), the one being filled, and the one a paint in progress
    // still holds after it gave the surface the next: without that last,
    // a GUI thread put off in the middle of its paint costs a picture.
    static constexpr int kMaxImages = CStaticEx::kMaxWaiting + 3;

    // A writable RGB32 image of w x h that nobody else holds, or null when
    // every pool image of that size is still held (the caller drops the
    // frame). Images of another size are let go as the size changes.
    std::shared_ptr<QImage> acquire(int width, int height);

    int size() const { return static_cast<int>(images_.size()); }

private:
    std::vector<std::shared_ptr<QImage>> images_;
};

// An RGB32 image of w x h whose rows have the room behind their pixels that
// the decoder's block-wise conversion writes into (PIVREL_RGB32_ROW_SLACK).
// Null for a size <= 0 or above 16,384, or when memory runs out.
QImage MakeConversionImage(int width, int height);

}  // namespace liveview
