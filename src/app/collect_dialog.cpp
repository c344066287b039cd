/*
 * Builds a fixed-size progress dialog and turns counts, completion and loss into what it shows.
 * showProgress paints at once or leaves the newest count in pending_ for the repaint_ timer, while
 * showDone and showLost go through showCount, which does not wait for it. Whether OK is enabled is
 * the one record that the run is done, and reject reads it to choose the signal. The dialog does
 * not hide itself; that is left to the receiver of the signal.
 */
#include "collect_dialog.h"

#include "fixed_layout.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace sdx {
namespace {

// Least time between two paints of the bar during a burst, about 30 a second.
constexpr int kRepaintMs = 33;

QString waitingText()
{
    return QStringLiteral("Please wait while data is being collected...");
}

constexpr Twips kClient{2760, 3756, 4104, 1644};
constexpr Twips kLabel{480, 240, 3132, 252};
constexpr Twips kBar{360, 600, 3372, 252};
constexpr Twips kOk{600, 1080, 1215, 375};
constexpr Twips kCancel{2280, 1080, 1215, 375};

} // namespace

// A window with an owner is that window's transient: window managers keep it above the owner and
// out of the task bar, however the focus moves.
CollectDialog::CollectDialog(int numSamples, QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      lblProgress_(new QLabel(waitingText(), this)), pbrCollect_(new QProgressBar(this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)), numSamples_(numSamples)
{
    setObjectName(QStringLiteral("CollectDialog"));
    setWindowTitle(QStringLiteral("Data Collection"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    lblProgress_->setObjectName(QStringLiteral("lblProgress"));
    pbrCollect_->setObjectName(QStringLiteral("pbrCollect"));
    okButton_->setObjectName(QStringLiteral("OKButton"));
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));

    pbrCollect_->setRange(0, numSamples);
    pbrCollect_->setValue(0);
    pbrCollect_->setFormat(QStringLiteral("%v of %m"));
    pbrCollect_->setTextVisible(true);

    // The layout makes room for the longest texts the dialog shows: the label after a lost line
    // and the bar at its end.
    const QString waiting = lblProgress_->text();
    const QString lost = lostText(numSamples, numSamples);
    const QFontMetrics metrics = lblProgress_->fontMetrics();
    if (metrics.horizontalAdvance(lost) > metrics.horizontalAdvance(waiting))
        lblProgress_->setText(lost);
    pbrCollect_->setValue(numSamples);
    FixedLayout layout(*this);
    layout.place(lblProgress_, kLabel);
    layout.place(pbrCollect_, kBar);
    layout.place(okButton_, kOk);
    layout.place(cancelButton_, kCancel);
    setFixedSize(layout.fit(kClient.width, kClient.height));
    lblProgress_->setText(waiting);
    pbrCollect_->setValue(0);
    // kClient serves twice: its size went into the fit above, its position places the dialog here.
    move(ScreenScale(*this).rect(kClient).topLeft());
    okButton_->setEnabled(false);
    // In a QDialog an auto-default button can answer Enter without being made the default. With
    // this off for both, neither does so until showDone or showLost names one.
    okButton_->setAutoDefault(false);
    cancelButton_->setEnabled(true);
    cancelButton_->setAutoDefault(false);

    repaint_.setSingleShot(true);
    repaint_.setInterval(kRepaintMs);
    // A tick paints only if a newer count is waiting. applyProgress starts the timer again, so
    // ticks go on during a burst and end once the bar has caught up.
    connect(&repaint_, &QTimer::timeout, this, [this] {
        if (pbrCollect_->value() != pending_)
            applyProgress();
    });
    connect(okButton_, &QPushButton::clicked, this, &CollectDialog::okRequested);
    connect(cancelButton_, &QPushButton::clicked, this, &CollectDialog::cancelRequested);
}

void CollectDialog::showProgress(int sampleCount)
{
    // Frames again after a loss: the line is back (reconnected), and the run goes on.
    if (lost_) {
        lost_ = false;
        lblProgress_->setText(waitingText());
    }
    // Counts 1, 2 and 3 arriving within one interval paint 1 at once and 3 at the tick; 2 is
    // overwritten here and not shown.
    pending_ = sampleCount;
    if (!repaint_.isActive())
        applyProgress();
}

void CollectDialog::showDone(int sampleCount)
{
    showCount(sampleCount);
    cancelButton_->setEnabled(false);
    okButton_->setEnabled(true);
    okButton_->setDefault(true);
    okButton_->setFocus();
    lblProgress_->setText(QStringLiteral("Done!"));
}

// OK stays disabled, so Esc and the window frame still ask for Cancel.
void CollectDialog::showLost(int sampleCount)
{
    showCount(sampleCount);
    cancelButton_->setDefault(true);
    cancelButton_->setFocus();
    lblProgress_->setText(lostText(sampleCount, numSamples_));
    lost_ = true;
}

void CollectDialog::showCount(int sampleCount)
{
    pending_ = sampleCount;
    // With the timer stopped, the final count shows now, and a later showProgress can paint
    // without waiting.
    repaint_.stop();
    pbrCollect_->setValue(pending_);
}

QString CollectDialog::lostText(int sampleCount, int numSamples)
{
    return QStringLiteral("Connection lost after %1 of %2 samples.")
        .arg(sampleCount)
        .arg(numSamples);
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
    // Ignoring the event keeps the dialog open; the close becomes a request through reject.
    event->ignore();
    reject();
}

// Esc arrives here as well. QDialog::reject is not called, since it would hide the dialog before
// the receiver had dealt with the run.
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
