// A shown, non-modal dialog of the toolkit template (9003) whose
// notifications are recorded, for tests that click and type into it.
#pragma once

#include "gui_env.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

#include <QTest>
#include <vector>

namespace toolkit_test {

// Fixtures folder in the source tree. SetUp makes it the resource root before Create, so the
// dialog's template is loaded from there.
inline const QString kFixtures = QStringLiteral(QUILLON_SOURCE_DIR "/tests/platform/ui/fixtures");

// One recorded notification: the bound id and code, plus the item and subItem from NotifyInfo. The
// defaulted == and the operator<< below let EXPECT_EQ compare vectors of these and print them on
// failure.
struct Seen {
    int id, code, item, subItem;
    bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.id << ", " << s.code << ", " << s.item << ", " << s.subItem << "}";
}

class CDlgToolkit : public platform::ui::CDialog {
public:
    CDlgToolkit() : CDialog(9003) {}
    // Records every notification of the given (id, code) pairs.
    void Record(int id, int code) {
        // The lambda captures id and code by value, so each entry says which binding fired. It
        // also captures this, so it must not run after dlg is gone.
        BindNotifyFn(id, code, [this, id, code](const platform::ui::NotifyInfo& i) {
            seen.push_back({id, code, i.item, i.subItem});
        });
    }
    // Keeps arrival order. Returns an empty vector when that pair never fired.
    std::vector<Seen> SeenOf(int id, int code) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.id == id && s.code == code) out.push_back(s);
        return out;
    }
    std::vector<Seen> seen;
};

class ToolkitDialog : public ::testing::Test {
protected:
    // The app must exist before any widget. The root must be set before Create reads the template.
    // The exposure wait lets clicks and typing reach a mapped window.
    void SetUp() override {
        gui_test::App();
        platform::ui::SetResourceRoot(kFixtures);
        ASSERT_TRUE(dlg.Create(nullptr)) << qPrintable(dlg.TemplateError());
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    // Undoes SetUp in reverse: the window goes first, then the resource root is reset.
    void TearDown() override {
        dlg.DestroyWindow();
        platform::ui::SetResourceRoot(QString());
    }

    CDlgToolkit dlg;
};

}  // namespace toolkit_test
