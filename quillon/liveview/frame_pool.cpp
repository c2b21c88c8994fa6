#include "liveview/frame_pool.h"

#include <atomic>

namespace liveview {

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
        for (int x = 0; x < width; ++x, s += 3)
            d[x] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
    }
    return true;
}

}  // namespace liveview
