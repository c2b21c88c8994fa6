/* NIMBAPIs, device side: what a camera does with the session library.
 *
 * A device logs in to a master server with its UID and keeps that
 * registration alive (it logs in again by itself when the master was lost),
 * answers LAN search on a UDP port, and accepts sessions from clients:
 * direct, through the master's relay, or from the LAN. One device per
 * process. Accepted sessions are ordinary session ids: NIMB_Session_Check
 * and NIMB_Session_Close work on them, and Ravio serves channels on them
 * (ravio_device.h). */
#ifndef NIMB_DEVICE_H
#define NIMB_DEVICE_H

#include <stdint.h>

#include "nimb_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NIMB_Device_Login flags */
#define NIMB_DEVICE_RELAY_ONLY 0x1u /* refuse direct sessions: reachable only through the relay */

/* Where the device keeps its identity key (Ed25519): read from path, or
 * made and written there (0600) when the file does not exist. Called before
 * NIMB_Device_Login; without it the device makes a key for this run only.
 * The master binds the UID to the first key that logs in with it. */
int32_t NIMB_Device_Set_Key_File(const char* path);
/* The running device's identity public key. 0 = filled. */
int32_t NIMB_Device_Get_Identity(uint8_t publicKey[32]);

/* Starts the device: binds its UDP session port (0 = any free port) and logs
 * in to master ("host:port") with uid (1..20 of A-Z a-z 0-9 - _). maxSessions
 * bounds the sessions open at once (later ones are refused with
 * NIMB_ER_DEVICE_MAX_SESSION). Returns 0 at once; the login completes in the
 * background (NIMB_Device_Wait_Registered). NIMB_ER_ALREADY_INITIALIZED when
 * a device already runs in this process. */
int32_t NIMB_Device_Login(const char* uid, const char* master, uint16_t udpPort, uint32_t flags,
                          int32_t maxSessions);
/* Waits at most timeoutMs for the master to confirm the login: 0 when
 * registered, NIMB_ER_TIMEOUT otherwise. */
int32_t NIMB_Device_Wait_Registered(int32_t timeoutMs);
/* The bound UDP port of the session host (0 when not started). */
int32_t NIMB_Device_Get_Port(void);
/* Answers LAN search on this UDP port (bound on every local address, shared
 * with other devices on the same host). 0 = listening. */
int32_t NIMB_Device_Lan_Listen(uint16_t port);
/* Whether new sessions are accepted (1, the default) or refused with
 * NIMB_ER_DEVICE_NOT_LISTENING (0). */
int32_t NIMB_Device_Set_Accepting(int32_t accepting);
/* The next session a client opened: its id (>= 0), or NIMB_ER_TIMEOUT when
 * none came within timeoutMs. */
int32_t NIMB_Device_Listen(int32_t timeoutMs);
/* Closes every session (the clients see them closed by the remote side),
 * logs out and stops the device. */
int32_t NIMB_Device_Logout(void);

/* Time-outs of both sides, in milliseconds (0 keeps a value). They are also
 * read from the environment when a host starts: NIMB_KEEPALIVE_MS,
 * NIMB_SESSION_TIMEOUT_MS, NIMB_CONNECT_TIMEOUT_MS, NIMB_MASTER_TIMEOUT_MS,
 * NIMB_DIRECT_TIMEOUT_MS, NIMB_LAN_WAIT_MS, NIMB_LAN_GRACE_MS. */
struct NIMB_Timing {
    uint32_t keepaliveMs;      /* a silent session sends a keep-alive this often (1000) */
    uint32_t sessionTimeoutMs; /* remote silent this long: session timed out (10000) */
    uint32_t connectTimeoutMs; /* whole connect by UID (15000) */
    uint32_t masterTimeoutMs;  /* reaching one master server (2000) */
    uint32_t directTimeoutMs;  /* a direct attempt before the relay is tried (1500) */
    uint32_t lanWaitMs;        /* how long a connect listens for a LAN answer (300) */
    uint32_t lanGraceMs;       /* a master's answer waits this long for a LAN answer, which wins (5) */
};
void NIMB_Set_Timing(const struct NIMB_Timing* timing);
void NIMB_Get_Timing(struct NIMB_Timing* timing);

#ifdef __cplusplus
}
#endif

#endif
