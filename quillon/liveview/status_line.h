// The wording of a tile's statistics line. Two tables choose it by the
// screen width W and the wall mode M (1, 4, 6, 9 or 16 tiles): one for a
// statistics report, one for re-rendering the kept statistics after a layout
// change. Their thresholds differ (the second has a step at 1,280 px), and
// the second's lines hold a line feed that the single-line painter shows as
// a space.
#pragma once

#include <QString>

#include <cstdint>

namespace liveview {

struct StatusLineValues {
    QString name;    // the connection mode's name
    int width = 0;   // picture size
    int height = 0;
    double fps = 0;
    double kbps = 0;  // kilobits per second
    int online = 0;   // viewers
};

// "ダイレクト", "ビジネス", "LAN" for the session modes 0, 1, 2; empty for any
// other value (255 before the first report).
QString ConnectionModeName(uint8_t mode);

// The line of a statistics report.
QString ReportStatusLine(int screenWidth, int wallMode, const StatusLineValues& v);
// The line after a layout change.
QString LayoutStatusLine(int screenWidth, int wallMode, const StatusLineValues& v);

}  // namespace liveview
