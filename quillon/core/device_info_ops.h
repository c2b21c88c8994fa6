// Two updates of device_info rows in cameraDB.db on behalf of the camera
// list and the remote-settings dialog (GUI thread, g_SQLite3DB). Database
// failures are caught; the connection is closed on every path.
#pragma once

#include <QString>

// Stores video_quality and env_mode in the row of dev_uid csUID.
void WriteDeviceInfoToDB(const QString& csUID, int nVideoQuality, int nEnvMode);

// Exchanges the GridOrder of two cameras in one transaction. A camera whose
// UID is empty or has no row counts as stored order -1; the other camera
// then takes the caller's list position instead (nSrcIndex / nDestIndex).
// With an empty DestUID only the source moves, to nDestIndex. False when
// the database was held by another program past the wait (nothing changed),
// so that the caller does not show a move that was not stored; other
// failures are ignored.
bool SwapDevOrderInDB(const QString& SrcUID, int nSrcIndex, const QString& DestUID, int nDestIndex);
