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
#pragma once

#include <QString>

void RegisterOpenForWriting(const QString& path);
void UnregisterOpenForWriting(const QString& path);
void RegisterOpenForWritingStem(const QString& stem);
void UnregisterOpenForWritingStem(const QString& stem);

bool IsOpenForWriting(const QString& path);
