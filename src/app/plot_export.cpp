/*
 * Writes what the plot window shows, as a picture or as CSV data. Both exports take the same path:
 * a request built from the last export's folder, the file dialog, then a write through
 * SaveReplacing, with a message if that fails. The picture's format follows from the file name's
 * suffix alone, whichever filter was picked in the dialog. The last path is shared by both exports
 * and moves only after a successful write.
 */
#include "plot_export.h"

#include "core/save_replacing.h"
#include "plot/csv_export.h"
#include "plot_library.h"
#include "plot_window.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <bit>

namespace sdx {

namespace {

// Vector output keeps lines as lines and text as text.
void paintVectors(QCustomPlot &plot, QPaintDevice &device)
{
    // The painter's window is the plot's rectangle in pixels, which Qt stretches over the whole
    // device, so the drawing fills the page or image whatever the device's own units are.
    QCPPainter painter(&device);
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    painter.setWindow(plot.rect());
    plot.toPainter(&painter, plot.width(), plot.height());
}

Status paint(QCustomPlot &plot, const QString &suffix, QIODevice &file)
{
    if (suffix == QLatin1String("png")) {
        QImageWriter writer(&file, "png");
        if (!writer.write(plot.toPixmap(plot.width(), plot.height()).toImage()))
            return Status::failure(writer.errorString());
        return {};
    }
    if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(plot.size());
        svg.setViewBox(plot.rect());
        svg.setTitle(plot.window()->windowTitle());
        paintVectors(plot, svg);
        return {};
    }
    // Only pdf is left here, because WritePicture refuses suffixes that PictureSuffixes does not
    // list.
    QPdfWriter pdf(&file);
    pdf.setTitle(plot.window()->windowTitle());
    // At the plot's own resolution one PDF dot matches one plot pixel, so line widths and text
    // keep their proportions. The page is sized in points, 72 to the inch: a plot 800 pixels wide
    // at 96 dpi gives 800 * 72 / 96 = 600 points. Without the zero margins the drawing area would
    // be smaller than that page.
    pdf.setResolution(plot.logicalDpiX());
    pdf.setPageMargins(QMarginsF());
    pdf.setPageSize(QPageSize(plot.size() * 72.0 / plot.logicalDpiX(), QPageSize::Point));
    paintVectors(plot, pdf);
    return {};
}

} // namespace

QStringList PictureSuffixes()
{
    return {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("pdf")};
}

Status WritePicture(QCustomPlot &plot, const QString &path)
{
    // Lower case, so that "Plot.PNG" is taken as png; a name without a suffix gives an empty
    // string and is refused.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!PictureSuffixes().contains(suffix))
        return Status::failure(QStringLiteral("Choose a name that ends in .png, .svg or .pdf."));
    // On the plot's own background, as on screen: a transparent one loses the axes and the dark
    // curves on a dark page. The canvas draws its background itself and keeps no brush.
    plot.setBackground(plot.palette().color(QPalette::Base));
    Status written = SaveReplacing(path, [&](QIODevice &out) { return paint(plot, suffix, out); });
    // Put back after a failed write too, as the status is returned only afterwards.
    plot.setBackground(Qt::NoBrush);
    return written;
}

// Both exports start where the last one went, and propose "plot" with the kind's suffix.
FileRequest PlotWindow::exportRequest(const QString &title, const QString &suffix,
                                      const QStringList &filters) const
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = title;
    request.initialPath
        = lastPath_.isEmpty() ? QDir::homePath() : QFileInfo(lastPath_).absolutePath();
    request.fileName = QStringLiteral("plot.") + suffix;
    request.defaultSuffix = suffix;
    request.filters = filters;
    request.confirmOverwrite = true;
    return request;
}

void PlotWindow::exportData()
{
    // What is shown when the command is given, whatever arrives while the dialog is open.
    CsvRequest request{visibleRange(), origin_, {}, clock_, &history_.marks()};
    // The highest bit set decides how many channels are looked at: a mask of binary 101 has width
    // 3, so channels 0 to 2 get columns unless hidden, channel 1 included although its bit is
    // clear. A mask of zero gives no columns.
    const auto channels = std::size_t(std::bit_width(history_.channelsSeen()));
    for (std::size_t k = 0; k < channels; ++k) {
        if (!hidden_.test(k))
            request.columns.push_back({k, names_[k]});
    }
    const std::optional<QString> path = prompts_.file(
        exportRequest(QStringLiteral("Export Data"), QStringLiteral("csv"),
                      {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All (*)")}));
    // A cancelled dialog leaves the folder for the next export as it was.
    if (!path)
        return;
    const Status written
        = SaveReplacing(*path, [&](QIODevice &out) { return WriteCsv(history_, request, out); });
    if (!written) {
        prompts_.message(QStringLiteral("Error: Cannot export the data to %1.").arg(*path),
                         written.reason());
        return;
    }
    lastPath_ = *path;
}

void PlotWindow::exportPicture()
{
    const std::optional<QString> path = prompts_.file(
        exportRequest(QStringLiteral("Export Picture"), QStringLiteral("png"),
                      {QStringLiteral("PNG Images (*.png)"), QStringLiteral("SVG Drawings (*.svg)"),
                       QStringLiteral("PDF Documents (*.pdf)")}));
    if (!path)
        return;
    if (const Status written = WritePicture(*plot_, *path); !written) {
        prompts_.message(QStringLiteral("Error: Cannot export the picture to %1.").arg(*path),
                         written.reason());
        return;
    }
    lastPath_ = *path;
}

} // namespace sdx
