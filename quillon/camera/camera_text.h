// Small helpers the camera dialogs share: the failure message of a camera
// command, and the texts of what a camera reports.
#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>

namespace camera_dialogs {

// "Setting failed(<result>)" with the "Note" caption and the information icon.
void ShowSettingFailed(QWidget* owner, int result);
// A fixed-width text field from a camera, read up to its width.
QString FieldText(const uint8_t* field, size_t width);

}  // namespace camera_dialogs
