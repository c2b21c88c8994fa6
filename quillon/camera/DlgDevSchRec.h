// The weekly recording plan editor (dialog 109): a grid of 7 days x 48 half
// hours painted with the mouse (left button marks, right button clears), and
// the three recording modes (event, full time, by the plan). The caller
// passes the day plans and mode flags in and reads them back after IDOK.
#pragma once

#include "platform/ui/dialog.h"

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>

// The cell table: cells[day][half hour], day 0 = Sunday; 1 = record.
struct ModelInfo {
    int cells[7][48] = {};
};

// The grid's geometry from its reference rectangle: cells 11 x 26 pixels,
// anchored at the bottom-right corner (R, B); the cell area is
// (R - 528, B - 182) to (R, B).
constexpr int kCellWidth = 11;
constexpr int kCellHeight = 26;
QRect CellArea(const QRect& grouprec);
// The cell's rectangle including its left and top lines.
QRect CellRect(const QRect& grouprec, int day, int halfHour);

// The empty grid, its lines and labels (day names, hours 1..23), with the
// painter's background colour for the cells.
void DrawTableRect(QPainter& p, const QRect& grouprec, const QColor& background);
// The marked cells of a table, filled green inside their lines.
void DrawTableData(QPainter& p, const QRect& grouprec, const ModelInfo& table);
// Sets the cell under point to bFill and returns the rectangle to repaint;
// an empty one when the point hits no cell (outside, or on a grid line).
QRect DrawTableField(const QPoint& point, const QRect& grouprec, ModelInfo& table, int bFill);

class CDlgDevSchRec : public platform::ui::CDialog {
public:
    enum {
        IDD = 109,
        IDC_GROUP = 251,
        IDC_CHECK_SCHEDULE = 1152,
        IDC_RADIO_PLAN = 1159,
        IDC_RADIO_FULLTIME = 1162,
        IDC_CHECK_EVENT = 1156,
        IDC_BTN_SAVE = 191,
        IDC_BTN_CANCEL = 193,
    };

    explicit CDlgDevSchRec(QWidget* pParent = nullptr);

    QRect m_rcGrid;
    ModelInfo m_stTable;
    QString m_csPlan[7];
    uint8_t m_bRecFullTime = 0;
    uint8_t m_bRecSchedule = 0;
    uint8_t m_bRecEvent = 0;
    // Stores what Save read into the members; 0 when stored, else the
    // database's code: Save then shows "Setting failed" with it and the
    // dialog stays open. Empty: nothing to store, Save ends the dialog.
    std::function<int(const CDlgDevSchRec&)> m_store;

    bool OnInitDialog() override;
    void OnBnClickedBtn1();
    void OnBnClickedBtn2();
    void OnClickedRadioPlan();
    void OnClickedRadioFullTime();

    // The mouse handlers, with the buttons and modifiers held.
    void OnLButtonDown(const QPoint& point);
    void OnRButtonDown(const QPoint& point);
    void OnMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& point);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void LoadUIString();
    void Mark(const QPoint& point, int value);
};
