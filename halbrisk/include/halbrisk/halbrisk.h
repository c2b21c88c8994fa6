/* libhalbrisk.so: camera sessions, media, recording, talk-back, codecs.
 * One header per area; this one includes them all. */
#ifndef HALBRISK_H
#define HALBRISK_H

#include "halbrisk/frame_info.h"
#include "halbrisk/session.h"

#endif
