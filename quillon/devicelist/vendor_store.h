// The camera list's vendor records in device_info: the configured vendor
// word, the look-up of a camera's stored vendor and the store of the vendor a
// camera reports. UIDs match ignoring letter case; when two rows match, the
// first in GridOrder decides. Rows with a GridOrder outside 0..15 are not
// looked at. Each operation opens cameraDB.db (g_SQLite3DB) and closes it
// again before it returns; database errors are swallowed.
#pragma once

#include <QString>

// [camera_list] vendor of the deployment configuration, "tovrik" when unset.
QString ConfiguredVendorWord();

struct StoredVendor {
    bool rowFound = false;  // a row of that UID exists
    QString vendor;         // its Vender (empty: not known yet)
    bool error = false;     // the database failed (nothing found)
};
StoredVendor LookUpStoredVendor(const QString& uid);

// Gives the camera's row the vendor reported when its Vender is empty.
// True when the row was seen (stored now or before); false for no row or an
// error.
bool StoreReportedVendor(const QString& uid, const QString& vendor);
