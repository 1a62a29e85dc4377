/*
 * Presses one key at a time on the sign-in controls and checks which control has the focus and how
 * many sign-ins were started. The table supplies a control to focus, a key with its modifiers,
 * whether the button is enabled, and the expected outcome. The fixture must activate the window
 * first, because Qt reports no application focus widget without an active window and the wait
 * before each key would then fail. Two separate tests cover the initial focus and a mouse click.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "UiTesting.h"

namespace linkvane::ui::test {
namespace {

enum class Control { Username, Password, Connect };

struct KeyCase {
    const char* what;
    Control target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool connectEnabled;
    // For a row with a sign-in this is compared with the focus recorded at the sign-in, otherwise
    // with the focus after the key.
    Control focusAfter;
    int signIns;
    // GoogleTest finds this by argument-dependent lookup and prints the row's text instead of its
    // raw bytes.
    friend void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.what; }
};

class Keys : public WindowTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->activateWindow();
        // A fatal failure in SetUp skips the test body, so no key is sent to an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QWidget* control(Control which) const
    {
        switch (which) {
        case Control::Username:
            return window->UsernameEdit;
        case Control::Password:
            return window->PasswordEdit;
        case Control::Connect:
            return window->ConnectButton;
        }
        // Reached only by a value outside the enum, since each enumerator returns above.
        return nullptr;
    }
};

TEST_P(Keys, MoveTheFocusAndSignInAsTheEditsSay)
{
    const KeyCase& row = GetParam();
    SCOPED_TRACE(row.what);
    window->UsernameEdit->setText("user");
    window->ConnectButton->setEnabled(row.connectEnabled);
    control(row.target)->setFocus();
    // Waiting here makes sure that the focus read after the key starts from the row's control.
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == control(row.target); }));

    QTest::keyClick(control(row.target), row.key, row.modifiers);

    // The count is exact, so a key that signs in twice fails too.
    EXPECT_EQ(window->signIns, row.signIns);
    // A sign-in disables the button, which then gives the focus up again.
    if (row.signIns > 0) {
        EXPECT_EQ(window->focusAtSignIn, control(row.focusAfter));
    } else {
        EXPECT_EQ(QApplication::focusWidget(), control(row.focusAfter));
    }
    // The key handlers never change what the edits hold.
    EXPECT_EQ(window->UsernameEdit->text(), "user");
    // The test never fills in the password, so the rows that sign in do so with an empty one.
    EXPECT_EQ(window->PasswordEdit->text(), "");
}

// No name generator is given, so the tests are numbered 0 to 14 and a text such as "with Shift"
// may occur twice. Key_Return is the main Enter key and Key_Enter the keypad's, so both need rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keys,
    ::testing::Values(
        KeyCase{"Enter in the user name moves to the password, never signs in", Control::Username, Qt::Key_Return,
                Qt::NoModifier, true, Control::Password, 0},
        KeyCase{"with Shift", Control::Username, Qt::Key_Return, Qt::ShiftModifier, true, Control::Password, 0},
        KeyCase{"keypad Enter with Ctrl", Control::Username, Qt::Key_Enter, Qt::ControlModifier, true,
                Control::Password, 0},
        KeyCase{"Enter in the password moves to Connect and signs in, even empty", Control::Password, Qt::Key_Return,
                Qt::NoModifier, true, Control::Connect, 1},
        KeyCase{"with Shift", Control::Password, Qt::Key_Return, Qt::ShiftModifier, true, Control::Connect, 1},
        KeyCase{"with Ctrl", Control::Password, Qt::Key_Return, Qt::ControlModifier, true, Control::Connect, 1},
        KeyCase{"keypad Enter", Control::Password, Qt::Key_Enter, Qt::NoModifier, true, Control::Connect, 1},
        KeyCase{"a sign-in under way: the focus stays and nothing else happens", Control::Password, Qt::Key_Return,
                Qt::NoModifier, false, Control::Password, 0},
        KeyCase{"other keys are ignored", Control::Password, Qt::Key_Escape, Qt::NoModifier, true, Control::Password,
                0},
        KeyCase{"Enter on the focused Connect button signs in, as Space does", Control::Connect, Qt::Key_Return,
                Qt::NoModifier, true, Control::Connect, 1},
        KeyCase{"keypad Enter on Connect", Control::Connect, Qt::Key_Enter, Qt::NoModifier, true, Control::Connect, 1},
        KeyCase{"Space on Connect", Control::Connect, Qt::Key_Space, Qt::NoModifier, true, Control::Connect, 1},
        KeyCase{"Tab from the user name", Control::Username, Qt::Key_Tab, Qt::NoModifier, true, Control::Password, 0},
        KeyCase{"Tab from the password", Control::Password, Qt::Key_Tab, Qt::NoModifier, true, Control::Connect, 0},
        KeyCase{"Tab from Connect wraps around", Control::Connect, Qt::Key_Tab, Qt::NoModifier, true, Control::Username,
                0}));

TEST_F(WindowTest, TheFocusStartsInTheUserName)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Nothing here calls setFocus, so this is the window's own choice of first control.
    EXPECT_EQ(QApplication::focusWidget(), window->UsernameEdit);
}

TEST_F(WindowTest, AMouseClickOnConnectSignsIn)
{
    QTest::mouseClick(window->ConnectButton, Qt::LeftButton);
    EXPECT_EQ(window->signIns, 1);
}

} // namespace
} // namespace linkvane::ui::test
