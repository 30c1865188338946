#include "ValueCheckBox.h"

#include "settings/Options.h"

namespace tolmark::ui {

ValueCheckBox::ValueCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setTristate(true);
}

int ValueCheckBox::value() const {
    switch (checkState()) {
    case Qt::Checked:
        return settings::Checked;
    case Qt::PartiallyChecked:
        return settings::Grayed;
    default:
        return settings::Unchecked;
    }
}

void ValueCheckBox::setValue(int value) {
    setCheckState(value == settings::Checked  ? Qt::Checked
                  : value == settings::Grayed ? Qt::PartiallyChecked
                                              : Qt::Unchecked);
}

void ValueCheckBox::nextCheckState() {
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace tolmark::ui
