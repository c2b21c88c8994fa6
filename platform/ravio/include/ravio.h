/* Ravio: the camera platform's audio/video channel library (client side).
 *
 * A client channel is started on an open session (nimb_apis.h) with the
 * view account and password; it carries numbered video frames and audio
 * frames (unreliable: loss is reported) with a 16-byte frame information
 * record each, and command messages (reliable, in order). A client can also
 * serve a channel of its own for talk-back. Channel indexes are int32;
 * negative results are error codes (nimb_errors.h). Safe to call from many
 * threads of many sessions at once. The device side is in ravio_device.h. */
#ifndef RAVIO_H
#define RAVIO_H

#include <stdint.h>

#include "nimb_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t ravInitialize(int32_t maxChannels);
int32_t ravDeInitialize(void);
uint32_t ravGetVersion(void);

/* Blocks until the channel is started (result: channel index >= 0) or
 * refused: RAV_ER_WRONG_VIEWACCorPWD only when the password was tested and
 * found wrong (or the device has no such account, or whoever answered
 * could not prove it knows the password); RAV_ER_START_DELAYED when the
 * device would not test it for the guessing delay it owes this address;
 * RAV_ER_START_STEP_TIMEOUT when a step ran out of time on the device;
 * RAV_ER_TIMEOUT after timeoutSec; the session's code when it ended.
 * Writes the device's service-type bits to *servType and its resend
 * capability to *resend. */
int32_t ravClientStart2(int32_t sessionId, const char* account, const char* password,
                        int32_t timeoutSec, uint32_t* servType, uint8_t channel, int32_t* resend);
/* Ends the client channel; the index is invalid afterwards. */
int32_t ravClientStop(int32_t avIndex);
int32_t ravClientCleanVideoBuf(int32_t avIndex);
int32_t ravClientCleanAudioBuf(int32_t avIndex);

/* One video frame. Returns its size, or at once RAV_ER_DATA_NOREADY when no
 * frame is ready. RAV_ER_LOSED_THIS_FRAME: frame numbers were skipped (the
 * frame that revealed it is kept for the next call); RAV_ER_INCOMPLETE_FRAME:
 * the frame arrived incomplete or did not fit bufSize (*actualSize bytes
 * arrived of *expectedSize). Frame numbers count from 1 per channel. */
int32_t ravRecvFrameData2(int32_t avIndex, char* buf, int32_t bufSize, int32_t* actualSize,
                          int32_t* expectedSize, char* frameInfo, int32_t frameInfoSize,
                          int32_t* frameInfoLen, uint32_t* frameNo);
/* Waits at most timeoutMs until ravRecvFrameData2 has something to say
 * (a frame, a loss) or the channel ended, without taking it: 0 = ready,
 * RAV_ER_TIMEOUT = the wait passed, otherwise the channel's end code. For
 * a receive loop that would rather wait than poll. */
int32_t ravWaitFrameData(int32_t avIndex, uint32_t timeoutMs);
/* Number of audio frames buffered; negative = channel gone. */
int32_t ravCheckAudioBuf(int32_t avIndex);
/* One audio frame; RAV_ER_DATA_NOREADY at once when none is ready. */
int32_t ravRecvAudioData(int32_t avIndex, char* buf, int32_t bufSize, char* frameInfo,
                         int32_t frameInfoSize, uint32_t* frameNo);

/* One command message; waits at most timeoutMs. Payload size, or
 * RAV_ER_TIMEOUT when the wait passed with no message (at once, without a
 * wait, once ravClientStopRecvIOCtrl was called on the channel), otherwise
 * the channel's end code: a stop ends the wait at once. */
int32_t ravRecvIOCtrl(int32_t avIndex, uint32_t* ioType, char* buf, int32_t bufSize,
                      uint32_t timeoutMs);
/* Ends the command receiver's wait on a channel that is about to stop: a
 * ravRecvIOCtrl waiting now returns at once, and so does every later one,
 * without taking a message. The channel itself stays started until its
 * stop, so its owner can end its receive threads first. */
int32_t ravClientStopRecvIOCtrl(int32_t avIndex);
/* Sends one command message (at most 1024 bytes of data); 0 = sent. */
int32_t ravSendIOCtrl(int32_t avIndex, uint32_t ioType, const char* data, int32_t size);

/* Serves a channel on the session: blocks until the device has joined it
 * (result: channel index) or timeoutSec passed (RAV_ER_TIMEOUT). account and
 * password may be NULL (the session is already authenticated). */
int32_t ravServStart(int32_t sessionId, const char* account, const char* password,
                     int32_t timeoutSec, uint32_t servType, uint8_t channel);
/* Sends one encoded audio block with its frame information. */
int32_t ravSendAudioData(int32_t avIndex, const char* data, int32_t size, const void* frameInfo,
                         int32_t frameInfoSize);
int32_t ravServStop(int32_t avIndex);

#ifdef __cplusplus
}
#endif

#endif
