/*
 * Builds the controls of a replay and keeps them in step with the feed that does the work.
 * Buttons, speed list and slider only call the feed; its changes, and those of the shown line,
 * lead to showState(), which works out every visible state anew. While the replay plays, a timer
 * calls showState() as well, so that the position moves on between changes of state.
 */
#include "replay_bar.h"

#include "accessible_views.h"
#include "replay_feed.h"
#include "review_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

#include <algorithm>
#include <limits>

namespace sdx {

ReplayBar::ReplayBar(ReviewWindow &window, ShownLine &shown)
    : QToolBar(QStringLiteral("Replay"), &window), shown_(shown),
      feed_(std::make_unique<ReplayFeed>(window.file(), shown))
{
    setObjectName(QStringLiteral("replayBar"));
    setMovable(false);

    play_ = new QPushButton(QStringLiteral("&Play"), this);
    play_->setObjectName(QStringLiteral("replayPlay"));
    play_->setToolTip(QStringLiteral("Replay the file into the main window's displays, the plot "
                                     "and the traffic monitor (Alt+P)"));
    stop_ = new QPushButton(QStringLiteral("S&top"), this);
    stop_->setObjectName(QStringLiteral("replayStop"));
    stop_->setToolTip(QStringLiteral("Stop the replay: the views show the line again (Alt+T)"));

    auto *speedLabel = new QLabel(QStringLiteral("&Speed:"), this);
    speed_ = new ChoiceList(this);
    speed_->setObjectName(QStringLiteral("replaySpeed"));
    speed_->setAccessibleName(QStringLiteral("Replay speed"));
    // Each item carries its speed as data, which the handler below reads back, so the text can
    // change without affecting the speed set.
    for (const double speed : ReplayFeed::kSpeeds)
        speed_->addItem(ReplayFeed::speedText(speed), speed);
    // As wide as "100×": the list itself shows "as fast as possible" whole.
    speed_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    speed_->setMinimumContentsLength(5);
    // The marked letter of a label acts on its buddy: Alt+S moves the focus to this list, and
    // Alt+N to the slider below.
    speedLabel->setBuddy(speed_);

    auto *positionLabel = new QLabel(QStringLiteral("Positio&n:"), this);
    position_ = new QSlider(Qt::Horizontal, this);
    position_->setObjectName(QStringLiteral("replayPosition"));
    position_->setAccessibleName(QStringLiteral("Replay position"));
    // From the first frame to the last: End replays the last one.
    const std::uint64_t frames = window.file().frames();
    // 500 frames give the range 0 to 499. An empty file gives 0 to 0, as the unsigned subtraction
    // would wrap around, and a count beyond int is held at the largest int.
    position_->setRange(0, int(std::min<std::uint64_t>(frames > 0 ? frames - 1 : 0,
                                                       std::numeric_limits<int>::max())));
    // A page is a twentieth of the range, 24 frames for a maximum of 499. With a maximum below 20
    // the division gives 0, so at least one frame is used.
    position_->setPageStep(std::max(1, position_->maximum() / 20));
    position_->setMinimumWidth(80);
    positionLabel->setBuddy(position_);

    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("replayState"));
    state_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    for (QWidget *widget :
         std::initializer_list<QWidget *>{play_, stop_, speedLabel, speed_, positionLabel})
        addWidget(widget);
    addWidget(position_);
    // In the window's status bar, where a narrow window still shows it whole.
    window.statusBar()->addPermanentWidget(state_);

    connect(play_, &QPushButton::clicked, this, &ReplayBar::playOrPause);
    connect(stop_, &QPushButton::clicked, this, [this] { feed_->stop(); });
    // Connected after the list is filled, because the first item added becomes the current one and
    // would already set a speed.
    connect(speed_, &QComboBox::currentIndexChanged, this,
            [this](int index) { feed_->setSpeed(speed_->itemData(index).toDouble()); });
    // Every move of the user's, also one that leaves the value as it was (End at the end): the
    // replay goes on from there.
    connect(position_, &QSlider::actionTriggered, this,
            [this] { seekTo(position_->sliderPosition()); });
    connect(feed_.get(), &ReplayFeed::changed, this, &ReplayBar::showState);
    // Whether this feed is in the views can change from outside, and the Stop button depends on
    // it.
    connect(&shown, &ShownLine::changed, this, &ReplayBar::showState);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &ReplayBar::showState);

    window.addToolBar(Qt::BottomToolBarArea, this);
    window.installEventFilter(this);
    showState();
}

// Defined here, where ReplayFeed is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete it.
ReplayBar::~ReplayBar() = default;

bool ReplayBar::eventFilter(QObject *watched, QEvent *event)
{
    // The window's file goes with it: its replay stops first.
    if (event->type() == QEvent::Close)
        feed_->stop();
    // The event is passed on, so the window still closes in the usual way.
    return QToolBar::eventFilter(watched, event);
}

void ReplayBar::playOrPause()
{
    if (feed_->run().state() == ReplayRun::State::Playing) {
        feed_->pause();
        return;
    }
    // Written straight into the label, where the reason stays until the next showState() puts the
    // feed's own words back.
    if (Status played = feed_->play(); !played)
        state_->setText(played.reason());
}

void ReplayBar::seekTo(int frame)
{
    // The slider's action signal comes before its value is updated, so the frame passed is the
    // slider position. A negative one would become a huge unsigned number, hence the lower bound.
    // Whatever the seek does, showState() then puts the slider where the run says it is.
    feed_->seek(std::uint64_t(std::max(0, frame)));
    showState();
}

QString ReplayBar::text() const
{
    return QStringLiteral("%1 - %2").arg(feed_->stateText(), feed_->positionText());
}

void ReplayBar::showState()
{
    const bool playing = feed_->run().state() == ReplayRun::State::Playing;
    play_->setText(playing ? QStringLiteral("&Pause") : QStringLiteral("&Play"));
    stop_->setEnabled(feed_->shown());
    // Starting a running timer begins its interval again, so the next refresh comes 250 ms after
    // the latest one, whatever caused that.
    if (playing)
        refresh_.start();
    else
        refresh_.stop();
    // The slider follows the run here, and its listeners must not take that for a move of the
    // user's.
    const QSignalBlocker blocked(position_);
    // A frame past the slider's end is held there: 500 in a range up to 499 gives 499.
    position_->setValue(
        int(std::min<std::uint64_t>(feed_->run().frame(), std::uint64_t(position_->maximum()))));
    position_->setAccessibleDescription(feed_->positionText());
    const QString shown = text();
    if (state_->text() != shown) {
        state_->setText(shown);
        state_->setAccessibleName(shown);
    }
    // Only the replay now in the views reports that it moved; the bar of another review window
    // leaves them alone.
    if (feed_->shown())
        shown_.replayMoved();
}

} // namespace sdx
