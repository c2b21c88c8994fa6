/* NIMBAPIs: the camera platform's session library (client side).
 *
 * Peer-to-peer sessions to a device named by its UID: found on the LAN or
 * through the master servers, direct when possible, relayed otherwise.
 * Session ids are int32; a negative result is an error code (nimb_errors.h).
 * Every function may be called from many threads of many sessions at once.
 * The device side of the library is in nimb_device.h. */
#ifndef NIMB_APIS_H
#define NIMB_APIS_H

#include <stdint.h>

#include "nimb_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One LAN search result, 42 bytes, as it is laid out in memory. */
struct __st_LanSearchInfo {
    char UID[21];      /* NUL-terminated */
    char IP[16];       /* dotted IPv4 text, NUL-terminated */
    char pad;
    uint16_t port;     /* UDP port of the device */
    char reserved[2];
};

/* Upper bound on sessions open at once; called before NIMB_Initialize. */
int32_t NIMB_Set_Max_Session_Number(uint32_t count);
/* udpPort 0 = any local port; each endpoint is "host:port" (two IPv4
 * addresses, then two host names; NULL or "" = not used).
 * 0 = initialised, NIMB_ER_ALREADY_INITIALIZED (-3) = was already (usable). */
int32_t NIMB_Initialize(uint16_t udpPort, const char* master1, const char* master2,
                        const char* master3, const char* master4);
int32_t NIMB_DeInitialize(void);
int32_t NIMB_Get_Version(uint32_t* version);
/* Where NIMB_Lan_Search and the LAN step of a connect broadcast to.
 * Set from the deployment configuration before NIMB_Initialize. */
int32_t NIMB_Set_Lan_Search_Address(const char* address, uint16_t port);

/* A fresh id for a connect by UID (>= 0). */
int32_t NIMB_Get_SessionID(void);
/* Blocks until the session is open (result >= 0: the session id) or the
 * attempt failed (negative code). */
int32_t NIMB_Connect_ByUID_Parallel(const char* uid, int32_t sessionId);
/* Makes a pending connect on that id return NIMB_ER_CONNECT_STOPPED; for an
 * id from NIMB_Get_SessionID whose connect has not begun yet, that connect
 * returns it at once when it does. Harmless at any time, also for an id that
 * already connected or never existed. */
int32_t NIMB_Connect_Stop_BySID(int32_t sessionId);
/* For the connect on sessionId (an id from NIMB_Get_SessionID whose connect
 * has not begun) after a channel start on refusedSessionId failed with a
 * wrong password while that session's device key was taken on first use
 * (byte 2 of its session information): the connect passes over the LAN
 * answers that name that key, or a key its own connect passed over. Called
 * before refusedSessionId is closed. 0 = noted; NIMB_ER_INVALID_SID when
 * either session is not such a one; NIMB_ER_INVALID_ARG when the keys
 * passed over would be more than one LAN search keeps answers for (16). */
int32_t NIMB_Connect_Skip_Keys_Of(int32_t sessionId, int32_t refusedSessionId);
/* 0 = alive; fills 64 bytes of session information whose first byte is the
 * mode: 0 direct (found through the master), 1 relayed, 2 LAN; byte 1 is 1
 * on the device side; byte 2 is 1 while the device's key is a LAN answer's
 * taken on first use that no channel start has proved the password on
 * (then it is not yet remembered for the UID). */
int32_t NIMB_Session_Check(int32_t sessionId, uint8_t info[64]);
int32_t NIMB_Session_Close(int32_t sessionId);
/* A platform channel of the session not in use (for a server channel). */
int32_t NIMB_Session_Get_Free_Channel(int32_t sessionId);
/* Broadcasts a search, collects answers for at most timeoutMs and fills at
 * most maxCount records, one per answering device (UID, IP and port): a
 * repeated answer is dropped, two devices that claim one UID give two
 * records. Returns the number filled. */
int32_t NIMB_Lan_Search(struct __st_LanSearchInfo* results, int32_t maxCount, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
