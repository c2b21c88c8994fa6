// Firmware versions compare as numbers, and the camera's version decides how
// it takes an update.
#include "core/firmware_version.h"

#include <gtest/gtest.h>

// Versions compare as numbers, so v1.9 is older than v1.10. A camera below 1.30 must upload the
// file, and one at 1.30 or above is sent a command. Only an exact lower-case "v<major>.<minor>"
// newer than the camera offers anything; padding, a suffix, a capital V or a minor above 255 gives
// None.
TEST(FirmwareVersion, OffersByNumberAndPicksTheInstallPath) {
    struct Case {
        unsigned major, minor;
        const char* server;
        FirmwareOffer offer;
    } cases[] = {
        {1, 29, "v1.31", FirmwareOffer::UploadFile}, {1, 5, "v1.30", FirmwareOffer::UploadFile},
        {1, 4, "v1.9", FirmwareOffer::UploadFile},   {1, 30, "v1.31", FirmwareOffer::SendCommand},
        {2, 0, "v2.1", FirmwareOffer::SendCommand},  {1, 10, "v1.9", FirmwareOffer::None},
        {1, 30, "", FirmwareOffer::None},            {1, 30, "v1.31a", FirmwareOffer::None},
        {1, 30, "v1.30", FirmwareOffer::None},       {1, 30, "V1.31", FirmwareOffer::None},
        {1, 30, "v1.256", FirmwareOffer::None},      {1, 30, " v1.31", FirmwareOffer::None},
        {200, 3, "v255.0", FirmwareOffer::SendCommand},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareFirmware({c.major, c.minor}, QString::fromLatin1(c.server)), c.offer)
            << "v" << c.major << "." << c.minor << " -> " << c.server;
    }
}

TEST(FirmwareVersion, TheCameraFieldReadsUnsignedBytes) {
    // The top byte 0xC8 reads as 200, not as a negative signed value, and the next byte down is
    // the minor.
    const FirmwareVersion v = CameraFirmwareVersion(0xC8030201u);
    EXPECT_EQ(v.major, 200u) << "byte 3, unsigned";
    EXPECT_EQ(v.minor, 3u);
    EXPECT_EQ(FirmwareVersionText(v), "v200.3");
}
