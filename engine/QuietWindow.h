// A scan window that shows nothing and never pauses: what command-line scans and
// benchmarks run the engine with. Override showMessage to see failure messages.
#pragma once

#include <string>

#include "KeyWalk.h"

namespace tolmark::engine {

class QuietWindow : public ScanWindow {
public:
    void pump() override {}
    void togglePause() override {}
    bool autoStop() override { return false; }
    bool isMinimized() override { return false; }
    void restoreAndForeground() override {}
    void showCompletion() override {}
    void showMessage(const std::string&) override {}
    bool showsScanningPath() override { return false; }
};

} // namespace tolmark::engine
