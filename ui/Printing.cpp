#include "Printing.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QTextLayout>
#include <QTextOption>

#include "Look.h"
#include "Program.h"
#include "output/Output.h"
#include "output/TextPrinter.h"

namespace tolmark::ui {

namespace {

const QString LineBreak = QStringLiteral("\r\n");

// Takes the text printer's lines (each written on its own, with its "\n") as the
// document's lines.
class LineCollector final : public output::Output {
public:
    explicit LineCollector(QStringList& lines) : m_lines(lines) {}
    bool write(std::string_view line) override {
        line.remove_suffix(1);
        m_lines.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        return true;
    }
    std::string error() const override { return {}; }

private:
    QStringList& m_lines;
};

QString uniquePdfPath(const QString& folder, const QDateTime& now) {
    const QString stem = QStringLiteral("tolmark-results-") +
                         QLocale::c().toString(now, QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".pdf"));
    for (int n = 2; QFileInfo::exists(path); ++n) {
        path = QDir(folder).filePath(stem + QLatin1Char('-') + QString::number(n) +
                                     QStringLiteral(".pdf"));
    }
    return path;
}

} // namespace

QString printHeader(const QString& searchText, const QDateTime& printedAt) {
    return QString::fromLatin1(DesignedTitle) + QLatin1Char(' ') + QString::fromLatin1(Version) +
           QStringLiteral(" Search Results") + LineBreak + QStringLiteral("Search Argument: \"") +
           searchText + QLatin1Char('"') + LineBreak + QStringLiteral("Printed: ") +
           QLocale::c().toString(printedAt, QStringLiteral("dd MMM yyyy hh:mm AP")) + LineBreak +
           LineBreak + LineBreak;
}

PrintDocument resultDocument(const engine::HitTree& tree, const QString& searchText,
                             const QDateTime& printedAt) {
    PrintDocument document;
    document.header = printHeader(searchText, printedAt);
    document.lines.reserve(static_cast<qsizetype>(tree.size()));
    LineCollector lines(document.lines);
    output::TextPrinter printer(lines); // escaped as tolmark-find and Save hits as text write
    engine::replayTree(tree, printer);
    return document;
}

RenderResult renderDocument(QPrinter& printer, const PrintDocument& document,
                            const PrintProgress& progress) {
    printer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter;
    if (!painter.begin(&printer)) {
        return RenderResult::Failed;
    }
    painter.setFont(fixedsysFont(10));
    const QFontMetricsF metrics(painter.font(), &printer);
    // The painter's origin is the top left of the printable area.
    const QRectF page(QPointF(0, 0),
                      printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const qreal lineHeight = metrics.lineSpacing();
    const qreal indent = 4 * metrics.horizontalAdvance(QLatin1Char(' '));
    qreal y = 0;

    // The header is one item with its own line breaks; the item's own line end follows it.
    QStringList lines = document.header.split(LineBreak);
    lines.append(document.lines);
    const qsizetype total = lines.size();
    for (qsizetype i = 0; i < total; ++i) {
        // Every 64 lines: enough to keep a progress display and the window responsive.
        if (progress && i % 64 == 0 && !progress(i, total)) {
            printer.abort();
            painter.end();
            return RenderResult::Cancelled;
        }
        // A line too long for the page goes on in rows indented by four characters: every
        // line starts at the margin with its root's name, so a row that continues a long
        // name can never be read as a line of its own.
        QTextLayout layout(lines[i], painter.font(), &printer);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            const qreal x = row.lineNumber() == 0 ? 0 : indent;
            row.setLineWidth(page.width() - x);
            row.setPosition(QPointF(x, height));
            height += row.height();
        }
        layout.endLayout();
        height = std::max(lineHeight, height);
        if (y > 0 && y + height > page.height()) {
            if (!printer.newPage()) {
                painter.end();
                return RenderResult::Failed;
            }
            y = 0;
        }
        layout.draw(&painter, QPointF(0, y));
        y += height;
        if (printer.printerState() == QPrinter::Error) {
            painter.end();
            return RenderResult::Failed;
        }
    }
    if (progress) {
        progress(total, total);
    }
    return painter.end() && printer.printerState() != QPrinter::Error ? RenderResult::Done
                                                                      : RenderResult::Failed;
}

PrintResult printResults(const PrintDocument& document, const QString& pdfFolder, bool forcePdf,
                         const PrintProgress& progress) {
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (!forcePdf && !defaultPrinter.isNull()) {
        QPrinter printer(defaultPrinter, QPrinter::HighResolution);
        switch (renderDocument(printer, document, progress)) {
        case RenderResult::Done:
            return {PrintOutcome::Printed, {}};
        case RenderResult::Cancelled:
            return {PrintOutcome::Cancelled, {}};
        case RenderResult::Failed:
            break;
        }
        return {};
    }
    QString folder = pdfFolder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return {};
    }
    const QString path = uniquePdfPath(folder, QDateTime::currentDateTime());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setDocName(QStringLiteral("tolmark search results"));
    const RenderResult rendered = renderDocument(printer, document, progress);
    if (rendered != RenderResult::Done) {
        QFile::remove(path);
        return {rendered == RenderResult::Cancelled ? PrintOutcome::Cancelled
                                                    : PrintOutcome::Abandoned,
                {}};
    }
    return {PrintOutcome::SavedAsPdf, path};
}

} // namespace tolmark::ui
