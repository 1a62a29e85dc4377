// window-bench [ROUNDS]
//
// The window's start, from its construction to its first paint done, and a sign-in, from
// the click on Connect to the device panels painted (against the local test cloud
// service), each against an empty Qt Widgets window of the same size constructed and
// shown the same way in the same run. Prints the medians and the ratios. Runs on the
// platform QT_QPA_PLATFORM names, offscreen when none.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EventLoopWait.h"
#include "TestCloud.h"
#include "TestPki.h"
#include "ui/DevicePanel.h"
#include "ui/QtMainThread.h"
#include "ui/TMain.h"

namespace {

using namespace linkvane;
using bench::Clock;
using ui::test::runUntil;

constexpr int kDevices = 12;
constexpr std::chrono::seconds kPatience{20};

// Notes the first paint in a window (a parent hidden under its children gets none of its
// own), or, without a window, of any device panel.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* target) : target_(target) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        if (target_ ? widget->window() == target_ : qobject_cast<const ui::DevicePanel*>(widget) != nullptr)
            painted = true;
        return false;
    }

private:
    QWidget* target_;
};

double emptyWindowStart()
{
    const auto start = Clock::now();
    QWidget window;
    window.resize(374, 529);
    PaintWatch watch(&window);
    window.show();
    if (!runUntil([&] { return watch.painted; }, kPatience))
        throw std::runtime_error("the empty window was never painted");
    return bench::secondsSince(start) * 1e6;
}

ui::TMain::Settings settingsFor(const test::TestCloud& cloud, const test::TestPki& pki)
{
    ui::TMain::Settings settings;
    settings.serviceHost = cloud.host();
    settings.trustedCaFile = pki.caFile().string();
    // Nothing is opened: the local ports are never bound.
    return settings;
}

double windowStart(const ui::TMain::Settings& settings)
{
    const auto start = Clock::now();
    ui::TMain window(settings);
    PaintWatch watch(&window);
    window.show();
    if (!runUntil([&] { return watch.painted; }, kPatience))
        throw std::runtime_error("the window was never painted");
    return bench::secondsSince(start) * 1e6;
}

double signIn(const ui::TMain::Settings& settings)
{
    ui::TMain window(settings);
    {
        PaintWatch shown(&window);
        window.show();
        if (!runUntil([&] { return shown.painted; }, kPatience))
            throw std::runtime_error("the window was never painted");
    }
    window.UsernameEdit->setText("bench");
    window.PasswordEdit->setText("bench");
    PaintWatch panels(nullptr);
    const auto start = Clock::now();
    window.ConnectButton->click();
    if (!runUntil([&] { return panels.painted && window.devicePanels().size() == kDevices; }, kPatience))
        throw std::runtime_error("no device panels after the sign-in");
    const double micros = bench::secondsSince(start) * 1e6;
    window.close();
    return micros;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::QtMainThread mainThread;
    setMainThread(&mainThread);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    test::CloudConfig config;
    test::CloudAccount account{"bench", "bench", {}};
    for (int i = 0; i < kDevices; ++i) {
        test::CloudDevice device;
        device.id = 100 + i;
        device.name = "Device " + std::to_string(i);
        device.sn = "SN" + std::to_string(10000 + i) + "ABCDEFGH";
        device.connected = i % 4 == 3 ? 0 : 1;
        account.devices.push_back(device);
    }
    config.accounts.push_back(account);
    test::TestPki pki;
    test::TestCloud cloud(config, pki.localhost());
    const ui::TMain::Settings settings = settingsFor(cloud, pki);

    // One of each first, so that fonts, pictures and TLS are loaded before timing.
    emptyWindowStart();
    windowStart(settings);
    signIn(settings);

    std::vector<double> empty, start, signIns;
    for (int round = 0; round < rounds; ++round) {
        empty.push_back(emptyWindowStart());
        start.push_back(windowStart(settings));
        signIns.push_back(signIn(settings));
    }
    const double emptyMedian = bench::percentile(empty, 50);
    const double startMedian = bench::percentile(start, 50);
    const double signInMedian = bench::percentile(signIns, 50);
    std::printf("platform %s, %d rounds, medians\n", qPrintable(QApplication::platformName()), rounds);
    std::printf("empty window start to first paint   %9.0f us\n", emptyMedian);
    std::printf("window start to first paint         %9.0f us   ratio %.2f (goal 1.5)\n", startMedian,
                startMedian / emptyMedian);
    std::printf("sign-in click to %d panels painted  %9.0f us   ratio %.2f\n", kDevices, signInMedian,
                signInMedian / emptyMedian);
    return 0;
}
