#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace sdx {

// The progress dialog of a collection run. It is shown without blocking and without an owner,
// and it only reports what the user asks for; whoever runs the collection decides what happens.
// Closing it through the window frame or with Esc asks for Cancel while recording and for OK once
// the run is done.
class CollectDialog : public QDialog {
    Q_OBJECT

public:
    explicit CollectDialog(int numSamples);

    // Shows the count on the progress bar, at most at screen rate: a burst of frames repaints once
    // per tick, and the last count always shows.
    void showProgress(int sampleCount);
    void showDone(int sampleCount);

    // Whether the run is done: OK is the button to press.
    bool done() const;
    using QDialog::done;
    int shownProgress() const;

Q_SIGNALS:
    void cancelRequested();
    void okRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void reject() override;
    void applyProgress();

    QLabel *lblProgress_;
    QProgressBar *pbrCollect_;
    QPushButton *okButton_;
    QPushButton *cancelButton_;
    QTimer repaint_;
    int pending_ = 0;
};

} // namespace sdx
