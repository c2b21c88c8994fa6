/* The session library's service to the channel library (Ravio) only.
 *
 * Ravio sends its messages as sealed session traffic and receives every
 * message of a session that is not the session layer's own. Handlers run on
 * the session library's network threads: they must be quick and must not
 * wait for the network. */
#ifndef NIMB_TRANSPORT_H
#define NIMB_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A message of a session (first byte: its type, >= 0x20). */
typedef void (*NIMB_MessageHandler)(int32_t sessionId, const uint8_t* data, size_t len);
/* The session ended: code NIMB_ER_SESSION_CLOSE_BY_REMOTE,
 * NIMB_ER_REMOTE_TIMEOUT_DISCONNECT, or NIMB_ER_INVALID_SID when it was
 * closed here (NIMB_Session_Close, de-initialisation, logout). */
typedef void (*NIMB_ClosedHandler)(int32_t sessionId, int32_t code);

void NIMB_Transport_Set_Handlers(NIMB_MessageHandler onMessage, NIMB_ClosedHandler onClosed);
/* Called on a network thread once it has handed on the messages of one
 * pass (what one read of its socket brought), after the last of them, so
 * that the channel library can wake a reader once for a batch of messages
 * rather than once for each. Every message handler call is followed by one
 * before that thread sleeps. NULL: none. */
typedef void (*NIMB_PassEndHandler)(void);
void NIMB_Transport_Set_Pass_End_Handler(NIMB_PassEndHandler onPassEnd);
/* Sends one message (at most NIMB_TRANSPORT_MAX_MESSAGE bytes); reliable
 * messages arrive once and in order, unreliable ones at most once. 0 = sent;
 * otherwise the session's code (closed, timed out, invalid). */
#define NIMB_TRANSPORT_MAX_MESSAGE 1300
int32_t NIMB_Transport_Send(int32_t sessionId, int reliable, const uint8_t* data, size_t len);
/* One message in two pieces, sent as one: head then body (either may be
 * empty; together at most NIMB_TRANSPORT_MAX_MESSAGE bytes, the first byte
 * a channel-library type). */
struct NIMB_TransportPart {
    const uint8_t* head;
    size_t headLen;
    const uint8_t* body;
    size_t bodyLen;
};
/* Sends count messages of one reliability in order, as NIMB_Transport_Send
 * would one by one, but sealed on the caller's thread and handed to the
 * network in groups, so that sealing and sending overlap. 0 = all sent;
 * otherwise the code of the first that failed (none after it is sent). */
int32_t NIMB_Transport_Send_Batch(int32_t sessionId, int reliable, const struct NIMB_TransportPart* messages,
                                  size_t count);
/* Marks a platform channel (0..31) of the session as used or free, for
 * NIMB_Session_Get_Free_Channel. */
int32_t NIMB_Transport_Set_Channel_Used(int32_t sessionId, uint8_t channel, int used);
/* 1 when the session is the device side, 0 client side, negative = no such session. */
int32_t NIMB_Transport_Is_Device(int32_t sessionId);
/* 32 bytes that only the two ends of this session know (a hash of the key
 * exchange), for binding credentials to the session. 0 = filled. */
int32_t NIMB_Transport_Binding(int32_t sessionId, uint8_t out[32]);

/* The session's binding (as above) and the device's identity key (the
 * key the client checked at the handshake; on the device its own). */
int32_t NIMB_Transport_Session_Keys(int32_t sessionId, uint8_t binding[32], uint8_t deviceKey[32]);
/* Re-keying after the channel library's password proof: install derives
 * both directions' new keys from secret (received packets may use them
 * from now on); switch announces from which sequence numbers this side
 * seals with them, and marks the session authenticated. Only the first
 * install of a session counts. 0 = done. */
int32_t NIMB_Transport_Install_Keys(int32_t sessionId, const uint8_t secret[32]);
int32_t NIMB_Transport_Switch_Keys(int32_t sessionId);
/* Device: a session has one deadline to authenticate, counted from its
 * hello and extended by nothing: the fixed time (NIMB_AUTH_TIMEOUT_MS, 8 s)
 * plus what grace returns for the session's client address (network
 * order), asked once at the hello: the guessing delay the channel library
 * owes that address, so that its delayed answer still fits. */
typedef uint32_t (*NIMB_AuthGraceFn)(uint32_t clientIp);
void NIMB_Transport_Set_Auth_Grace(NIMB_AuthGraceFn grace);
/* Device: milliseconds left until a session that has not authenticated is
 * closed (0 when none are); INT32_MAX once it authenticated. */
int32_t NIMB_Transport_Auth_Time_Left(int32_t sessionId);
/* Device: a wrong password was answered on the session. The master gives
 * a relay whose session has not authenticated time for one more try, once. */
int32_t NIMB_Transport_Wrong_Password(int32_t sessionId);
/* Client: a channel start on the session proved the password (the device's
 * key confirmation checked out). A device key that a LAN answer named on
 * first use is remembered for the UID from now on, never before. 0 = done. */
int32_t NIMB_Transport_Password_Proven(int32_t sessionId);
/* 1 once the session switched to authenticated keys, 0 before. */
int32_t NIMB_Transport_Is_Authenticated(int32_t sessionId);
/* Where the client of a session is (device side; the master tells it for
 * relayed sessions), or the device (client side). ip in network order. */
int32_t NIMB_Transport_Client_Address(int32_t sessionId, uint32_t* ip, uint16_t* port);

#ifdef __cplusplus
}
#endif

#endif
