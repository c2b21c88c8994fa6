// Whether an update server's firmware version is newer than a camera's, and
// how the camera would take it. Versions compare as numbers: the camera's
// version field gives major (byte 3) and minor (byte 2) as unsigned bytes;
// the server names "v<major>.<minor>" with decimal numbers. Cameras below
// v1.30 take a downloaded file through their web server, the others fetch
// it themselves when told by command.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

enum class FirmwareOffer { None, UploadFile, SendCommand };

struct FirmwareVersion {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator<(const FirmwareVersion& o) const { return major != o.major ? major < o.major : minor < o.minor; }
};

// The version of the camera's 32-bit version field.
FirmwareVersion CameraFirmwareVersion(uint32_t field);
// "v<major>.<minor>" exactly (digits only, each at most 255); nothing for
// any other text, so a malformed description offers nothing.
std::optional<FirmwareVersion> ParseServerVersion(const QString& text);
// The camera's version as the program shows it, "v1.29".
QString FirmwareVersionText(const FirmwareVersion& v);

// What to do with a camera at `camera` when the server offers `server`.
FirmwareOffer CompareFirmware(const FirmwareVersion& camera, const QString& server);
