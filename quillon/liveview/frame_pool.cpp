#include "liveview/frame_pool.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace liveview {

static_assert(std::endian::native == std::endian::little, "the pixel packing reads little-endian words");

namespace {
// Held by the pool alone: neither the pointer nor the image data is shared.
bool Unheld(const std::shared_ptr<QImage>& image) { return image.use_count() == 1 && image->isDetached(); }
}  // namespace

std::shared_ptr<QImage> FramePool::acquire(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    const QSize want(width, height);
    // Let go of images of another size that no one holds; ones still held
    // go when their holders drop them.
    for (auto it = images_.begin(); it != images_.end();) {
        if ((*it)->size() != want && Unheld(*it))
            it = images_.erase(it);
        else
            ++it;
    }
    for (const auto& image : images_) {
        if (image->size() == want && Unheld(image)) {
            // The last holder's reads of the pixels come before its release.
            std::atomic_thread_fence(std::memory_order_acquire);
            return image;
        }
    }
    if (static_cast<int>(images_.size()) >= kMaxImages) return nullptr;
    auto image = std::make_shared<QImage>(want, QImage::Format_RGB32);
    if (image->isNull()) return nullptr;
    images_.push_back(image);
    return image;
}

bool PackBgr24BottomUp(const uint8_t* src, int width, int height, QImage& dst) {
    if (src == nullptr || width <= 0 || height <= 0 || dst.width() != width || dst.height() != height ||
        dst.format() != QImage::Format_RGB32)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + rowBytes * static_cast<size_t>(height - 1 - y);
        auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(y));
        int x = 0;
        // Four pixels from three little-endian words: blue, green, red in the
        // low three bytes is RGB32's own order, so each pixel is a mask and
        // an opaque top byte.
        for (; x + 4 <= width; x += 4, s += 12) {
            uint32_t w[3];
            std::memcpy(w, s, sizeof w);
            d[x] = 0xFF000000u | (w[0] & 0xFFFFFFu);
            d[x + 1] = 0xFF000000u | (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8);
            d[x + 2] = 0xFF000000u | (w[1] >> 16) | ((w[2] & 0xFFu) << 16);
            d[x + 3] = 0xFF000000u | (w[2] >> 8);
        }
        for (; x < width; ++x, s += 3) d[x] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
    }
    return true;
}

}  // namespace liveview
