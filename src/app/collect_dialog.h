#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace sdx {

// The progress dialog of a collection run. It is shown without blocking. It belongs to the window
// it is given, which the run locks: a window manager keeps it in front of that window, and leaves
// it out of the task bar. It only reports what the user asks for; whoever runs the collection
// decides what happens. Closing it through the window frame or with Esc asks for Cancel while
// recording and for OK once the run is done. The bar shows the count, "12 of 50".
class CollectDialog : public QDialog {
    Q_OBJECT

public:
    CollectDialog(int numSamples, QWidget *owner);

    // Shows the count on the progress bar, at most at screen rate: a burst of frames repaints once
    // per tick, and the last count always shows.
    void showProgress(int sampleCount);
    // The run is complete: OK takes the keyboard focus, so Enter or Space closes the dialog.
    void showDone(int sampleCount);
    // The line was lost during the run: the dialog says how far it came, and Cancel, which keeps
    // every line recorded, takes the focus.
    void showLost(int sampleCount);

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
    void showCount(int sampleCount);
    static QString lostText(int sampleCount, int numSamples);

    QLabel *lblProgress_;
    QProgressBar *pbrCollect_;
    QPushButton *okButton_;
    QPushButton *cancelButton_;
    QTimer repaint_;
    int pending_ = 0;
    int numSamples_ = 0;
    bool lost_ = false;
};

} // namespace sdx
