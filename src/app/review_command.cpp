#include "review_command.h"

#include "prompts.h"
#include "review_exports.h"
#include "review_window.h"
#include "window_host.h"

#include <QAction>
#include <QFileInfo>

#include <algorithm>

namespace sdx {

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
    for (const QPointer<ReviewWindow> &window : windows_)
        delete window.data();
    windows_.clear();
}

std::vector<ReviewWindow *> ReviewCommand::windows() const
{
    std::vector<ReviewWindow *> open;
    for (const QPointer<ReviewWindow> &window : windows_) {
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
    Result<ReviewFile> file = ReviewFile::open(path);
    if (!file) {
        prompts_.message(QStringLiteral("Error: Cannot review this file."), file.reason());
        return nullptr;
    }
    lastFile_ = QFileInfo(path).absoluteFilePath();
    auto *window = new ReviewWindow(std::move(file.value()));
    new ReviewExports(*window, ownPrompts_ ? nullptr : &prompts_);
    window->setWindowIcon(host_.programIcon());
    host_.shareViewCommands(window);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
    windows_.emplace_back(window);
    window->show();
    return window;
}

} // namespace sdx
