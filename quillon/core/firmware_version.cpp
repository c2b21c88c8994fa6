/*
 * Turns a camera's version field and a server's version text into major/minor pairs that compare
 * as numbers (v1.9 < v1.10). It then picks how a newer server version would reach the camera.
 */
#include "core/firmware_version.h"

#include <QRegularExpression>

namespace {

constexpr FirmwareVersion kCommandPathFrom{1, 30};

}  // namespace

// Example: field 0x011D0000 gives major 1 and minor 0x1D = 29, shown as "v1.29".
FirmwareVersion CameraFirmwareVersion(uint32_t field) { return {(field >> 24) & 0xFF, (field >> 16) & 0xFF}; }

std::optional<FirmwareVersion> ParseServerVersion(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^v([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const unsigned major = m.captured(1).toUInt(), minor = m.captured(2).toUInt();
    // The regex allows up to three digits, so toUInt cannot overflow; "v256.0" is refused here.
    if (major > 255 || minor > 255) return std::nullopt;
    return FirmwareVersion{major, minor};
}

QString FirmwareVersionText(const FirmwareVersion& v) { return QString::asprintf("v%u.%u", v.major, v.minor); }

FirmwareOffer CompareFirmware(const FirmwareVersion& camera, const QString& server) {
    const std::optional<FirmwareVersion> offered = ParseServerVersion(server);
    // Camera v1.29 with server "v1.31" gives UploadFile, and camera v1.30 gives SendCommand. An
    // equal, older or unparsable server version gives None.
    if (!offered || !(camera < *offered)) return FirmwareOffer::None;
    return camera < kCommandPathFrom ? FirmwareOffer::UploadFile : FirmwareOffer::SendCommand;
}
