// The start-up splash: a blue borderless panel with the program's name and
// version in yellow, shown while the main window restores its settings.
#pragma once

#include <QFrame>

class QLabel;

namespace tolmark::ui {

class splash final : public QFrame {
    Q_OBJECT
public:
    explicit splash(QWidget* parent = nullptr);
    // Sets the version text and centres the window.
    void load();

private:
    QLabel* Label1;
    QLabel* lblVersion;
};

} // namespace tolmark::ui
