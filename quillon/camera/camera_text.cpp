#include "camera/camera_text.h"

#include "core/string_funcs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"

namespace camera_dialogs {

namespace {
constexpr uint32_t kStrNote = 105;
constexpr uint32_t kStrSettingFailed = 161;
}  // namespace

void ShowSettingFailed(QWidget* owner, int result) {
    // The table's text carries one %d; it is replaced, never used as a format.
    QString text = platform::ui::LoadString(kStrSettingFailed);
    text.replace(QLatin1String("%d"), QString::number(result));
    platform::ui::MessageBox(owner, text, platform::ui::LoadString(kStrNote),
                             platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
}

QString FieldText(const uint8_t* field, size_t width) {
    QString out;
    BSTRFromCStrU(CP_ACP, reinterpret_cast<const char*>(field), width, out);
    return out;
}

}  // namespace camera_dialogs
