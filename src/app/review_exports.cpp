/*
 * Two actions added to the review window's toolbar each ask for a path, write the file and report
 * a failure in a message. They share ask() and the last path written, so an export of either kind
 * sets the folder where the next one starts. An empty path from ask() means the dialog gave no
 * file, and the export ends quietly.
 */
#include "review_exports.h"

#include "core/save_replacing.h"
#include "plot_export.h"
#include "plot_library.h"
#include "prompts.h"
#include "review/review_export.h"
#include "review_window.h"

#include <QAction>
#include <QFileInfo>
#include <QToolBar>

namespace sdx {

// As a child of the window, this object is deleted with it, so the reference window_ holds for as
// long as the actions can be used.
ReviewExports::ReviewExports(ReviewWindow &window, Prompts *prompts)
    : QObject(&window), window_(window),
      ownPrompts_(prompts ? nullptr : std::make_unique<DialogPrompts>(window.windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_)
{
    if (ownPrompts_)
        ownPrompts_->setOwner(&window);
    // The window's constructor makes this bar and names it; the name has to be the same in both
    // places for the bar to be found.
    auto *bar = window.findChild<QToolBar *>(QStringLiteral("reviewToolBar"));
    bar->addSeparator();
    QAction *data = bar->addAction(QStringLiteral("Export &Data..."));
    data->setObjectName(QStringLiteral("exportDataAction"));
    data->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    data->setToolTip(QStringLiteral("Save every frame in view as CSV, with its times (Ctrl+E)"));
    connect(data, &QAction::triggered, this, &ReviewExports::exportData);
    QAction *picture = bar->addAction(QStringLiteral("Export Pict&ure..."));
    picture->setObjectName(QStringLiteral("exportPictureAction"));
    picture->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    picture->setToolTip(QStringLiteral("Save the picture as PNG, SVG or PDF (Ctrl+Shift+E)"));
    connect(picture, &QAction::triggered, this, &ReviewExports::exportPicture);
    // As the toolbar's other buttons: reached with Tab, showing and answering their Alt key (I is
    // Zoom In's here).
    for (QAction *action : {data, picture}) {
        // Qt takes the & out of the icon text it derives by itself, and a tool button shows the
        // icon text; setting it to the full text keeps the Alt key.
        action->setIconText(action->text());
        // With TabFocus a click does not take the focus, so the arrow keys go on panning a plot
        // that has it.
        if (QWidget *button = bar->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }
}

// Defined here because the header only declares DialogPrompts, and unique_ptr needs the complete
// type to delete it.
ReviewExports::~ReviewExports() = default;

// Both start where the last one went, else beside the file under review.
QString ReviewExports::ask(const QString &title, const QString &fileName, const QString &suffix,
                           const QStringList &filters)
{
    FileRequest request;
    request.mode = FileRequest::Mode::Save;
    request.title = title;
    // Only the folder is kept: after an export to /data/out/a.csv the next dialog starts in
    // /data/out.
    request.initialPath
        = QFileInfo(lastPath_.isEmpty() ? window_.file().path() : lastPath_).absolutePath();
    request.fileName = fileName + u'.' + suffix;
    request.defaultSuffix = suffix;
    request.filters = filters;
    request.confirmOverwrite = true;
    return prompts_.file(request).value_or(QString());
}

void ReviewExports::exportData()
{
    // The view when the command is given.
    const std::uint64_t first = window_.viewFirst();
    // The same two numbers go into the suggested name and the rows written: a view from 100 to 250
    // of run.csv is offered as run-frames-100-250.csv.
    const std::uint64_t end = window_.viewEnd();
    const QString path = ask(QStringLiteral("Export Data"),
                             QStringLiteral("%1-frames-%2-%3")
                                 .arg(QFileInfo(window_.file().path()).completeBaseName())
                                 .arg(first)
                                 .arg(end),
                             QStringLiteral("csv"),
                             {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All (*)")});
    if (path.isEmpty())
        return;
    const Status written = SaveReplacing(
        path, [&](QIODevice &out) { return WriteReviewCsv(window_.file(), first, end, out); });
    if (!written) {
        prompts_.message(QStringLiteral("Error: Cannot export the data to %1.").arg(path),
                         written.reason());
        return;
    }
    // Reached only after a successful write, so a folder that could not be written to is not
    // offered again.
    lastPath_ = path;
}

void ReviewExports::exportPicture()
{
    // completeBaseName() drops just the last suffix, so run.2.csv is offered as run.2.png.
    const QString path
        = ask(QStringLiteral("Export Picture"), QFileInfo(window_.file().path()).completeBaseName(),
              QStringLiteral("png"),
              {QStringLiteral("PNG Images (*.png)"), QStringLiteral("SVG Drawings (*.svg)"),
               QStringLiteral("PDF Documents (*.pdf)")});
    if (path.isEmpty())
        return;
    // The window gives its plot this object name when it builds it, and the lookup depends on it.
    auto *plot = window_.findChild<QCustomPlot *>(QStringLiteral("reviewPlot"));
    if (const Status written = WritePicture(*plot, path); !written) {
        prompts_.message(QStringLiteral("Error: Cannot export the picture to %1.").arg(path),
                         written.reason());
        return;
    }
    lastPath_ = path;
}

} // namespace sdx
