// A check box with the three values the program stores: 0 unchecked, 1 checked,
// 2 grayed. Only the program sets the grayed state; a click toggles between
// checked and unchecked, and a click on a grayed box checks it.
#pragma once

#include <QCheckBox>

namespace tolmark::ui {

class ValueCheckBox final : public QCheckBox {
    Q_OBJECT
public:
    explicit ValueCheckBox(const QString& text, QWidget* parent = nullptr);

    int value() const;
    void setValue(int value);

protected:
    void nextCheckState() override;
};

} // namespace tolmark::ui
