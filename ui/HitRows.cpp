#include "HitRows.h"

#include <QDateTime>
#include <ctime>

#include "output/ValueData.h"

namespace tolmark::ui {

namespace {

// FILETIME of 1970-01-01T00:00:00Z, in 100 ns units since 1601.
constexpr std::uint64_t UnixEpoch = 116444736000000000ULL;

} // namespace

bool HitRows::isHit(std::size_t node) const {
    const engine::NodeKind kind = m_tree.kind(node);
    return kind == engine::NodeKind::Value ||
           (kind == engine::NodeKind::Key && m_tree.image(node) == engine::ImageKeyHit);
}

std::string_view HitRows::name(std::size_t node) const {
    // A value's text is its shown name, "=" and its display text: what comes before the
    // display text, without making a view of the node (sorts and filters ask often).
    const std::string_view text = m_tree.text(node);
    if (!isValue(node)) {
        return text;
    }
    return text.substr(0, text.size() - m_tree.valueData(node).size() - 1);
}

std::string_view HitRows::displayText(std::size_t node) const {
    return isValue(node) ? m_tree.valueData(node) : std::string_view();
}

std::uint64_t HitRows::size(std::size_t node) const {
    if (!isValue(node)) {
        return 0;
    }
    // A string's data may be put together in the view itself: measured while it lives.
    const engine::TreeNode item = m_tree[node];
    return output::storedSize(item.valueType, item.data);
}

QString localTimeText(std::uint64_t filetime) {
    if (filetime == 0) {
        return {};
    }
    const qint64 seconds =
        static_cast<qint64>(filetime / 10000000) - static_cast<qint64>(UnixEpoch / 10000000);
    // The C library's conversion: filtering a million rows converts a time for every
    // key, and QDateTime's is many times slower. Times it cannot convert (before 1970
    // on Windows) go through QDateTime.
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    const bool converted = seconds >= 0 && localtime_s(&local, &clock) == 0;
#else
    const bool converted = localtime_r(&clock, &local) != nullptr;
#endif
    if (converted) {
        char text[32];
        const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        if (length > 0) {
            return QString::fromLatin1(text, static_cast<qsizetype>(length));
        }
    }
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace tolmark::ui
