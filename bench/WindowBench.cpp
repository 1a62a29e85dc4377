// window-bench [ROUNDS]
//
// The window's start, from its construction to its first paint done, and a sign-in, from
// the click on Connect to the device panels painted (against the local test cloud
// service), each against an empty Qt Widgets window of the same size constructed and
// shown the same way in the same run, and the sign-in against the list request alone.
// Then the process: from the start of linkvane to the first paint of its sign-in panel
// against an empty Qt Widgets program started the same way, and against one that shows a
// line of text (which loads the fonts, as a window with words must). Then a large account:
// 10,000 devices against 12, each in a process of its own, listed after the sign-in
// (devices per second), the peak resident memory, the idle window's wake-ups and CPU, and
// the list scrolled through a view at a time. Prints the medians and the ratios. Runs on the platform QT_QPA_PLATFORM names, offscreen when none.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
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
#include "service/ServiceRequest.h"
#include "ui/DevicePanel.h"
#include "ui/QtMainThread.h"
#include "ui/TMain.h"

namespace {

using namespace linkvane;
using bench::Clock;
using ui::test::runUntil;

constexpr int kDevices = 12;
constexpr int kLargeAccount = 10000;
constexpr auto kIdleTime = std::chrono::seconds(5);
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

// Shows the window, then signs in: from the click on Connect to all panels painted, in seconds.
double showAndSignIn(ui::TMain& window, int devices, std::chrono::milliseconds patience)
{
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
    if (!runUntil([&] { return panels.painted && window.devicePanels().size() == devices; }, patience))
        throw std::runtime_error("the device panels did not all come after the sign-in");
    return bench::secondsSince(start);
}

double signIn(const ui::TMain::Settings& settings)
{
    ui::TMain window(settings);
    const double micros = showAndSignIn(window, kDevices, kPatience) * 1e6;
    window.close();
    return micros;
}

// The list request alone, as the sign-in sends it: its start to its answer.
double listRequest(const ui::TMain::Settings& settings)
{
    bool done = false;
    http::THTTPcall call;
    const service::ServiceRequest request = service::deviceListRequest("bench", "bench");
    call.post = request.body;
    call.TrustedCaFile = settings.trustedCaFile;
    call.OnFinished = [&](http::THTTPcall*, int, int, bool, const std::string&) { done = true; };
    const auto start = Clock::now();
    call.Connect(service::serviceUrl(settings.serviceHost, request.path), "POST");
    if (!runUntil([&] { return done; }, kPatience))
        throw std::runtime_error("the list request was not answered");
    return bench::secondsSince(start) * 1e6;
}

// A program started as a new process, from its start to the "painted" line it prints.
double processStart(const char* program, const QStringList& arguments = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    process.start(QString::fromUtf8(program), arguments);
    while (!process.canReadLine())
        if (!process.waitForReadyRead(int(std::chrono::milliseconds(kPatience).count())))
            throw std::runtime_error(std::string(program) + " did not paint");
    const double micros = bench::secondsSince(start) * 1e6;
    if (!process.waitForFinished(int(std::chrono::milliseconds(kPatience).count())))
        process.kill();
    return micros;
}

test::CloudAccount benchAccount(int devices)
{
    test::CloudAccount account{"bench", "bench", {}};
    for (int i = 0; i < devices; ++i) {
        test::CloudDevice device;
        device.id = 100 + i;
        device.name = "Device " + std::to_string(i);
        device.sn = "QV" + std::to_string(1000000000000 + i);
        device.connected = i % 4 == 3 ? 0 : 1;
        account.devices.push_back(device);
    }
    return account;
}

// In a process of its own (so that its peak memory is its own): signs in to an account of
// that many devices, then leaves the window idle. Prints "listed SECONDS PEAK_MB" and
// "idle WAKEUPS_PER_SECOND CPU_PERCENT".
int largeAccount(int devices)
{
    test::CloudConfig config;
    config.accounts.push_back(benchAccount(devices));
    test::TestPki pki;
    test::TestCloud cloud(config, pki.localhost());
    ui::TMain window(settingsFor(cloud, pki));
    const double listed = showAndSignIn(window, devices, kPatience * 6);
    std::printf("listed %.6f %.1f\n", listed, bench::peakResidentMegabytes());

    // Idle: nothing requested; every time the event loop wakes is counted.
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    int wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    const double cpuBefore = bench::processCpuSeconds();
    const auto idleStart = Clock::now();
    runUntil([&] { return Clock::now() - idleStart >= kIdleTime; }, kIdleTime + std::chrono::seconds(1));
    const double idleSeconds = bench::secondsSince(idleStart);
    std::printf("idle %.2f %.3f\n", std::max(0, wakeups - 1) / idleSeconds,
                100.0 * (bench::processCpuSeconds() - cpuBefore) / idleSeconds);

    // Then the whole list scrolled through a view at a time, as PageDown does: the slowest
    // step, each to its paint, and the peak memory after.
    QScrollBar* bar = window.ScrollBox->verticalScrollBar();
    double slowest = 0;
    while (bar->value() < bar->maximum()) {
        PaintWatch painted(nullptr);
        const auto step = Clock::now();
        bar->setValue(bar->value() + bar->pageStep());
        if (!runUntil([&] { return painted.painted; }, kPatience))
            throw std::runtime_error("a scrolled view was never painted");
        slowest = std::max(slowest, bench::secondsSince(step));
    }
    std::printf("scrolled %.6f %.1f\n", slowest, bench::peakResidentMegabytes());
    std::fflush(stdout);
    window.close();
    return 0;
}

struct LargeResult {
    double seconds = 0;
    double peakMegabytes = 0;
    double wakeupsPerSecond = 0;
    double cpuPercent = 0;
    double slowestScrollStep = 0;
    double scrolledPeakMegabytes = 0;
};

LargeResult runLargeAccount(const char* self, int devices)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromUtf8(self), {"--account", QString::number(devices)});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        throw std::runtime_error("the large account run failed");
    LargeResult result;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "listed") {
            result.seconds = words[1].toDouble();
            result.peakMegabytes = words[2].toDouble();
        } else if (words.size() == 3 && words[0] == "scrolled") {
            result.slowestScrollStep = words[1].toDouble();
            result.scrolledPeakMegabytes = words[2].toDouble();
        } else if (words.size() == 3 && words[0] == "idle") {
            result.wakeupsPerSecond = words[1].toDouble();
            result.cpuPercent = words[2].toDouble();
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::QtMainThread mainThread;
    setMainThread(&mainThread);
    if (argc > 2 && std::string(argv[1]) == "--account")
        return largeAccount(std::atoi(argv[2]));
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

    test::CloudConfig config;
    config.accounts.push_back(benchAccount(kDevices));
    test::TestPki pki;
    test::TestCloud cloud(config, pki.localhost());
    const ui::TMain::Settings settings = settingsFor(cloud, pki);

    // One of each first, so that fonts, pictures and TLS are loaded before timing.
    emptyWindowStart();
    windowStart(settings);
    signIn(settings);
    listRequest(settings);

    std::vector<double> empty, start, signIns, requests, emptyProcess, textProcess, process;
    for (int round = 0; round < rounds; ++round) {
        empty.push_back(emptyWindowStart());
        start.push_back(windowStart(settings));
        signIns.push_back(signIn(settings));
        requests.push_back(listRequest(settings));
        emptyProcess.push_back(processStart(LINKVANE_EMPTY_PROBE));
        textProcess.push_back(processStart(LINKVANE_EMPTY_PROBE, {"--text"}));
        process.push_back(processStart(LINKVANE_START_PROBE));
    }
    const double emptyMedian = bench::percentile(empty, 50);
    const double startMedian = bench::percentile(start, 50);
    const double signInMedian = bench::percentile(signIns, 50);
    const double requestMedian = bench::percentile(requests, 50);
    const double emptyProcessMedian = bench::percentile(emptyProcess, 50);
    const double textProcessMedian = bench::percentile(textProcess, 50);
    const double processMedian = bench::percentile(process, 50);
    std::printf("platform %s, %d rounds, medians\n", qPrintable(QApplication::platformName()), rounds);
    std::printf("empty window start to first paint      %9.0f us\n", emptyMedian);
    std::printf("window start to first paint            %9.0f us   ratio %.2f (goal 1.5)\n", startMedian,
                startMedian / emptyMedian);
    std::printf("list request alone                     %9.0f us\n", requestMedian);
    std::printf("sign-in click to %d panels painted     %9.0f us   ratio %.2f to the request alone (goal 1.3)\n",
                kDevices, signInMedian, signInMedian / requestMedian);
    std::printf("empty Qt Widgets program to first paint %8.0f us\n", emptyProcessMedian);
    std::printf("Qt Widgets program with a line of text %8.0f us\n", textProcessMedian);
    std::printf("linkvane start to first paint          %9.0f us   ratio %.2f (goal 1.2), %.2f to the one with text\n",
                processMedian, processMedian / emptyProcessMedian, processMedian / textProcessMedian);

    const LargeResult small = runLargeAccount(argv[0], kDevices);
    const LargeResult large = runLargeAccount(argv[0], kLargeAccount);
    std::printf("%5d devices listed in %8.3f s  %9.0f devices/s  peak %6.1f MB  idle %5.2f wake-ups/s, %.3f %% CPU\n",
                kDevices, small.seconds, kDevices / small.seconds, small.peakMegabytes, small.wakeupsPerSecond,
                small.cpuPercent);
    std::printf("%5d devices listed in %8.3f s  %9.0f devices/s  peak %6.1f MB  idle %5.2f wake-ups/s, %.3f %% CPU\n",
                kLargeAccount, large.seconds, kLargeAccount / large.seconds, large.peakMegabytes,
                large.wakeupsPerSecond, large.cpuPercent);
    std::printf("%d devices against %d: rate ratio %.2f, peak memory ratio %.2f (goals: listed within 2 s, "
                "under 150 MB, idle under 1 wake-up/s and 0.1 %% CPU)\n",
                kLargeAccount, kDevices, (kLargeAccount / large.seconds) / (kDevices / small.seconds),
                large.peakMegabytes / small.peakMegabytes);
    std::printf("%d devices scrolled through a view at a time: slowest step %.1f ms, peak %.1f MB after (goals: "
                "smooth, under 150 MB)\n",
                kLargeAccount, large.slowestScrollStep * 1e3, large.scrolledPeakMegabytes);
    return 0;
}
