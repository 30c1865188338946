#include "HitExport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>
#include <string>

#include "Program.h"
#include "output/CsvPrinter.h"
#include "output/JsonPrinter.h"
#include "output/Output.h"
#include "output/RegPrinter.h"
#include "output/TextPrinter.h"
#include "output/ValueData.h"
#include "registry/Text.h"

namespace tolmark::ui {

namespace {

// A file being written in place of another, which it replaces only when committed.
class SaveFileOutput final : public output::Output {
public:
    explicit SaveFileOutput(QSaveFile& file) : m_file(file) {}
    bool write(std::string_view bytes) override {
        if (!m_error.empty()) {
            return false;
        }
        if (m_file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
            m_error = toUtf8(m_file.errorString());
            return false;
        }
        return true;
    }
    std::string error() const override { return m_error; }

private:
    QSaveFile& m_file;
    std::string m_error;
};

std::unique_ptr<engine::HitSink> printerFor(HitFormat format, output::Output& out) {
    switch (format) {
    case HitFormat::Csv:
        return std::make_unique<output::CsvPrinter>(out);
    case HitFormat::JsonLines:
        return std::make_unique<output::JsonPrinter>(out);
    case HitFormat::Reg:
        return std::make_unique<output::RegPrinter>(out);
    case HitFormat::Text:
        break;
    }
    return std::make_unique<output::TextPrinter>(out);
}

} // namespace

QStringList hitFormatFilters() {
    return {QStringLiteral("Text list (*.txt)"), QStringLiteral("CSV (*.csv)"),
            QStringLiteral("JSON lines, as tolmark-find --json (*.jsonl *.json)"),
            QStringLiteral("Registry file for regedit (*.reg)")};
}

QString hitFormatSuffix(HitFormat format) {
    switch (format) {
    case HitFormat::Csv:
        return QStringLiteral("csv");
    case HitFormat::JsonLines:
        return QStringLiteral("jsonl");
    case HitFormat::Reg:
        return QStringLiteral("reg");
    case HitFormat::Text:
        break;
    }
    return QStringLiteral("txt");
}

std::optional<HitFormat> hitFormatOfSuffix(const QString& file) {
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QStringLiteral("json")) {
        return HitFormat::JsonLines;
    }
    for (const HitFormat format :
         {HitFormat::Text, HitFormat::Csv, HitFormat::JsonLines, HitFormat::Reg}) {
        if (suffix == hitFormatSuffix(format)) {
            return format;
        }
    }
    return std::nullopt;
}

HitSaveChoice hitSaveChoice(const QString& filter, const QString& file) {
    if (const std::optional<HitFormat> typed = hitFormatOfSuffix(file)) {
        return {file, *typed};
    }
    const qsizetype chosen = hitFormatFilters().indexOf(filter);
    const HitFormat format = chosen < 0 ? HitFormat::Text : static_cast<HitFormat>(chosen);
    return {file + QLatin1Char('.') + hitFormatSuffix(format), format};
}

std::optional<HitSaveChoice> askWhereToSave(QWidget* parent, const QString& title) {
    // The folder saved into last in this run, else the user's documents.
    static QString folder = [] {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return QFileInfo(documents).isDir() ? documents : QDir::homePath();
    }();
    const QStringList filters = hitFormatFilters();
    QFileDialog dialog(parent, title, folder);
    dialog.setObjectName(QStringLiteral("saveHitsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // A name typed without a suffix gets the chosen filter's, before the dialog asks
    // whether to replace a file of that name. The Windows dialog adds a default suffix
    // to every name whose suffix the system has not registered (.reg.txt for a typed
    // .reg in a fresh profile), so there the suffix is added below instead.
#ifndef Q_OS_WIN
    const auto suffixOf = [&filters](const QString& filter) {
        const qsizetype chosen = filters.indexOf(filter);
        return hitFormatSuffix(chosen < 0 ? HitFormat::Text : static_cast<HitFormat>(chosen));
    };
    dialog.setDefaultSuffix(suffixOf(filters.first()));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, suffixOf](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
#endif
    HitSaveChoice choice;
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        const QString answered = dialog.selectedFiles().constFirst();
        choice = hitSaveChoice(dialog.selectedNameFilter(), answered);
        // A suffix added here to a name the dialog took as it stood: a file of the new
        // name is replaced only once the user has confirmed it in the dialog.
        if (choice.file == answered || !QFileInfo::exists(choice.file)) {
            break;
        }
        dialog.selectFile(choice.file);
    }
    folder = QFileInfo(choice.file).absolutePath();
    return choice;
}

QString hitsAsText(const engine::HitTree& tree) {
    output::StringOutput out;
    output::TextPrinter printer(out);
    engine::replayTree(tree, printer);
    return fromUtf8(out.text());
}

QMimeData* hitsForClipboard(const engine::HitTree& tree) {
    // Counted first, so the text is made once, in a buffer of its size.
    class Count final : public output::Output {
    public:
        bool write(std::string_view bytes) override {
            size += bytes.size();
            return true;
        }
        std::string error() const override { return {}; }
        std::size_t size = 0;
    } count;
    output::TextPrinter counter(count);
    engine::replayTree(tree, counter);
    class Fill final : public output::Output {
    public:
        explicit Fill(QByteArray& bytes) : m_bytes(bytes) {}
        bool write(std::string_view bytes) override {
            m_bytes.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
            return true;
        }
        std::string error() const override { return {}; }

    private:
        QByteArray& m_bytes;
    };
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(count.size));
    Fill fill(bytes);
    output::TextPrinter printer(fill);
    engine::replayTree(tree, printer);
    auto* mime = new QMimeData;
    // The printer escapes every name, so the text is UTF-8 as it stands.
    mime->setData(QStringLiteral("text/plain"), bytes);
    return mime;
}

namespace {

// Writes what `feed` gives the printer of `format` to `file`, replacing it only once
// all of it was written; what the format had to leave out goes to `warnings`.
template <class Feed>
QString saveThrough(const QString& file, HitFormat format, QStringList* warnings, Feed feed) {
    QSaveFile target(file);
    // In text mode the line ends become CR LF on Windows (and stay LF elsewhere).
    const QIODevice::OpenMode mode =
        format == HitFormat::Text ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly;
    if (!target.open(mode)) {
        return QStringLiteral("Cannot write %1: %2").arg(file, target.errorString());
    }
    SaveFileOutput out(target);
    const std::unique_ptr<engine::HitSink> printer = printerFor(format, out);
    if (!feed(*printer) || !out.error().empty()) {
        target.cancelWriting();
        return QStringLiteral("Cannot write %1: %2").arg(file, fromUtf8(out.error()));
    }
    if (!target.commit()) {
        return QStringLiteral("Cannot write %1: %2").arg(file, target.errorString());
    }
    if (const auto* reg = dynamic_cast<const output::RegPrinter*>(printer.get());
        reg != nullptr && warnings != nullptr) {
        for (const registry::Notice& notice : reg->notices()) {
            warnings->append(fromUtf8(notice.message));
        }
    }
    return {};
}

} // namespace

QString saveHits(const engine::HitTree& tree, const QString& file, HitFormat format,
                 QStringList* warnings) {
    return saveThrough(file, format, warnings,
                       [&](engine::HitSink& printer) { return engine::replayTree(tree, printer); });
}

QString saveHitNodes(const engine::HitTree& tree, const std::vector<std::uint32_t>& nodes,
                     const QString& file, HitFormat format, QStringList* warnings) {
    return saveThrough(file, format, warnings, [&](engine::HitSink& printer) {
        if (!printer.begin()) {
            return false;
        }
        for (const std::uint32_t node : nodes) {
            if (!printer.node(tree, node)) {
                return false;
            }
        }
        return printer.end();
    });
}

QString valueDataText(std::uint32_t type, std::string_view data) {
    const output::DecodedData decoded = output::decodeData(type, data);
    switch (decoded.shape) {
    case output::DataShape::Number:
        return QString::number(decoded.number);
    case output::DataShape::Text:
        return fromUtf8(std::string(decoded.text));
    case output::DataShape::List: {
        QStringList lines;
        for (const std::string_view line : decoded.list) {
            lines.append(fromUtf8(std::string(line)));
        }
        return lines.join(QLatin1Char('\n'));
    }
    case output::DataShape::Bytes:
        break;
    }
    std::string hex;
    output::appendStoredHex(hex, type, data);
    return QString::fromLatin1(hex);
}

void tellSaveOutcome(QWidget* parent, const QString& file, const QString& problem,
                     const QStringList& warnings) {
    if (!problem.isEmpty()) {
        showMessageBox(parent, problem, programTitle(), QMessageBox::Warning);
    } else if (!warnings.isEmpty()) {
        showMessageBox(parent, file + QStringLiteral(":\n") + warnings.join(QLatin1Char('\n')),
                       programTitle(), QMessageBox::Warning);
    }
}

} // namespace tolmark::ui
