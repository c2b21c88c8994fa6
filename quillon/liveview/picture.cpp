#include "liveview/picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

int CPicture::PushData(const uint8_t* pData, int nSize, QSize largest) {
    if (pData == nullptr || nSize <= 0) return 0;
    return LoadPictureData(pData, nSize, largest);
}

int CPicture::LoadPictureData(const uint8_t* pBuffer, int nSize, QSize largest) {
    // Reads straight from the caller's bytes; nothing is copied.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(pBuffer), nSize);
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly)) return 0;
    QImageReader reader(&device, "jpeg");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return 0;
    QSize shown = size;
    if (!largest.isEmpty()) shown = shown.boundedTo(largest);
    if (shown != size) reader.setScaledSize(shown);
    std::shared_ptr<QImage> target = m_pool.acquire(shown.width(), shown.height());
    if (!target) return 0;
    // The reader fills an image of the right size and format in place.
    if (!reader.read(target.get()) || target->size() != shown) return 0;
    if (target->format() != QImage::Format_RGB32) {
        // Grey JPEGs come out in another format: bring them to the pool's.
        *target = target->convertToFormat(QImage::Format_RGB32);
        if (target->isNull()) return 0;
    }
    std::lock_guard<std::mutex> lock(m_cs);
    m_image = std::move(target);
    m_nWidth = size.width();
    m_nHeight = size.height();
    return 1;
}

std::shared_ptr<const QImage> CPicture::Picture() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_image;
}

int CPicture::Width() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nWidth;
}

int CPicture::Height() const {
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nHeight;
}
