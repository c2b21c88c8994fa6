// The disk-space guard: the free space of the output root measured against
// FreeSpacePercent, the low-disk latch m_bFreeSpaceLow, its event rows and
// low-space mail, and the deletion of the oldest recording. Runs on the GUI
// thread, the command-reply worker and the frame threads.
#pragma once

#include "core/sys_settings.h"

#include <QString>

#include <cstdint>
#include <functional>

// What the file system holding a path reports.
struct DiskStats {
    bool ok = false;
    int error = 0;            // errno when !ok
    uint64_t totalBytes = 0;  // size of the file system
    uint64_t freeBytes = 0;   // all free bytes, as the threshold counts them
};

using DiskStatsSource = std::function<DiskStats(const QString& path)>;

// statvfs of path (which must exist).
DiskStats StatvfsDiskStats(const QString& path);
// Replaces the source of disk statistics (tests); an empty function
// restores statvfs.
void SetDiskStatsSource(DiskStatsSource source);

// The free-space check, on the output root or, while that does not exist,
// on its nearest existing ancestor. "Cannot be measured" (a relative root,
// no existing ancestor, a failed statvfs, a total of 0) writes SYSTEM event 65 "Err:  %d" and clears the
// latch. Free space at or above the threshold clears the latch. Below it:
// event 64 "%d %" when the latch was clear, the low-space mail on every such
// check when CTRL_BIT_MAIL_ALARM is set, and the latch is set.
void CalculateFreeSpace(CSysSettings& settings = g_objSysSettings);

// Deletes the oldest file of the Recording folder: the earliest whole-second
// modification time before the current second, the smallest name among
// equal times; never a folder, a link or a file this process has open for
// writing. On success runs CalculateFreeSpace, writes SYSTEM event 66 with
// the file's name and returns true; false when nothing was deleted.
bool DeleteOldestVideoRecord(CSysSettings& settings = g_objSysSettings);
