// The in-memory picture of a Motion-JPEG stream: each frame's JPEG file
// image is loaded on the media thread into a pooled 32-bit image, at most of
// the size it is shown at (the JPEG decoder shrinks while it decodes), which
// the surface then paints like any decoded frame.
#pragma once

#include "liveview/frame_pool.h"

#include <QImage>

#include <memory>
#include <mutex>

class CPicture {
public:
    CPicture() = default;
    virtual ~CPicture() = default;

    CPicture(const CPicture&) = delete;
    CPicture& operator=(const CPicture&) = delete;

    // Loads the JPEG in pData, shrunk to fit within largest when that is
    // smaller in a direction (an empty largest: the JPEG's own size). 1 when
    // it loaded (the picture and its size are then the new ones), 0 when it
    // did not (they stay as they were).
    int PushData(const uint8_t* pData, int nSize, QSize largest = QSize());

    // The last picture loaded (shared, never written again while held) and
    // the JPEG's own size in pixels; null and 0 x 0 before the first.
    std::shared_ptr<const QImage> Picture() const;
    int Width() const;
    int Height() const;

private:
    int LoadPictureData(const uint8_t* pBuffer, int nSize, QSize largest);

    liveview::FramePool m_pool;
    mutable std::mutex m_cs;
    std::shared_ptr<const QImage> m_image;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
