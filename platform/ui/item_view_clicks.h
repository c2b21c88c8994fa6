// The mouse notifications of this layer's item views (the list and the
// grid): NM_CLICK and NM_RCLICK when the left or right button is released,
// NM_DBLCLK on a left double click, each with the row and column under the
// mouse (-1 and -1 off the items) and the global point. The release that
// ends a double click belongs to it and sends nothing.
//
// A view keeps one "after a double click" flag, calls ItemViewPressed before
// its base class handles a press, and ItemViewReleased and
// ItemViewDoubleClicked after its base class has handled the event (so the
// selection has moved by then), sending what they return. Internal to
// platform/ui.
#pragma once

#include "platform/ui/wnd.h"

#include <QAbstractItemView>
#include <QMouseEvent>

#include <optional>
#include <utility>

namespace platform::ui {

struct ItemViewClick {
    int code = 0;
    NotifyInfo info;
};

inline NotifyInfo ItemViewHitAt(const QAbstractItemView& view, const QMouseEvent& e) {
    const QModelIndex index = view.indexAt(e.position().toPoint());
    NotifyInfo info = index.isValid() ? NotifyInfo(index.row(), index.column()) : NotifyInfo(-1, -1);
    info.point = e.globalPosition().toPoint();
    return info;
}

inline void ItemViewPressed(bool& afterDoubleClick) { afterDoubleClick = false; }

inline std::optional<ItemViewClick> ItemViewReleased(const QAbstractItemView& view, const QMouseEvent& e,
                                                     bool& afterDoubleClick) {
    if (std::exchange(afterDoubleClick, false)) return std::nullopt;
    if (e.button() == Qt::LeftButton) return ItemViewClick{NM_CLICK, ItemViewHitAt(view, e)};
    if (e.button() == Qt::RightButton) return ItemViewClick{NM_RCLICK, ItemViewHitAt(view, e)};
    return std::nullopt;
}

inline std::optional<ItemViewClick> ItemViewDoubleClicked(const QAbstractItemView& view, const QMouseEvent& e,
                                                          bool& afterDoubleClick) {
    afterDoubleClick = true;
    if (e.button() != Qt::LeftButton) return std::nullopt;
    return ItemViewClick{NM_DBLCLK, ItemViewHitAt(view, e)};
}

}  // namespace platform::ui
