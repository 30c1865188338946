// How the windows look: form units (twips, 15 to a pixel), the fonts the
// windows were designed with mapped onto the nearest installed families, the
// colours of live displays and captions, and the window frame every form uses.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <Qt>

class QLabel;
class QWidget;

namespace tolmark::ui {

// Twips to pixels, rounded.
int twips(int value);
// Places `widget` at a position and size given in twips (relative to its parent).
void placeTwips(QWidget* widget, int x, int y, int width, int height);

// The design fonts; each falls back to a free family of the same kind.
QFont fixedsysFont(qreal pointSize);
QFont sansFont(qreal pointSize, bool bold = false, bool italic = false);
QFont serifFont(qreal pointSize, bool bold = false);
QFont timesFont(qreal pointSize, bool bold = false);
QFont stencilFont(qreal pointSize, bool bold = false, bool underline = false);
// Controls without a font of their own use the forms' default, sans 8.25.
QFont defaultFont();
// A fixed-pitch face the system really has (for dumps whose columns must line up).
QFont fixedPitchFont(qreal pointSize);

// Captions keep the designed geometry, so the font must fit them: for each captioned
// control of `window` (buttons, check boxes, option buttons, frames and labels other
// than live displays and word-wrapped ones), of its font's families that the system
// has and that scale smoothly, the one that fits at the largest size (up to the
// designed one, down to two thirds of it) measured against the room the style gives
// the caption, and still draws every character there. A control's property
// "otherCaptions" (a QStringList) names captions it shows later, which must fit too.
// Controls without a caption get a face that draws registry paths.
void fitCaptions(QWidget* window);

// Yellow text on black with a sunken border: the live displays, whose texts change
// and are fitted where they are set.
void makeLiveDisplay(QLabel* label);
// Blue caption text on the window's own background.
void makeBlueCaption(QLabel* label);

// Check boxes and option buttons with the narrow gap between box and caption the
// forms were designed with, so their captions fit the designed widths.
QString compactBoxesStyle();

// A fixed single border with title, system menu, minimize and close but no maximize.
Qt::WindowFlags fixedFormFlags();
// Moves a top-level window to the centre of its screen.
void centreOnScreen(QWidget* window);

} // namespace tolmark::ui
