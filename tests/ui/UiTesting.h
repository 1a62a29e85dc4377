#pragma once

#include <QApplication>
#include <QLabel>
#include <QCoreApplication>
#include <QTextDocument>
#include <QScrollArea>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "EventLoopWait.h"
#include "ui/DevicePanel.h"
#include "ui/ImageView.h"
#include "ui/TMain.h"

namespace linkvane::ui::test {

using relay::TunnelKind;
using service::TunnelState;

// A child of a device panel, named for tables of cases.
enum class Part {
    Name,
    Serial,
    Status,
    KnxGrey,
    KnxAnimated,
    KnxColour,
    KnxPort,
    WebGrey,
    WebAnimated,
    WebColour,
    WebPort
};

inline std::ostream& operator<<(std::ostream& out, Part part)
{
    static const char* const names[] = {"name",         "serial",     "status",   "KNX grey",
                                        "KNX animated", "KNX colour", "KNX port", "web grey",
                                        "web animated", "web colour", "web port"};
    return out << names[static_cast<int>(part)];
}

inline QWidget* partOf(const DevicePanel& panel, Part part)
{
    switch (part) {
    case Part::Name:
        return panel.name;
    case Part::Serial:
        return panel.serial;
    case Part::Status:
        return panel.status;
    case Part::KnxGrey:
        return panel.knx.grey;
    case Part::KnxAnimated:
        return panel.knx.animated;
    case Part::KnxColour:
        return panel.knx.colour;
    case Part::KnxPort:
        return panel.knx.port;
    case Part::WebGrey:
        return panel.web.grey;
    case Part::WebAnimated:
        return panel.web.animated;
    case Part::WebColour:
        return panel.web.colour;
    case Part::WebPort:
        return panel.web.port;
    }
    return nullptr;
}

inline constexpr TunnelState kOff = TunnelState::off();
inline constexpr TunnelState kRequested = TunnelState::requested();
inline constexpr TunnelState openOn(std::int32_t port)
{
    return TunnelState::openOn(port);
}

// The window, counting the sign-ins it hands to the tunnel control (each begins by
// disabling the Connect button) and noting where the focus was when the last began.
class CountingMain : public TMain {
public:
    using TMain::TMain;
    int signIns = 0;
    QWidget* focusAtSignIn = nullptr;
    int attentionAsked = 0;
    void askForAttention() override { ++attentionAsked; }
    void setConnectEnabled(bool enabled) override
    {
        if (!enabled) {
            ++signIns;
            focusAtSignIn = QApplication::focusWidget();
        }
        TMain::setConnectEnabled(enabled);
    }
};

// One shown window per test, destroyed with everything it left for later deletion.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<CountingMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // Calls the clicks started end first, so that no worker outlives the test.
        runUntil([&] { return window->control().pendingCalls() == 0; });
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Hands the window a list answer, as the sign-in call's completion does.
    void loadList(const std::string& answer) { window->control().listLoaded(nullptr, 1, 200, true, answer); }

    // The device's panel and record; a test that finds none fails (by the exception).
    DevicePanel& panelOf(std::int32_t devid) const
    {
        DevicePanel* found = nullptr;
        for (DevicePanel* panel : window->devicePanels())
            if (panel->devid == devid)
                found = panel;
        if (!found)
            throw std::runtime_error("no panel for device " + std::to_string(devid));
        return *found;
    }

    service::TQVLDevice& record(std::int32_t devid) const
    {
        service::TQVLDevice* found = window->control().findDevice(devid);
        if (!found)
            throw std::runtime_error("no record of device " + std::to_string(devid));
        return *found;
    }

    std::unique_ptr<CountingMain> window;
};

// The window's width as made: the form's 374 pixels, or the window's minimum width where
// the style's scroll bar and the fonts in use ask for more (Windows' style with Wine's fonts).
inline int formWidth(const TMain& window)
{
    return std::max(374, window.minimumWidth());
}

// The width of the device list, and so of its panels, while it needs no scroll bar: the
// window's less the list's frame on both sides (370 with Qt's Fusion style on Linux).
inline int listWidth(const TMain& window)
{
    return formWidth(window) - 2 * window.ScrollBox->frameWidth();
}

// A list answer entry.
inline std::string deviceJson(int id, const std::string& name, const std::string& sn, int supports = 2,
                              int connected = 1)
{
    return "{\"name\":\"" + name + "\",\"sn\":\"" + sn + "\",\"id\":" + std::to_string(id)
        + ",\"supports\":" + std::to_string(supports) + ",\"connected\":" + std::to_string(connected) + "}";
}

// A widget's tool tip as a person reads it (Qt shows rich text rendered).
inline QString shownToolTip(const QWidget* widget)
{
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText();
}

} // namespace linkvane::ui::test
