#include "review_opening.h"

#include "core/inert_text.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>

namespace sdx {

ReviewOpening::ReviewOpening(const QString &path, QWidget *owner, Done done, QObject *parent)
    : QObject(parent), path_(path), done_(std::move(done)), dialog_(new QProgressDialog(owner))
{
    dialog_->setObjectName(QStringLiteral("reviewOpening"));
    dialog_->setWindowTitle(QStringLiteral("Review Recording"));
    // The name as the file system has it may hold anything: made inert, and cut in the middle
    // when it would make the dialog wider than a screen.
    const int widest = dialog_->fontMetrics().averageCharWidth() * 60;
    const QString name = dialog_->fontMetrics().elidedText(InertText(QFileInfo(path).fileName()),
                                                           Qt::ElideMiddle, widest);
    dialog_->setLabelText(QStringLiteral("Reading %1\u2026").arg(name));
    dialog_->setCancelButtonText(QStringLiteral("Cancel"));
    // Wide enough for its title and a long file name's first part.
    dialog_->setMinimumWidth(dialog_->fontMetrics().averageCharWidth() * 45);
    dialog_->setRange(0, kSteps);
    dialog_->setMinimumDuration(kShowAfterMs);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
    dialog_->setValue(0);
    connect(dialog_, &QProgressDialog::canceled, this, &ReviewOpening::cancel);
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &ReviewOpening::showProgress);
    poll_.start();
    worker_ = std::thread([this] {
        result_ = ReviewFile::open(path_, [this](qint64 read, qint64 size) {
            shared_.size.store(size, std::memory_order_relaxed);
            shared_.read.store(read, std::memory_order_relaxed);
            return !shared_.cancelled.load(std::memory_order_relaxed);
        });
        QMetaObject::invokeMethod(this, &ReviewOpening::finish, Qt::QueuedConnection);
    });
}

// The worker stops within a piece; the result it posts goes with this object.
ReviewOpening::~ReviewOpening()
{
    shared_.cancelled = true;
    if (worker_.joinable())
        worker_.join();
    delete dialog_.data();
}

std::optional<Result<ReviewFile>> ReviewOpening::read(const QString &path, QWidget *owner,
                                                      QObject *parent)
{
    std::optional<Result<ReviewFile>> read;
    QEventLoop loop;
    const ReviewOpening opening(
        path, owner,
        [&](std::optional<Result<ReviewFile>> result) {
            read = std::move(result);
            loop.quit();
        },
        parent);
    loop.exec();
    return read;
}

QProgressDialog *ReviewOpening::dialog() const
{
    return dialog_;
}

void ReviewOpening::cancel()
{
    shared_.cancelled = true;
    if (dialog_)
        dialog_->hide();
}

void ReviewOpening::showProgress()
{
    const qint64 size = shared_.size.load(std::memory_order_relaxed);
    const qint64 read = shared_.read.load(std::memory_order_relaxed);
    if (dialog_ && size > 0 && !shared_.cancelled)
        dialog_->setValue(int(double(read) / double(size) * kSteps));
}

void ReviewOpening::finish()
{
    if (ended_)
        return;
    ended_ = true;
    poll_.stop();
    worker_.join();
    const bool cancelled = shared_.cancelled;
    std::optional<Result<ReviewFile>> result;
    if (!cancelled)
        result = std::move(result_);
    result_.reset();
    // What follows the dialog (a window) is shown before the dialog goes, so that the program
    // never stands without a window in between.
    Done done = std::move(done_);
    if (done)
        done(std::move(result));
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
    }
}

} // namespace sdx
