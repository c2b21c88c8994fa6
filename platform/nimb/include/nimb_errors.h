/* Error codes of the session and channel libraries. */
#ifndef NIMB_ERRORS_H
#define NIMB_ERRORS_H

#define NIMB_ER_NOERROR 0
#define NIMB_ER_NOT_INITIALIZED (-1)
#define NIMB_ER_ALREADY_INITIALIZED (-3)
#define NIMB_ER_INVALID_ARG (-5)
#define NIMB_ER_UNKNOWN_DEVICE (-10)          /* UID registered nowhere */
#define NIMB_ER_TIMEOUT (-13)                 /* connect timed out */
#define NIMB_ER_DEVICE_NOT_LISTENING (-19)    /* device refused sessions now */
#define NIMB_ER_SESSION_CLOSE_BY_REMOTE (-22)
#define NIMB_ER_REMOTE_TIMEOUT_DISCONNECT (-23)
#define NIMB_ER_INVALID_SID (-14)
#define NIMB_ER_EXCEED_MAX_SESSION (-18)
#define NIMB_ER_DEVICE_MAX_SESSION (-41)      /* device has no free session */
#define NIMB_ER_NO_SERVER_NOR_LAN (-42)       /* no master reachable, not on LAN */
#define NIMB_ER_CONNECT_STOPPED (-43)         /* NIMB_Connect_Stop_BySID */
#define NIMB_ER_DEVICE_KEY_MISMATCH (-48)     /* the answering device is not the key the UID is known by */
#define NIMB_ER_NO_FREE_CHANNEL (-31)         /* every platform channel of the session is in use */

#define RAV_ER_NoERROR 0
#define RAV_ER_FAILED (-20000)
#define RAV_ER_WRONG_VIEWACCorPWD (-20009)   /* a password tested and found wrong, or no such account */
#define RAV_ER_INVALID_SID (-20010)
#define RAV_ER_TIMEOUT (-20011)
#define RAV_ER_DATA_NOREADY (-20012)
#define RAV_ER_INCOMPLETE_FRAME (-20013)
#define RAV_ER_LOSED_THIS_FRAME (-20014)
#define RAV_ER_SESSION_CLOSE_BY_REMOTE (-20015)
#define RAV_ER_REMOTE_TIMEOUT_DISCONNECT (-20016)
/* A channel start the device refused without testing the password: the
 * client's address owes a guessing delay longer than the session has left
 * to authenticate (the password may well be right). */
#define RAV_ER_START_DELAYED (-20017)
/* A step of the password proof, or the device's turn to answer it, ran
 * out of time on the device (the password was not found wrong). */
#define RAV_ER_START_STEP_TIMEOUT (-20019)

#endif
