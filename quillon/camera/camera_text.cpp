#include "camera/camera_text.h"

#include "core/string_funcs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"

#include <QScreen>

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

QRect FullScreenVideoRect(int cx, int cy) {
    if (cx - 20 > cy - 90) {
        const int h = cy - 90, w = h * 160 / 90;
        return QRect((cx - w) / 2, 10, w, h);
    }
    const int w = cx - 20, h = w * 90 / 160;
    return QRect(10, (cy - h - 90) / 2, w, h);
}

WindowedPlace EnterFullScreen(QWidget* dialog) {
    const WindowedPlace windowed{dialog->geometry(), dialog->minimumSize(), dialog->maximumSize()};
    // A dialog of a fixed size would keep it.
    dialog->setMinimumSize(0, 0);
    dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->showFullScreen();
    // Without a window manager nothing acts on the full-screen state: the
    // window takes its screen's rectangle itself.
    if (QScreen* s = dialog->screen()) dialog->setGeometry(s->geometry());
    return windowed;
}

void LeaveFullScreen(QWidget* dialog, const WindowedPlace& windowed) {
    dialog->showNormal();
    dialog->setMinimumSize(windowed.minimum);
    dialog->setMaximumSize(windowed.maximum);
    dialog->setGeometry(windowed.geometry);
    dialog->update();
}

}  // namespace camera_dialogs
