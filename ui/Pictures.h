// The program's own pictures, drawn in code: the six images of the hit tree
// and the eight frames of the minimized scan window's icon animation.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tolmark::ui {

inline constexpr int TreeImageCount = 6;
inline constexpr int AnimationFrameCount = 8;

// Tree image 1..6 (16 x 16): 1 matched key, 2 open key (unused by the tree), 3 root,
// 4 text value, 5 binary or number value, 6 key on the way to a hit.
QPixmap treeImage(int image);
// Animation frame 1..8 (32 x 32): a magnifier circling over a page of keys.
QPixmap animationFrame(int frame);

QIcon treeIcon(int image);
// Tree image 1..6 of a record recovered from what a hive freed: the same picture, paler,
// struck through in red.
QIcon deletedTreeIcon(int image);
QIcon animationIcon(int frame);

} // namespace tolmark::ui
