/* What the session library shows tests only. Counters: what it dropped or
 * could not set up by itself, as opposed to what the network lost;
 * process-wide, counting from the start of the process. */
#ifndef NIMB_TEST_H
#define NIMB_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct NIMB_TestCounters {
    /* Times a peer's data waiting in ENet was found at ENet's cap, past
     * which ENet refuses what the peer sends (0: nothing was refused). */
    uint64_t waitingDataFull;
    /* Hosts whose socket receive buffer came out smaller than asked for
     * (the system's ceiling, without the right to pass it). */
    uint64_t socketBufferShort;
    /* Media frames dropped unsent because what waited for their peer was
     * at its bound (0: every frame was handed on). */
    uint64_t sendFramesDropped;
};

void NIMB_Test_Get_Counters(struct NIMB_TestCounters* out);

/* Client sessions that a connect opened and NIMB_Session_Close has not yet
 * closed (a session the peer ended counts until it is closed here): a
 * session nobody closes is never given back. */
uint32_t NIMB_Test_Open_Client_Sessions(void);

/* The cipher an open session seals with: 0 XChaCha20-Poly1305, 1 AES-256-GCM;
 * negative when there is no such open session. */
int32_t NIMB_Test_Session_Cipher(int32_t sessionId);

#ifdef __cplusplus
}
#endif

#endif
