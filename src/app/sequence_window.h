#pragma once

// The small window of View > Run Sequence...: what the chosen sequence holds and the choices for
// it before it runs, then the bar that follows it (the step, the time left, Stop), and how it
// ended. Every value is a label's text, so that a screen reader reads it as it changes.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace sdx {

class SequenceWindow : public QWidget {
    Q_OBJECT

public:
    explicit SequenceWindow(QWidget *parent = nullptr);

    // Before the run: the file and what it holds; whether a recording can be started with it.
    void showReady(const QString &file, const QString &summary, bool recordingRuns);
    // While it runs.
    void showRunning(const QString &step, const QString &timeLeft, int percent,
                     const QString &late);
    // Once it ended: how, and why.
    void showEnded(const QString &outcome);

    bool stopOnLate() const;
    bool waitOnLost() const;
    bool recordAlongside() const;

Q_SIGNALS:
    void runClicked();
    void stopClicked();

private:
    QLabel *file_;
    QLabel *summary_;
    QCheckBox *record_;
    QComboBox *onLate_;
    QComboBox *onLost_;
    QLabel *step_;
    QLabel *timeLeft_;
    QProgressBar *progress_;
    QLabel *late_;
    QLabel *outcome_;
    QPushButton *run_;
    QPushButton *stop_;
    QPushButton *close_;
    QWidget *choices_;
};

} // namespace sdx
