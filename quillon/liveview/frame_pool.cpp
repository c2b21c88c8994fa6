#include "liveview/frame_pool.h"

#include "pivrel.h"

#include <atomic>
#include <cstdlib>

namespace liveview {

namespace {
// Held by the pool alone: neither the pointer nor the image data is shared.
bool Unheld(const std::shared_ptr<QImage>& image) { return image.use_count() == 1 && image->isDetached(); }

constexpr int kLargestSide = 16384;
}  // namespace

QImage MakeConversionImage(int width, int height) {
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return QImage();
    const size_t stride = (static_cast<size_t>(width) * 4 + PIVREL_RGB32_ROW_SLACK + 63) / 64 * 64;
    void* bits = std::aligned_alloc(64, stride * static_cast<size_t>(height));
    if (!bits) return QImage();
    QImage image(static_cast<uchar*>(bits), width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32,
                 [](void* p) { std::free(p); }, bits);
    if (image.isNull()) std::free(bits);
    return image;
}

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
    auto image = std::make_shared<QImage>(MakeConversionImage(width, height));
    if (image->isNull()) return nullptr;
    images_.push_back(image);
    return image;
}

}  // namespace liveview
