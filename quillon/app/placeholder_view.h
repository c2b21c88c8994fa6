// The view of the frame's upper part until the live-view wall takes its
// place: a black surface that is a stop on the command route.
#pragma once

#include "platform/ui/wnd.h"

#include <QWidget>

class CPlaceholderView : public QWidget, public platform::ui::CWnd {
public:
    explicit CPlaceholderView(QWidget* parent);
};
