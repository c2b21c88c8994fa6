// The dialog tests need a GUI application (offscreen unless told otherwise),
// their own time zone and a wave-out file to read what was played.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const std::string pcm = "/tmp/event_play_waveout_" + std::to_string(getpid()) + ".pcm";
    setenv("QUILLON_EVENT_PLAY_PCM", pcm.c_str(), 1);
    setenv("QUILLON_AUDIO_BACKEND", ("file:" + pcm).c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::remove(pcm.c_str());
    return rc;
}
