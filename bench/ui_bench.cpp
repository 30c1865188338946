// The scan window against the command line's scan of the same registry, in one
// process and one run: the window (offscreen, live displays and tree) may cost
// at most 1.3 times the bare scan. Then PAUSE latency: a click posted from
// another thread at a random moment of the walk, until the walk has stopped;
// it should stay under 50 ms.
//
//   ui_bench SOURCE...   (.reg files, hives, Windows folders, Wine prefixes)
//   environment: QT_QPA_PLATFORM=offscreen; UI_BENCH_TEXT (default "microsoft");
//                UI_BENCH_ROUNDS (default 11); TOLMARK_FIND=path also times the
//                tolmark-find process
//
// It also reports the longest gap between the window's event passes (the window
// repaints only in them; goal <= 100 ms) and the heap the window's scan holds at
// its end per hit node (tree, model and view; goal < 120 bytes).
#include <QApplication>
#include <QMetaObject>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/QuietWindow.h"
#include "engine/Scan.h"
#include "registry/Sources.h"
#include "ui/Program.h"
#include "ui/frmTrawl.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace tolmark;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What tolmark-find's scan runs with: nothing to pump, never pauses.
class BareWindow final : public engine::QuietWindow {
public:
    void showMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};

std::unique_ptr<registry::Registry> open(int argc, char** argv) {
    std::vector<registry::Source> sources;
    for (int i = 1; i < argc; ++i) {
        sources.push_back({argv[i], std::nullopt});
    }
    registry::OpenedRegistry opened;
    if (std::string error; !registry::openSources(sources, {}, opened, &error)) {
        std::fprintf(stderr, "ui_bench: %s\n", error.c_str());
    }
    return std::move(opened.registry);
}

// Bytes allocated on the heap now; 0 where the C library cannot tell.
double heapBytes() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd); // small blocks and mapped ones
#else
    return 0;
#endif
}

// tolmark-find's default roots.
engine::SearchOptions defaultRoots() {
    engine::SearchOptions options;
    for (const engine::Root root : {engine::Root::ClassesRoot, engine::Root::Users,
                                    engine::Root::LocalMachine, engine::Root::CurrentUser}) {
        options.roots[static_cast<int>(root)] = true;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
#ifndef _WIN32
    // On Windows no source means the live registry.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_bench SOURCE...\n");
        return 2;
    }
#endif
    ui::setBeepHook([] {});
    ui::setMessageHook([](const ui::MessageRequest& m) {
        std::fprintf(stderr, "message: %s\n", qPrintable(m.text));
    });
    const std::unique_ptr<registry::Registry> reg = open(argc, argv);
    if (!reg) {
        return 1;
    }
    const char* env = std::getenv("UI_BENCH_TEXT");
    const std::string text = env ? env : "microsoft";
    engine::SearchOptions options = defaultRoots();
    const char* only = std::getenv("UI_BENCH_HKLM_ONLY");
    const bool hklmOnly = only && *only == '1';
    if (hklmOnly) {
        options.roots = {};
        options.roots[static_cast<int>(engine::Root::LocalMachine)] = true;
    }
    engine::Session session;
    const char* roundsEnv = std::getenv("UI_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsEnv ? std::atoi(roundsEnv) : 11);

    // The bare scan and the scan window in turns, so both meet the same machine load;
    // the window is timed from its first activation to the completion display.
    double bare = 1e300;
    double windowed = 1e300;
    double inDriver = 1e300;
    std::vector<double> ratios;
    double longestGap = 0;
    double heapPerNode = 0;
    double treePerNode = 0;
    engine::ScanCounters counters;
    std::size_t nodes = 0;
    for (int i = 0; i < rounds; ++i) {
        BareWindow plain;
        engine::Scan scan(*reg, plain, session, text, options);
        auto start = Clock::now();
        if (!scan.setUp() || scan.scanMajorKeys() != engine::DriverResult::Finished) {
            std::fprintf(stderr, "ui_bench: the bare scan failed\n");
            return 1;
        }
        const double bareMs = msSince(start);
        bare = std::min(bare, bareMs);
        counters = scan.counters();
        nodes = scan.tree().size();

        const double heapBefore = heapBytes();
        ui::frmTrawl window(*reg, session, QString::fromStdString(text), options, false, false);
        if (!window.load()) {
            return 1;
        }
        // A timer that fires in every event pass: the gaps between its shots are the
        // gaps between the window's chances to repaint.
        Clock::time_point lastPass;
        double gap = 0;
        QTimer passes;
        passes.setInterval(0);
        QObject::connect(&passes, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (window.walking() && lastPass != Clock::time_point()) {
                gap = std::max(gap,
                               std::chrono::duration<double, std::milli>(now - lastPass).count());
            }
            lastPass = now;
        });
        passes.start();
        window.show();
        start = Clock::now();
        while (window.awaitingActivation() || window.walking()) {
            QCoreApplication::processEvents();
        }
        passes.stop();
        windowed = std::min(windowed, msSince(start));
        longestGap = std::max(longestGap, gap);
        heapPerNode =
            (heapBytes() - heapBefore) / static_cast<double>(std::max<std::size_t>(1, nodes));
        treePerNode = static_cast<double>(window.scan()->tree().heapBytes()) /
                      static_cast<double>(std::max<std::size_t>(1, nodes));
        inDriver = std::min(inDriver, window.driverMs());
        ratios.push_back(window.driverMs() / bareMs);
        if (!(window.scan()->counters() == counters) || window.scan()->tree().size() != nodes) {
            std::fprintf(stderr, "ui_bench: the window's result differs from the bare scan\n");
            return 1;
        }
        window.close();
    }
    std::sort(ratios.begin(), ratios.end());
    std::fprintf(stderr, "ui_bench: %d rounds of the bare scan and the window done\n", rounds);

    // tolmark-find itself, as a process (opening the source and printing included).
    double process = 0;
    if (const char* find = std::getenv("TOLMARK_FIND")) {
        process = 1e300;
        for (int i = 0; i < std::min(rounds, 3); ++i) {
            QProcess run;
            run.setStandardOutputFile(QProcess::nullDevice());
            run.setStandardErrorFile(QProcess::nullDevice());
            QStringList arguments = {QString::fromStdString(text)};
            if (hklmOnly) {
                arguments.prepend(QStringLiteral("--hklm"));
            }
            for (int a = 1; a < argc; ++a) {
                arguments.append(QString::fromLocal8Bit(argv[a]));
            }
            const auto start = Clock::now();
            run.start(QString::fromLocal8Bit(find), arguments);
            run.waitForFinished(-1);
            process = std::min(process, msSince(start));
        }
    }

    std::fprintf(stderr, "ui_bench: tolmark-find runs done\n");
    // PAUSE latency: a click posted like a user's at a random moment of a fresh scan,
    // until the walk has returned. Trials where the scan ended first do not count.
    std::vector<double> latencies;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(1, std::max(2, static_cast<int>(windowed * 0.8)));
    const std::size_t clicks = rounds >= 11 ? 20 : 8;
    for (int trial = 0; trial < 60 && latencies.size() < clicks; ++trial) {
        ui::frmTrawl window(*reg, session, QString::fromStdString(text), options, false, false);
        if (!window.load()) {
            return 1;
        }
        auto* cmdCancel = window.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        std::atomic<bool> clicked{false};
        Clock::time_point posted;
        window.show();
        std::thread clicker([&, wait = delay(random)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            posted = Clock::now();
            QMetaObject::invokeMethod(cmdCancel, "click", Qt::QueuedConnection);
            clicked = true;
        });
        while (window.awaitingActivation() || window.walking()) {
            QCoreApplication::processEvents();
        }
        const auto returned = Clock::now();
        clicker.join();
        const bool paused = !window.scan()->finished() && clicked;
        if (paused) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(returned - posted).count());
        }
        QCoreApplication::processEvents();
        window.close();
    }
    std::sort(latencies.begin(), latencies.end());

    std::printf("search \"%s\": %d keys, %d values, %zu nodes\n", text.c_str(),
                counters.keysScanned, counters.valueNamesScanned, nodes);
    std::printf("bare scan (as tolmark-find)   %8.1f ms\n", bare);
    std::printf("scan window, offscreen        %8.1f ms   ratio of bests %.2f, median ratio of "
                "pairs %.2f (goal <= 1.30)\n",
                inDriver, inDriver / bare, ratios[ratios.size() / 2]);
    std::printf("  with opening the window     %8.1f ms   ratio %.2f\n", windowed, windowed / bare);
    if (process > 0) {
        std::printf("tolmark-find process          %8.1f ms   window scan / process %.2f\n",
                    process, inDriver / process);
    }
    std::printf("longest gap between event passes %.1f ms (goal <= 100)\n", longestGap);
    if (heapPerNode > 0) {
        std::printf("heap held by the window's scan: %.0f bytes per node (goal < 120), "
                    "the hit tree %.0f of them\n",
                    heapPerNode, treePerNode);
    }
    if (!latencies.empty()) {
        std::printf("PAUSE latency over %zu clicks: median %.1f ms, max %.1f ms (goal < 50)\n",
                    latencies.size(), latencies[latencies.size() / 2], latencies.back());
    }
    return 0;
}
