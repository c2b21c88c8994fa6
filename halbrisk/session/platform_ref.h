// The process-wide reference count on the initialised platform libraries:
// the first reference initialises the session and channel libraries with the
// deployment's master servers and LAN-search address, dropping the last one
// de-initialises them. Session objects hold one each; a LAN search holds one
// for its duration.
#pragma once

namespace halbrisk {

// True when a reference was taken (the platform is usable); false when the
// platform could not be initialised (no reference is held then).
bool acquirePlatform();
// Drops one reference; never goes below zero.
void releasePlatform();
// The current number of references (for tests).
int platformReferences();

}  // namespace halbrisk
