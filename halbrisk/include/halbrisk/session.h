/* Halbrisk sessions: one session object per stream channel of one camera,
 * reached through one platform session.
 *
 * A caller creates a session object, gives it its connection information
 * (caller tag, camera UID, view account and password, optionally the id of a
 * platform session another object already opened), registers the callbacks,
 * connects, and disconnects in one of three ways. Everything that waits on
 * the network runs on the library's own threads; results arrive through the
 * callbacks as status pairs (kind, value), listed below.
 *
 * Every function takes the handle first (except the version functions and
 * apiGetLanObj). A NULL handle makes a function a no-op that returns -1 (or
 * NULL, or nothing). Strings are UTF-8 and NUL-terminated; a UID, account or
 * password keeps at most 23 bytes, cut at a whole character.
 *
 * The lifecycle functions of one session may be called from several threads
 * at once and from inside that session's own callbacks; no library lock is
 * held while a callback runs. A disconnect called on one of the session's
 * own threads does not wait for that thread. */
#ifndef HALBRISK_SESSION_H
#define HALBRISK_SESSION_H

#include <stdint.h>

#include "nimb_apis.h" /* struct __st_LanSearchInfo */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define HB_API __declspec(dllexport)
#else
#define HB_API __attribute__((visibility("default")))
#endif

/* A session object; the value is opaque to callers. Callbacks hand it back as
 * their void* handle argument. */
typedef struct HalbriskSession* HB_HANDLE;

/* Frame callback: data holds size bytes; frameInfo points to the 16-byte
 * frame information record (frame_info.h), frameInfoSize is 16. Both belong
 * to the library and are valid only during the call. */
typedef void (*HB_OnAVFrame)(char* data, int size, void* frameInfo, int frameInfoSize,
                             unsigned int tag, void* user);
/* Status callback: (kind, value) as listed below. */
typedef void (*HB_OnStatus)(int kind, int value, void* handle, unsigned int tag, void* user);
/* Command callback: every command message from the camera except the quality
 * report request; data holds size bytes (at most 1024), valid during the call. */
typedef void (*HB_OnRecvIOCtrl)(int ioType, char* data, int size, void* handle,
                                unsigned int tag, void* user);

/* Recording-write callback: what a recording's writer reports about its
 * files, on the writer's own thread, at once (never on the status callback).
 * recording: HB_REC_VIDEO, HB_REC_AUDIO, HB_REC_EVENT_VIDEO or
 * HB_REC_EVENT_AUDIO. event HB_REC_WRITE_FAILED: a write or a file creation
 * failed (error: its errno, ENOSPC for a full disk); reported once per outage.
 * The failed file was cut back to its last whole record and closed; frames
 * are dropped from then on. A regular recording keeps trying at every flush
 * (twice a second) and, once a write succeeds, goes on in the next segment
 * file from a key frame: event HB_REC_WRITE_RESUMED (error 0) follows. An
 * event recording, or a file that cannot be created for another reason
 * than space, records nothing more until it is started again (a start then
 * begins a new recording). The callback must not register callbacks of its
 * own session. */
typedef void (*HB_OnRecWrite)(int recording, int event, int error, void* handle, unsigned int tag,
                              void* user);
#define HB_REC_VIDEO 0
#define HB_REC_AUDIO 1
#define HB_REC_EVENT_VIDEO 2
#define HB_REC_EVENT_AUDIO 3
#define HB_REC_WRITE_FAILED 1
#define HB_REC_WRITE_RESUMED 2

/* Status kinds and the values of kind 0. */
#define HB_STATUS_KIND_STATE 0
#define HB_STATUS_KIND_ERROR 1
#define HB_STATE_CONNECTING 1 /* on the thread that called apiConnect */
#define HB_STATE_CONNECTED 2  /* channel started (also when a command thread failed to start) */
#define HB_STATE_CLOSED 3     /* a disconnect closed the platform session */
#define HB_STATE_STATISTICS 4 /* frame rate, byte rate and counters refreshed */
/* Values of kind 1: HB_ERR_THREAD_START when a worker thread cannot be
 * started, HB_ERR_EMPTY_UID when the UID is empty; every other value is a
 * code of the platform libraries (nimb_errors.h) passed through unchanged,
 * among them -48 (NIMB_ER_DEVICE_KEY_MISMATCH: whatever answered for the UID
 * is not the camera its key says) and -20009 (wrong account or password, or
 * a camera that does not know the password). */
#define HB_ERR_EMPTY_UID (-1)
#define HB_ERR_THREAD_START (-1000)

/* apiGetObjInfo item types. */
#define HB_INFO_ONLINE_NUMBER 1 /* uint8_t */
#define HB_INFO_SESSION_MODE 2  /* uint8_t: 0 direct, 1 relayed, 2 LAN; 255 never checked */
#define HB_INFO_FRAME_RATE 3    /* float, frames per second */
#define HB_INFO_BYTE_RATE 4     /* float, bytes per millisecond */
#define HB_INFO_SESSION_INFO 5  /* 64 bytes */
#define HB_INFO_TOTAL_FRAMES 6  /* int32_t */
#define HB_INFO_LOST_FRAMES 7   /* int32_t */
#define HB_INFO_SERV_TYPE 8     /* uint32_t */
#define HB_INFO_SESSION_ID 10   /* int32_t nSID: the platform session to share */

#define HB_SESSION_INFO_SIZE 64
#define HB_VERSION 0x20006u

/* Command message types that the library sends or consumes itself. The six
 * start and stop types are managed by the library: apiSendIOCtrl refuses them. */
#define IOTYPE_CAM_START 0x1FF
#define IOTYPE_CAM_STOP 0x2FF
#define IOTYPE_CAM_AUDIOSTART 0x300
#define IOTYPE_CAM_AUDIOSTOP 0x301
#define IOTYPE_CAM_SPEAKERSTART 0x350
#define IOTYPE_CAM_SPEAKERSTOP 0x351
#define IOTYPE_CAM_GETAUDIOOUTFORMAT_REQ 0x32A
#define IOTYPE_CAM_GETAUDIOOUTFORMAT_RESP 0x32B
#define IOTYPE_CAM_QUALITY_REPORT_REQ 0x390
#define IOTYPE_CAM_QUALITY_REPORT_RESP 0x391
#define IOTYPE_CAM_QUALITY_REPORT 0x392
#define IOTYPE_CAM_FIRST_IFRAME 0x1002

#define HB_IOCTRL_MAX_DATA 1024

/* The caller's record for an asynchronous disconnect. timeout is one budget
 * in milliseconds for every thread join; callback(0, user) follows the
 * sequence. The caller keeps the record valid until the callback has run. */
typedef struct tagDisconnParam {
    int32_t timeout;
    void (*callback)(int result, long user);
    long user;
} tagDisconnParam;

/* Versions: out[0] the session library's, out[1] the channel library's; count
 * says how many are written (at most 2). Needs no session. */
HB_API void apiGetNIMBVer(uint32_t* out, uint32_t count);
/* Always HB_VERSION. */
HB_API uint32_t apiGetVersion(void);

/* Builds a session object and takes a platform reference (the first one
 * initialises the platform libraries). NULL when the platform cannot be
 * initialised. With three non-NULL strings they are stored with the tag as
 * apiSetConnInfo does (nSID -1); otherwise nothing is stored. */
HB_API HB_HANDLE apiCreateObj(uint32_t tag, const char* uid, const char* account, const char* password);
/* Disconnects (stopping a pending connect), drops the platform reference and
 * destroys the object. *pHandle is left as it was; forget it. */
HB_API void apiReleaseObj(HB_HANDLE* pHandle);
/* Nothing when any string is NULL. nSID >= 0 names an open platform session
 * that the next apiConnect uses instead of connecting by UID; -1 = none.
 * Everything given is for the next connect: a connected object keeps the
 * session it runs on until a disconnect closes (or apiDisconnect2 keeps) it. */
HB_API void apiSetConnInfo(HB_HANDLE h, uint32_t tag, const char* uid, const char* account,
                           const char* password, int32_t nSID);
/* Starts connecting stream channel `channel`: (0,1) now, then (0,2) or (1,code)
 * from the connect thread. Does nothing more while an earlier connect has
 * not been followed by a disconnect. 0, or -1 for a NULL handle. */
HB_API int32_t apiConnect(HB_HANDLE h, uint8_t channel);
/* Stops every thread, the channel and the platform session ((0,3) when one
 * was closed); returns when done. stopConnecting aborts a pending connect. */
HB_API int32_t apiDisconnect(HB_HANDLE h, uint8_t stopConnecting);
/* As apiDisconnect without stopping a pending connect, and keeping the
 * platform session open for the next apiConnect (or for the objects that
 * share it). */
HB_API int32_t apiDisconnect2(HB_HANDLE h);
/* As apiDisconnect on a library thread, with one time budget (p->timeout ms)
 * for all thread joins; threads still running when it is spent are left to
 * end by themselves and stay silent. p->callback(0, p->user) follows. */
HB_API int32_t apiBeginDisconnect(HB_HANDLE h, uint8_t stopConnecting, tagDisconnParam* p);

/* Register (or with a NULL function, remove) a callback and its user pointer. */
HB_API void apiRegCB_OnAVFrame(HB_HANDLE h, HB_OnAVFrame fn, void* user);
HB_API void apiRegCB_OnStatus(HB_HANDLE h, HB_OnStatus fn, void* user);
HB_API void apiRegCB_OnRecvIOCtrl(HB_HANDLE h, HB_OnRecvIOCtrl fn, void* user);
/* Recording writes (HB_OnRecWrite), as the three above. */
HB_API void apiRegCB_OnRecWrite(HB_HANDLE h, HB_OnRecWrite fn, void* user);

/* Media (video, audio, talk-back). */
HB_API int32_t apiStartVideo(HB_HANDLE h);
HB_API void apiStopVideo(HB_HANDLE h);
HB_API int32_t apiStartAudio(HB_HANDLE h);
HB_API void apiStopAudio(HB_HANDLE h);
HB_API int32_t apiStartSpeak(HB_HANDLE h, int32_t codec);
HB_API void apiStopSpeak(HB_HANDLE h);

/* Sends one command message at once on the session's channel, at least 10 ms
 * after the previous send of this session. -1 for the six managed types and
 * for more than HB_IOCTRL_MAX_DATA bytes; otherwise the channel library's
 * result (0 = sent). */
HB_API int32_t apiSendIOCtrl(HB_HANDLE h, int32_t ioType, const uint8_t* data, uint32_t size);

/* The session's UID field (valid while the session lives); NULL for NULL h. */
HB_API const char* apiGetUID(HB_HANDLE h);
/* Copies one item (HB_INFO_*) to out; other types write nothing. */
HB_API void apiGetObjInfo(HB_HANDLE h, uint32_t type, void* out);
/* Searches the LAN for at most timeoutMs and fills at most maxCount records;
 * the number found, or -1 when the platform cannot be initialised. */
HB_API int32_t apiGetLanObj(struct __st_LanSearchInfo* results, int32_t maxCount, int32_t timeoutMs);

/* Recording (regular and event, video and audio). */
HB_API void apiStartRecording(HB_HANDLE h, const char* path);
HB_API void apiStopRecording(HB_HANDLE h);
HB_API void apiStartEventRecording(HB_HANDLE h, const char* path);
HB_API void apiStopEventRecording(HB_HANDLE h);
HB_API void apiStartAudioRecording(HB_HANDLE h, const char* path);
HB_API void apiStopAudioRecording(HB_HANDLE h);
HB_API void apiStartAudioEventRecording(HB_HANDLE h, const char* path);
HB_API void apiStopAudioEventRecording(HB_HANDLE h);
HB_API void apiSetRecFileMaxTime(HB_HANDLE h, int32_t minutes);
HB_API int32_t apiGetRecFileMaxTime(HB_HANDLE h);

/* Playback of recordings. */
HB_API void apiStartPlayback(HB_HANDLE h, const char* path, int32_t startMs);
HB_API void apiStopPlayback(HB_HANDLE h);
HB_API void apiStartAudioPlayback(HB_HANDLE h, const char* path, int32_t startMs);
HB_API void apiStopAudioPlayback(HB_HANDLE h);
HB_API uint32_t apiGetRecFileLength(HB_HANDLE h, const char* path);

#ifdef __cplusplus
}
#endif

#endif
