// Feeds arbitrary bytes to the two file readers of the camera list: the
// camera-list file (every line through the line rules, then the slot plan)
// and the last-search file. Whatever they accept must hold to the rules.
#include "devicelist/camera_list_csv.h"
#include "devicelist/device_name_rules.h"
#include "devicelist/lan_search.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const std::vector<devicelist::CsvCamera> cameras = devicelist::ParseCameraListFile(bytes).cameras;
    for (const auto& c : cameras) {
        if (c.uid.size() != devicelist::kUidLength || c.slot < 0 || c.slot >= devicelist::kCsvSlotCount ||
            c.name.size() > devicelist::kDeviceNameMaxLength || devicelist::NameHasForbiddenCharacter(c.name) ||
            c.password.toUtf8().size() > devicelist::kCsvPasswordMaxBytes || c.password.contains(u','))
            std::abort();
    }
    std::set<QString> uids;
    for (const auto& p : devicelist::PlanImport(cameras))
        if (p && !uids.insert(p->uid).second) std::abort();

    const std::vector<QStringList> rows = devicelist::ParseSearchedFile(bytes);
    if (rows.size() > static_cast<size_t>(devicelist::kMaxSearchedRows)) std::abort();
    for (const QStringList& row : rows)
        if (row.size() != 4) std::abort();
    return 0;
}
