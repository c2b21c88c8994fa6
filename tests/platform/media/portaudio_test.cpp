// The PortAudio library is initialised once for the whole process however
// many threads open and close streams at once: while one user holds it, it
// stays initialised, and once the last one lets go it is terminated.
#include <gtest/gtest.h>

#include <portaudio.h>

#include <atomic>
#include <thread>
#include <vector>

#include "portaudio_stream.h"

using platform::media::detail::PortAudioStream;

namespace {
bool libraryInitialised() { return Pa_GetHostApiCount() != paNotInitialized; }
}  // namespace

TEST(PortAudioLibrary, UsersOnManyThreadsShareOneInitialisation) {
    ASSERT_FALSE(libraryInitialised());
    {
        auto holder = std::make_unique<PortAudioStream>();
        ASSERT_TRUE(holder->initialise()) << "the sound system does not start";
        EXPECT_TRUE(holder->initialise());  // a second call holds nothing more

        std::atomic<int> failedStarts{0}, lostWhileHeld{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    PortAudioStream user;
                    if (!user.initialise()) ++failedStarts;
                    if (!libraryInitialised()) ++lostWhileHeld;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(failedStarts.load(), 0);
        EXPECT_EQ(lostWhileHeld.load(), 0);
        EXPECT_TRUE(libraryInitialised());
    }
    EXPECT_FALSE(libraryInitialised());
}
