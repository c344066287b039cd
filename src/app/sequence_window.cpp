/*
 * Holds the widgets of a sequence run and switches them between three states: ready, running and
 * ended. The constructor makes every widget once. After that showReady(), showRunning() and
 * showEnded() only set texts and show or hide parts. Run and Stop are passed on as signals and
 * change nothing here by themselves, so the owner must answer with the next show call. showReady()
 * has to come first, since the constructor hides nothing, not even Stop.
 */
#include "sequence_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace sdx {

namespace {

QLabel *valueLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // This must come after setTextInteractionFlags(), which sets a focus policy of its own.
    label->setFocusPolicy(Qt::TabFocus);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The Tab key follows the order in which the widgets are made, which is the order of the members
// in the class, not of this list.
SequenceWindow::SequenceWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), file_(valueLabel("sequenceFile", this)),
      summary_(valueLabel("sequenceSummary", this)),
      record_(new QCheckBox(tr("&Record to CSV alongside"), this)), onLate_(new QComboBox(this)),
      onLost_(new QComboBox(this)), step_(valueLabel("sequenceStep", this)),
      timeLeft_(valueLabel("sequenceTimeLeft", this)), progress_(new QProgressBar(this)),
      late_(valueLabel("sequenceLate", this)), outcome_(valueLabel("sequenceOutcome", this)),
      run_(new QPushButton(tr("R&un"), this)), stop_(new QPushButton(tr("&Stop"), this)),
      close_(new QPushButton(tr("&Close"), this)), choices_(new QWidget(this))
{
    setObjectName(QStringLiteral("sequenceWindow"));
    setWindowTitle(tr("Run Sequence"));
    record_->setObjectName(QStringLiteral("sequenceRecord"));
    onLate_->setObjectName(QStringLiteral("sequenceOnLate"));
    // stopOnLate() goes by the index: 0, chosen at first, goes on and 1 stops.
    onLate_->addItems({tr("Tell it and go on"), tr("Stop the sequence")});
    onLate_->setAccessibleName(tr("A frame late or not taken"));
    onLost_->setObjectName(QStringLiteral("sequenceOnLost"));
    // The order is the other way round here: 0, chosen at first, stops and 1 makes waitOnLost()
    // true.
    onLost_->addItems({tr("Stop the sequence"), tr("Wait for it (with Reconnect automatically)")});
    onLost_->setAccessibleName(tr("The line lost"));
    progress_->setObjectName(QStringLiteral("sequenceProgress"));
    progress_->setAccessibleName(tr("Sequence progress"));
    progress_->setRange(0, 100);
    run_->setObjectName(QStringLiteral("sequenceRun"));
    stop_->setObjectName(QStringLiteral("sequenceStop"));
    close_->setObjectName(QStringLiteral("sequenceClose"));
    run_->setDefault(true);

    // The two boxes and their labels share one widget, so that a single call hides or shows them
    // all.
    auto *choices = new QFormLayout(choices_);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->addRow(tr("A frame &late or not taken:"), onLate_);
    choices->addRow(tr("The line l&ost:"), onLost_);
    for (QComboBox *box : {onLate_, onLost_}) {
        if (auto *label = qobject_cast<QLabel *>(choices->labelForField(box)))
            label->setBuddy(box);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(run_);
    buttons->addWidget(stop_);
    buttons->addWidget(close_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(summary_);
    layout->addWidget(record_);
    layout->addWidget(choices_);
    layout->addWidget(step_);
    layout->addWidget(timeLeft_);
    layout->addWidget(progress_);
    layout->addWidget(late_);
    layout->addWidget(outcome_);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(run_, &QPushButton::clicked, this, &SequenceWindow::runClicked);
    connect(stop_, &QPushButton::clicked, this, &SequenceWindow::stopClicked);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// The tick for recording is cleared each time, but the two boxes keep what was chosen for an
// earlier run. While a recording is under way the tick box is disabled and its text says why.
void SequenceWindow::showReady(const QString &file, const QString &summary, bool recordingRuns)
{
    file_->setText(file);
    summary_->setText(summary);
    record_->setVisible(true);
    record_->setEnabled(!recordingRuns);
    record_->setChecked(false);
    record_->setText(recordingRuns ? tr("The recording under way records the sequence too")
                                   : tr("&Record to CSV alongside"));
    choices_->show();
    for (QWidget *running : std::initializer_list<QWidget *>{step_, timeLeft_, progress_, late_})
        running->hide();
    outcome_->hide();
    run_->show();
    run_->setEnabled(true);
    stop_->hide();
    close_->show();
    // Run may have been hidden by an earlier run; it is shown and enabled first because a hidden
    // or disabled button cannot hold the focus.
    run_->setFocus();
}

void SequenceWindow::showRunning(const QString &step, const QString &timeLeft, int percent,
                                 const QString &late)
{
    // The choices are made; the bar takes their place, so that the window keeps its size.
    record_->hide();
    choices_->hide();
    step_->setText(step);
    timeLeft_->setText(timeLeft);
    progress_->setValue(percent);
    late_->setText(late);
    late_->setVisible(!late.isEmpty());
    for (QWidget *running : std::initializer_list<QWidget *>{step_, timeLeft_, progress_})
        running->show();
    outcome_->hide();
    // Only the first call of a run swaps the buttons and moves the focus. Later calls find Stop
    // visible and leave the focus where the user has put it.
    if (!stop_->isVisible()) {
        run_->hide();
        close_->hide();
        stop_->show();
        stop_->setFocus();
    }
}

// The step, the time left and the bar keep their last values. The choices stay hidden, so a second
// Run from here uses the same ones unless showReady() comes between.
void SequenceWindow::showEnded(const QString &outcome)
{
    outcome_->setText(outcome);
    outcome_->show();
    late_->hide();
    stop_->hide();
    run_->show();
    run_->setEnabled(true);
    close_->show();
    close_->setFocus();
}

bool SequenceWindow::stopOnLate() const
{
    return onLate_->currentIndex() == 1;
}

bool SequenceWindow::waitOnLost() const
{
    return onLost_->currentIndex() == 1;
}

bool SequenceWindow::recordAlongside() const
{
    // Hiding the box leaves its tick as it was, so this can still be asked while the sequence
    // runs.
    return record_->isEnabled() && record_->isChecked();
}

} // namespace sdx
