// Small helpers the camera dialogs share: the failure message of a camera
// command, and the texts of what a camera reports.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>

namespace camera_dialogs {

// "Setting failed(<result>)" with the "Note" caption and the information icon.
void ShowSettingFailed(QWidget* owner, int result);
// A fixed-width text field from a camera, read up to its width.
QString FieldText(const uint8_t* field, size_t width);
// Where a player dialog shows its video full screen in a client area of
// cx x cy: the largest 16:9 picture within 10-pixel margins that leaves
// 90 pixels below it for the controls.
QRect FullScreenVideoRect(int cx, int cy);
// A player dialog filling its screen and back, in place: the window state
// and size limits change, never its flags, so a dialog shown modally stays
// shown and its modal loop runs on. Enter returns what Leave puts back.
struct WindowedPlace {
    QRect geometry;
    QSize minimum, maximum;
};
WindowedPlace EnterFullScreen(QWidget* dialog);
void LeaveFullScreen(QWidget* dialog, const WindowedPlace& windowed);

}  // namespace camera_dialogs
