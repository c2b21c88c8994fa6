/*
 * Builds a tile's statistics line with printf-style formatting and picks its wording by screen
 * width and wall mode. Both tables first reduce the wall mode to three columns, then test width
 * bands from the narrowest up, and the first branch that matches returns.
 */
#include "liveview/status_line.h"

#include <QByteArray>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace liveview {

namespace {

// printf into UTF-8, so the rates round as the C library rounds them.
QString Format(const char* format, ...) {
    // The first vsnprintf only measures the output and uses up args, so a copy of the list is
    // taken beforehand for the second call, which writes into a buffer one byte larger to hold the
    // terminator.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    QString out;
    // A length of zero or below (empty output or an encoding error) gives an empty string.
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        out = QString::fromUtf8(buffer.data(), n);
    }
    va_end(again);
    return out;
}

enum class Column { SixOrNine, Sixteen, Other };

// Wall modes 1 and 4, and any other value, fall into Other and get the widest wording in every
// band.
Column ColumnOf(int wallMode) {
    if (wallMode == 6 || wallMode == 9) return Column::SixOrNine;
    if (wallMode == 16) return Column::Sixteen;
    return Column::Other;
}

}  // namespace

QString ConnectionModeName(uint8_t mode) {
    switch (mode) {
    case 0: return QStringLiteral("ダイレクト");
    case 1: return QStringLiteral("ビジネス");
    case 2: return QStringLiteral("LAN");
    default: return QString();
    }
}

QString ReportStatusLine(int screenWidth, int wallMode, const StatusLineValues& v) {
    // The UTF-8 bytes are kept in a named array so that n stays valid through every Format call
    // below.
    const QByteArray name = v.name.toUtf8();
    const char* n = name.constData();
    const Column col = ColumnOf(wallMode);
    auto full = [&] {
        return Format("%s  %dx%d  %0.0f FPS  %0.0f Kbps  接続数:%d", n, v.width, v.height, v.fps, v.kbps, v.online);
    };
    // Example: width 1280 with wall mode 16 fails this test, passes the 1366 test and is Sixteen,
    // so the line is the name and the FPS only.
    if (screenWidth <= 1024) {
        if (col == Column::SixOrNine) return Format("%s  %0.2f FPS", n, v.fps);
        if (col == Column::Sixteen) return Format("%s", n);
        return Format("%s  %dX%d %0.2f FPS  %0.3f kbpsS", n, v.width, v.height, v.fps, v.kbps);
    }
    if (screenWidth <= 1366) {
        if (col == Column::SixOrNine)
            return Format("%s  %dX%d  %0.2f FPS  %0.3f kbps", n, v.width, v.height, v.fps, v.kbps);
        if (col == Column::Sixteen) return Format("%s  %0.2f FPS", n, v.fps);
        return full();
    }
    // From 1367 to 1440 px only the 16-tile wall is shortened; every other case, and every width
    // above 1440, gets the full line.
    if (screenWidth <= 1440 && col == Column::Sixteen) return Format("%s  %dX%d  %0.2f FPS", n, v.width, v.height, v.fps);
    return full();
}

QString LayoutStatusLine(int screenWidth, int wallMode, const StatusLineValues& v) {
    const QByteArray name = v.name.toUtf8();
    const char* n = name.constData();
    const Column col = ColumnOf(wallMode);
    auto online = [&] {
        return Format("%s  %dX%d  \nOnline=%d  %0.2f FPS  %0.3f kbps", n, v.width, v.height, v.online, v.fps, v.kbps);
    };
    auto sizeAndFps = [&] { return Format("%s  %dX%d  \n%0.2f FPS", n, v.width, v.height, v.fps); };
    if (screenWidth <= 1024) {
        if (col == Column::SixOrNine) return sizeAndFps();
        if (col == Column::Sixteen) return Format("%s", n);
        return online();
    }
    if (screenWidth <= 1280) {
        if (col == Column::SixOrNine)
            return Format("%s  %dX%d  \n%0.2f FPS  %0.3f kbps", n, v.width, v.height, v.fps, v.kbps);
        if (col == Column::Sixteen) return sizeAndFps();
        return online();
    }
    // Example: width 1300 with wall mode 9 passes neither the 1024 nor the 1280 test, passes this
    // one and is not Sixteen, so it gets the Online line.
    if (screenWidth <= 1366) return col == Column::Sixteen ? sizeAndFps() : online();
    if (screenWidth <= 1440 && col == Column::Sixteen)
        return Format("%s  %dX%d  \nOnline=%d  %0.2f FPS", n, v.width, v.height, v.online, v.fps);
    return online();
}

}  // namespace liveview
