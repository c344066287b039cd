// The window as it was drawn: every control at its place in twips, inside the frames relative to
// the frame. Slots 0-4 form the left column of a frame and slots 5-9 the right one.

#include "accessible_views.h"
#include "connect_pictures.h"
#include "form1.h"
#include "numeric_entry_filter.h"
#include "port_list.h"
#include "protocol/channel_name.h"
#include "serial/reconnect_preference.h"
#include "window_placement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

// The icon's resources live in this static library; nothing else would pull them in.
static void initResources()
{
    Q_INIT_RESOURCE(app);
}

namespace sdx {

namespace {

int column(std::size_t slot, int left, int right)
{
    return slot < 5 ? left : right;
}

int row(std::size_t slot)
{
    return 720 * static_cast<int>(slot % 5);
}

QString numbered(const char *name, std::size_t i)
{
    return QLatin1String(name) + QString::number(i);
}

// Name boxes look like captions: no border, on the menu bar's colour.
void makeCaptionLike(QLineEdit *box)
{
    box->setFrame(false);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QApplication::palette("QMenuBar").color(QPalette::Window));
    box->setPalette(palette);
}

QFont labelFont(const QFont &windowFont)
{
    QFont font = windowFont;
    const QString drawnFamily = QStringLiteral("MS Sans Serif");
    if (QFontDatabase::hasFamily(drawnFamily))
        font.setFamily(drawnFamily);
    font.setPointSizeF(7.8);
    font.setBold(true);
    return font;
}

} // namespace

const QString Form1::kIncomingNameText = UnnamedBoxText(Direction::Received, 0);

void Form1::buildWindow()
{
    initResources();
    setWindowTitle(programTitle());
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/sdx/sdx-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // A fixed single border: no minimize or maximize button, and no resizing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    Frame2 = new QGroupBox(QStringLiteral("Outgoing"), client);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    layout_.place(Frame2, {240, 120, 2292, 4332});
    buildOutgoing(Frame2);

    Frame1 = new QGroupBox(QStringLiteral("Incoming"), client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    layout_.place(Frame1, {2880, 120, 2292, 3972});
    buildIncoming(Frame1);

    buildPortChoice(client);
    buildMenu();
    buildStatusBar();
    keepTextsWhole(client);
    nameForAccessibility();
    setFocusOrder();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    placeWindow();
}

void Form1::buildOutgoing(QGroupBox *frame)
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        auto *name = new QLineEdit(UnnamedBoxText(Direction::Sent, i), frame);
        name->setObjectName(numbered("txtLabel", i));
        makeCaptionLike(name);
        layout_.place(name, {column(i, 120, 1200), 360 + row(i), 612, 216});
        txtLabel_[i] = name;

        // Only the box shows; the caption is there for accessibility tools.
        auto *tick = new QCheckBox(QStringLiteral("Check1"), frame);
        tick->setObjectName(numbered("cbxOut", i));
        layout_.place(tick, {column(i, 780, 1860), 336 + row(i), 252, 252});
        cbxOut_[i] = tick;

        auto *value = new QLineEdit(frame);
        value->setObjectName(numbered("txtOut", i));
        value->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        value->installEventFilter(entryFilter_);
        layout_.place(value, {column(i, 120, 1200), 600 + row(i), 852, 288});
        txtOut_[i] = value;
    }
    CmdSend = new QPushButton(QStringLiteral("Send"), frame);
    CmdSend->setObjectName(QStringLiteral("CmdSend"));
    CmdSend->setAutoDefault(false);
    layout_.place(CmdSend, {720, 3960, 732, 252});
}

void Form1::buildIncoming(QGroupBox *frame)
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        auto *name = new QLineEdit(kIncomingNameText, frame);
        name->setObjectName(numbered("txtLabel", kSlotCount + i));
        makeCaptionLike(name);
        layout_.place(name, {column(i, 120, 1200), 360 + row(i), 852, 216});
        txtLabel_[kSlotCount + i] = name;

        auto *display = new ValueDisplay(numbered("Value ", i + 1), frame);
        display->setObjectName(numbered("lblIn", i));
        display->setFont(TabularFont(display->font()));
        display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        display->setLineWidth(1);
        layout_.place(display, {column(i, 120, 1200), 600 + row(i), 852, 252});
        lblIn_[i] = display;
    }
}

void Form1::buildPortChoice(QWidget *area)
{
    Label1 = new QLabel(QStringLiteral("Port:"), area);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(labelFont(font()));
    layout_.place(Label1, {2928, 4236, 396, 252});

    comList = new PortList(area);
    comList->setObjectName(QStringLiteral("comList"));
    layout_.place(comList, {3432, 4176, 1332, 288});

    cmdConnect = new QPushButton(area);
    cmdConnect->setObjectName(QStringLiteral("cmdConnect"));
    cmdConnect->setAutoDefault(false);
    cmdConnect->setIconSize(QSize(18, 17));
    layout_.place(cmdConnect, {4860, 4185, 300, 270});

    Label2 = new QLabel(QStringLiteral("Baud Rate:"), area);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(labelFont(font()));
    layout_.place(Label2, {2400, 4596, 972, 252});

    baudList = new ChoiceList(area);
    baudList->setObjectName(QStringLiteral("baudList"));
    baudList->addItems(BaudRates());
    baudList->setCurrentIndex(-1);
    layout_.place(baudList, {3540, 4536, 1212, 288});

    const qreal ratio = devicePixelRatioF();
    imgDisconnect = new QLabel(area);
    imgDisconnect->setObjectName(QStringLiteral("imgDisconnect"));
    imgDisconnect->setPixmap(DisconnectPicture(ratio));
    layout_.place(imgDisconnect, {5160, 3360, 216, 192});
    imgConnect = new QLabel(area);
    imgConnect->setObjectName(QStringLiteral("imgConnect"));
    imgConnect->setPixmap(ConnectPicture(ratio));
    layout_.place(imgConnect, {5160, 3600, 216, 204});
    for (QLabel *holder : {imgDisconnect, imgConnect}) {
        holder->setEnabled(false);
        holder->hide();
    }
}

void Form1::buildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    mnuFileSave_ = file->addAction(QStringLiteral("&Save..."));
    mnuFileSave_->setObjectName(QStringLiteral("mnuFileSave"));
    mnuFileSave_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFileLoad_ = file->addAction(QStringLiteral("&Load..."));
    mnuFileLoad_->setObjectName(QStringLiteral("mnuFileLoad"));
    mnuFileLoad_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    file->addSeparator()->setObjectName(QStringLiteral("separator"));
    mnuFileData_ = file->addAction(QStringLiteral("Collect Data..."));
    mnuFileData_->setObjectName(QStringLiteral("mnuFileData"));
    file->addSeparator()->setObjectName(QStringLiteral("separator1"));
    mnuFileExit_ = file->addAction(QStringLiteral("E&xit"));
    mnuFileExit_->setObjectName(QStringLiteral("mnuFileExit"));

    mnuViewReconnect_ = new QAction(QStringLiteral("Re&connect automatically"), this);
    addViewCommand(mnuViewReconnect_, ViewGroup::Options);
    mnuViewReconnect_->setObjectName(QStringLiteral("mnuViewReconnect"));
    mnuViewReconnect_->setCheckable(true);
    mnuViewReconnect_->setChecked(ReconnectPreference());
}

// Below the panel, so that every control keeps its place: the window grows by the bar's height.
void Form1::buildStatusBar()
{
    statusBar_ = new StatusBar(this);
    statusBar_->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(statusBar_);
    lineStatus_.addTo(*statusBar_);
}

void Form1::keepTextsWhole(QWidget *client)
{
    client->setFixedSize(layout_.fit(5424, 4920));

    // A tick box shows only its box, whatever the zoom: its caption would start right after it.
    for (QCheckBox *tick : cbxOut_) {
        const QStyle *style = tick->style();
        const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tick)
                        + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, tick);
        tick->resize(std::min(tick->width(), box), tick->height());
    }
}

// What a screen reader says for each control: what it is for. The value boxes and ticks follow
// the names the user gives the outgoing slots, and a display the name of its incoming slot once
// it has one of its own; wire() calls this again whenever a name changes.
void Form1::nameForAccessibility()
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const QString number = QString::number(i + 1);
        const QString name = txtLabel_[i]->text();
        txtLabel_[i]->setAccessibleName(QStringLiteral("Name of outgoing value %1").arg(number));
        txtOut_[i]->setAccessibleName(QStringLiteral("%1 value").arg(name));
        cbxOut_[i]->setAccessibleName(QStringLiteral("Send %1").arg(name));
        QLineEdit *incomingName = txtLabel_[kSlotCount + i];
        incomingName->setAccessibleName(QStringLiteral("Name of incoming value %1").arg(number));
        const QString display = QStringLiteral("Incoming value %1").arg(number);
        lblIn_[i]->setAccessibleName(
            incomingName->text() == kIncomingNameText
                ? display
                : QStringLiteral("%1, %2").arg(incomingName->text(), display.toLower()));
    }
    CmdSend->setAccessibleName(QStringLiteral("Send the ticked values"));
    comList->setAccessibleName(QStringLiteral("Port"));
    baudList->setAccessibleName(QStringLiteral("Baud rate"));
}

void Form1::setFocusOrder()
{
    QList<QWidget *> order(txtOut_.begin(), txtOut_.end());
    order.append(CmdSend);
    order.append(QList<QWidget *>(cbxOut_.begin(), cbxOut_.end()));
    order.append(QList<QWidget *>(txtLabel_.begin() + kSlotCount, txtLabel_.end()));
    order.append(QList<QWidget *>(txtLabel_.begin(), txtLabel_.begin() + kSlotCount));
    order.append({comList, cmdConnect, baudList});
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The client area's top-left corner at 1620, 1764 twips from the screen's, the frame and the
// caption above and to the left of it; moved up or left only as far as needed for the whole window
// to be on the screen (at a large zoom the stored place would put the port choice and the status
// bar below its edge). The caption's height is not known before the window is shown: two lines
// of text is more than window managers take.
void Form1::placeWindow()
{
    const QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    const TwipScale screenScale = ScreenScale(*this);
    adjustSize();
    setGeometry(QRect(origin + QPoint(screenScale.x(1620), screenScale.y(1764)), size()));
    const int border = fontMetrics().height() / 4;
    KeepOnScreen(*this, QMargins(border, 2 * fontMetrics().height(), border, border));
}

} // namespace sdx
