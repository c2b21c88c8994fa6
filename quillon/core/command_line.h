// The camera given on the command line: with exactly three arguments after
// the program name, switches "-UID:x", "/acc=y", "-PWD z" (a dash or slash,
// the key in any case, one separator character, the value) name one camera
// that the live view loads alone into slot 0 and connects at start.
#pragma once

#include "core/sys_settings.h"

// Reads the three arguments (never the program path) into m_csCmdUID,
// m_csCmdACC and m_csCmdPWD; when all three are non-empty also sets
// CTRL_BIT_CONNECT_ALL and m_bCmdLineDev, and returns true. Any other
// number of arguments leaves the settings alone. The password's bytes are
// overwritten in argv afterwards, so the process list does not show it.
bool ParseCommandLineCamera(int argc, char** argv, CSysSettings& settings = g_objSysSettings);
