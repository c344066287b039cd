/*
 * Each review starts from a path, chosen in the file dialog or given to open(), which waits while
 * ReviewOpening reads the file and then builds a window with its exports and replay bar. The
 * windows delete themselves when closed, so the command keeps guarded pointers that turn null by
 * themselves. shutDown() ends both the reads still running and the windows still open.
 */
#include "review_command.h"

#include "window_placement.h"

#include "prompts.h"
#include "replay_bar.h"
#include "review_exports.h"
#include "review_opening.h"
#include "review_window.h"
#include "window_host.h"
#include "window_placement.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QToolBar>

#include <algorithm>

namespace sdx {

// prompts_ may refer to what ownPrompts_ holds, so ownPrompts_ has to stay declared before it in
// the class.
ReviewCommand::ReviewCommand(WindowHost &host, Prompts *prompts)
    : host_(host),
      ownPrompts_(prompts ? nullptr
                          : std::make_unique<DialogPrompts>(host.mainWindow()->windowTitle())),
      prompts_(prompts ? *prompts : *ownPrompts_),
      action_(new QAction(QStringLiteral("Re&view Recording..."), this))
{
    if (ownPrompts_)
        ownPrompts_->setOwner(host.mainWindow());
    action_->setObjectName(QStringLiteral("mnuViewReview"));
    action_->setStatusTip(
        QStringLiteral("Open a recording, a data log or a raw capture in a window to review it."));
    connect(action_, &QAction::triggered, this, &ReviewCommand::choose);
    host.addViewCommand(action_, WindowHost::ViewGroup::Recordings);
}

ReviewCommand::~ReviewCommand()
{
    shutDown();
}

void ReviewCommand::shutDown()
{
    // An opening is a local object inside ReviewOpening::read(), whose event loop may still be
    // running, so it is cancelled here and never deleted.
    for (ReviewOpening *opening : findChildren<ReviewOpening *>())
        opening->cancel();
    for (const QPointer<ReviewWindow> &window : windows_)
        delete window.data();
    windows_.clear();
}

std::vector<ReviewWindow *> ReviewCommand::windows() const
{
    std::vector<ReviewWindow *> open;
    for (const QPointer<ReviewWindow> &window : windows_) {
        // The pointer of a closed window stays in the list as null until the next successful
        // open() removes it.
        if (window)
            open.push_back(window.data());
    }
    return open;
}

void ReviewCommand::choose()
{
    FileRequest request;
    request.mode = FileRequest::Mode::Open;
    request.title = QStringLiteral("Review Recording");
    request.initialPath = lastFile_.isEmpty() ? host_.lastPath() : lastFile_;
    request.filters
        = QStringList{QStringLiteral("Recordings and data logs (*.csv *.txt)"),
                      QStringLiteral("Raw captures (*.bin *.raw)"), QStringLiteral("All (*)")};
    const std::optional<QString> chosen = prompts_.file(request);
    if (chosen)
        open(*chosen);
}

ReviewWindow *ReviewCommand::open(const QString &path)
{
    // The dialog belongs to the window the command came from. A window that a collection run has
    // locked would lock the dialog and its Cancel with it: the dialog then stands alone.
    QWidget *owner = QApplication::activeWindow();
    if (!owner || !owner->isEnabled())
        owner = host_.mainWindow()->isEnabled() ? host_.mainWindow() : nullptr;
    // Passing this as the parent is what lets shutDown() find the opening. The outer optional is
    // empty after a cancel, which stays silent; the Result inside holds the file or the reason it
    // cannot be reviewed.
    std::optional<Result<ReviewFile>> read = ReviewOpening::read(path, owner, this);
    if (!read)
        return nullptr;
    Result<ReviewFile> &file = *read;
    if (!file) {
        prompts_.message(QStringLiteral("Error: Cannot review this file."), file.reason());
        return nullptr;
    }
    // Set only after a successful read, so a file that failed does not become the dialog's next
    // starting point.
    lastFile_ = QFileInfo(path).absoluteFilePath();
    auto *window = new ReviewWindow(std::move(file.value()));
    // The exports belong to the window and go with it. Given nullptr they make dialogs owned by
    // the review window, not by the main window.
    new ReviewExports(*window, ownPrompts_ ? nullptr : &prompts_);
    window->setWindowIcon(host_.programIcon());
    new ReplayBar(*window, host_.shownLine());
    host_.shareViewCommands(window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
    windows_.emplace_back(window);
    // Beside the main window and inside the screen, as the plot and the monitor open, and never
    // so narrow that a toolbar folds its controls away (the replay's speed and position).
    int toolBars = 0;
    // The widest bar counts, not the sum: hints of 420 and 610 pixels give 610. This has to follow
    // the exports above, whose buttons widen the review toolbar.
    for (const QToolBar *bar : window->findChildren<QToolBar *>())
        toolBars = std::max(toolBars, bar->sizeHint().width());
    PlaceBeside(*window, *host_.mainWindow(), QSize(toolBars, 0));
    window->show();
    return window;
}

} // namespace sdx
