// The files this process has open for writing (the recordings being
// written), so that the disk-space guard never deletes a live recording: on
// Linux the deletion would succeed and the recording would be lost.
//
// Whoever opens a recording registers it and unregisters it after closing.
// A regular recording is cut into numbered segments whose names the library
// makes, so it is registered by its path stem (the recording path up to its
// last '.'): every file whose path starts with the stem counts as open.
// Registrations are counted; paths are compared after lexical clean-up
// ('\' as '/', no doubled '/', no "." or ".." pieces). Any thread.
//
// The registry is not the only word: a file that any descriptor of this
// process holds open with write access counts as open too (read from the
// process's own descriptor table), so a recording the library writes is
// safe even when nobody registered it.
#pragma once

#include <QString>

#include <sys/types.h>

#include <set>
#include <utility>

void RegisterOpenForWriting(const QString& path);
void UnregisterOpenForWriting(const QString& path);
void RegisterOpenForWritingStem(const QString& stem);
void UnregisterOpenForWritingStem(const QString& stem);

// Registered, or open for writing by a descriptor of this process.
bool IsOpenForWriting(const QString& path);

// The files (device, inode) that descriptors of this process hold open for
// writing or reading and writing, for checks of many files at once.
using FileIdentity = std::pair<dev_t, ino_t>;
std::set<FileIdentity> FilesOpenForWritingByThisProcess();
// Registered, or one of openFiles; device and inode are the path's own.
bool IsOpenForWriting(const QString& path, dev_t device, ino_t inode, const std::set<FileIdentity>& openFiles);
