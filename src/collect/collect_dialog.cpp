/*
 * Shows how far a collection has come and passes on the user's wish to end it. Counts come in
 * through showProgress, which limits how often the bar is repainted, until showDone sets the final
 * state. Neither the buttons nor closing the window hides the dialog; they only emit okRequested
 * or cancelRequested, and the owner must act on it.
 */
#include "collect_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>

namespace sdx {
namespace {

constexpr int kRepaintMs = 33;

// 1440 twips make an inch, so at 96 dpi 15 twips are one pixel: the client area of 4104 by 1644
// becomes 274 by 110 pixels.
QRect twips(const QWidget *widget, int left, int top, int width, int height)
{
    const double scale = widget->logicalDpiX() / 1440.0;
    return QRect(qRound(left * scale), qRound(top * scale), qRound(width * scale),
                 qRound(height * scale));
}

} // namespace

CollectDialog::CollectDialog(int numSamples)
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      lblProgress_(
          new QLabel(QStringLiteral("Please wait while data is being collected..."), this)),
      pbrCollect_(new QProgressBar(this)), okButton_(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("CollectDialog"));
    setWindowTitle(QStringLiteral("Data Collection"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    lblProgress_->setObjectName(QStringLiteral("lblProgress"));
    pbrCollect_->setObjectName(QStringLiteral("pbrCollect"));
    okButton_->setObjectName(QStringLiteral("OKButton"));
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));

    const QRect client = twips(this, 2760, 3756, 4104, 1644);
    setFixedSize(client.size());
    move(client.topLeft());
    lblProgress_->setGeometry(twips(this, 480, 240, 3132, 252));
    pbrCollect_->setGeometry(twips(this, 360, 600, 3372, 252));
    okButton_->setGeometry(twips(this, 600, 1080, 1215, 375));
    cancelButton_->setGeometry(twips(this, 2280, 1080, 1215, 375));
    // The texts must stay whole where the system font is larger than the layout was drawn for.
    lblProgress_->setMinimumWidth(lblProgress_->sizeHint().width());
    if (lblProgress_->sizeHint().width() > lblProgress_->width())
        lblProgress_->resize(lblProgress_->sizeHint().width(), lblProgress_->height());

    // numSamples must be above 0, as a range of 0 to 0 makes the bar a busy indicator.
    pbrCollect_->setRange(0, numSamples);
    pbrCollect_->setValue(0);
    pbrCollect_->setTextVisible(false);
    okButton_->setEnabled(false);
    okButton_->setAutoDefault(false);
    cancelButton_->setEnabled(true);
    cancelButton_->setAutoDefault(false);

    repaint_.setSingleShot(true);
    repaint_.setInterval(kRepaintMs);
    // A count that arrived during the interval is painted now and starts another interval; with
    // none the timer rests, so the next count is painted at once.
    connect(&repaint_, &QTimer::timeout, this, [this] {
        if (pbrCollect_->value() != pending_)
            applyProgress();
    });
    connect(okButton_, &QPushButton::clicked, this, &CollectDialog::okRequested);
    connect(cancelButton_, &QPushButton::clicked, this, &CollectDialog::cancelRequested);
}

void CollectDialog::showProgress(int sampleCount)
{
    pending_ = sampleCount;
    if (!repaint_.isActive())
        applyProgress();
}

// The timer is stopped because the last count is shown at once and needs no later repaint.
// Enabling OK is also what makes done() true.
void CollectDialog::showDone(int sampleCount)
{
    pending_ = sampleCount;
    repaint_.stop();
    pbrCollect_->setValue(pending_);
    cancelButton_->setEnabled(false);
    okButton_->setEnabled(true);
    lblProgress_->setText(QStringLiteral("Done!"));
}

bool CollectDialog::done() const
{
    return okButton_->isEnabled();
}

int CollectDialog::shownProgress() const
{
    return pbrCollect_->value();
}

void CollectDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
    reject();
}

// QDialog also calls this on Esc. The base version is not called, so the dialog stays open.
void CollectDialog::reject()
{
    if (done())
        Q_EMIT okRequested();
    else
        Q_EMIT cancelRequested();
}

void CollectDialog::applyProgress()
{
    pbrCollect_->setValue(pending_);
    repaint_.start();
}

} // namespace sdx
