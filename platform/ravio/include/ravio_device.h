/* Ravio, device side: what a camera does with the channel library.
 *
 * On a session accepted with NIMB_Device_Listen (nimb_device.h) the device
 * accepts the client's channel starts, checking the view account and
 * password, and then serves the channel: video frames (numbered from 1 per
 * channel) and audio frames with their 16-byte frame information, command
 * messages both ways. The device also joins a client's talk-back server
 * channel (ravServStart on the client) and receives its audio there.
 *
 * Channel indexes of both sides share one table: ravSendIOCtrl,
 * ravRecvIOCtrl, ravSendAudioData, ravRecvAudioData and ravCheckAudioBuf
 * work on device channels too. The device calls ravInitialize first. */
#ifndef RAVIO_DEVICE_H
#define RAVIO_DEVICE_H

#include <stdint.h>

#include "ravio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the view account and password that channel starts are checked
 * against: the password is stretched (Argon2id) here and only the salt and
 * the stretched value are kept. 0 = set. */
int32_t ravDevSetCredentials(const char* account, const char* password);
/* Waits at most timeoutMs for the client to start a channel on sessionId and
 * checks its credentials (a PAKE, or a MAC on a session that passed one)
 * against the stored ones; account/password, when not NULL, replace those
 * first if they changed. A channel index (>= 0)
 * with the platform channel in *channel; RAV_ER_TIMEOUT when no start came;
 * RAV_ER_WRONG_VIEWACCorPWD when one came with wrong credentials (the
 * client was refused); RAV_ER_START_DELAYED when it was refused untested
 * for its address's guessing delay (before the salt, or after the
 * client's share when the delay grew meanwhile); RAV_ER_START_STEP_TIMEOUT
 * when the client's next step or the turn to answer it did not come in
 * time; the session's code when it ended. The client is told the same code. servType and
 * resend are reported to the client. */
int32_t ravDevAcceptChannel(int32_t sessionId, const char* account, const char* password, uint32_t servType,
                            int32_t resend, uint32_t timeoutMs, uint8_t* channel);
/* Sends one video frame (at most 1 MiB) with its frame information; its
 * number is the channel's next video frame number. 0 = sent. */
int32_t ravDevSendFrameData(int32_t avIndex, const char* data, int32_t size, const void* frameInfo,
                            int32_t frameInfoSize);
/* Joins the talk-back server channel that the client serves on platform
 * channel `channel`; waits at most timeoutMs for the client to take it.
 * The index receives the client's audio (ravRecvAudioData). */
int32_t ravDevJoinServChannel(int32_t sessionId, uint8_t channel, uint32_t timeoutMs);
/* Ends a device channel (the client's receive sees it closed by the remote side). */
int32_t ravDevStopChannel(int32_t avIndex);
/* The session and platform channel of a channel index. 0 = filled. */
int32_t ravGetChannelInfo(int32_t avIndex, int32_t* sessionId, uint8_t* channel);

/* Test option: drop this many of every 1000 outgoing media fragments of
 * this process (deterministic for a seed), so that receivers see lost and
 * incomplete frames. Also read from RAV_TEST_DROP_PERMILLE at ravInitialize. */
void ravTestSetFragmentDrop(uint32_t permille, uint32_t seed);

/* Test counters, process-wide from the start: frames and command messages a
 * full receive queue lost, fragments the reassembly threw away (of an older
 * frame, or disagreeing with their frame), frames that arrived incomplete
 * (what the network lost), and frames ended because no fragment came for
 * their time limit (a stall of the sender or of this process). */
struct RAV_TestDropCounters {
    uint64_t queueOverflows;
    uint64_t reassemblyDrops;
    uint64_t incompleteFrames;
    uint64_t expiredFrames;
};
void ravTestGetDropCounters(struct RAV_TestDropCounters* out);

#ifdef __cplusplus
}
#endif

#endif
