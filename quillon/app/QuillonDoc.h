// The program's document: it holds no data; everything the window shows
// lives in the settings, the databases and the live-view manager.
#pragma once

#include "platform/ui/wnd.h"

class CQuillonDoc : public platform::ui::CCmdTarget {
public:
    // A new, empty document; always succeeds.
    virtual bool OnNewDocument() { return true; }
    // Nothing is saved or loaded.
    virtual void Serialize() {}
};
