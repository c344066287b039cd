// The window as it was drawn: every control at its place in twips, inside the frames relative to
// the frame. Slots 0-4 form the left column of a frame and slots 5-9 the right one.

#include "connect_pictures.h"
#include "form1.h"
#include "numeric_entry_filter.h"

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
static void InitResources()
{
    Q_INIT_RESOURCE(app);
}

namespace sdx {

namespace {

int Column(std::size_t slot, int left, int right)
{
    return slot < 5 ? left : right;
}

int Row(std::size_t slot)
{
    return 720 * static_cast<int>(slot % 5);
}

QString Numbered(const char *name, std::size_t i)
{
    return QLatin1String(name) + QString::number(i);
}

// Name boxes look like captions: no border, on the menu bar's colour.
void MakeCaptionLike(QLineEdit *box)
{
    box->setFrame(false);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QApplication::palette("QMenuBar").color(QPalette::Window));
    box->setPalette(palette);
}

QFont LabelFont(const QFont &windowFont)
{
    QFont font = windowFont;
    const QString drawnFamily = QStringLiteral("MS Sans Serif");
    if (QFontDatabase::hasFamily(drawnFamily))
        font.setFamily(drawnFamily);
    font.setPointSizeF(7.8);
    font.setBold(true);
    return font;
}

// The room a control needs to show its text whole in its own font; an empty size for controls
// that show no text of their own (the pictures, the empty lists).
QSize RoomNeeded(const QWidget *control)
{
    const QFontMetrics metrics = control->fontMetrics();
    const int line = metrics.height();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text().isEmpty() ? QSize() : label->sizeHint();
    if (const auto *box = qobject_cast<const QLineEdit *>(control)) {
        // A line edit keeps two pixels beside its text, one above and below it, and the caret.
        const int frame
            = box->hasFrame() ? 2 * box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        const int text = box->text().isEmpty() ? 0 : metrics.horizontalAdvance(box->text()) + 5;
        return QSize(text + frame, line + 2 + frame);
    }
    if (const auto *button = qobject_cast<const QPushButton *>(control))
        return button->text().isEmpty()
                   ? QSize()
                   : QSize(metrics.horizontalAdvance(button->text()) + 8, line + 2);
    if (const auto *frame = qobject_cast<const QGroupBox *>(control))
        return QSize(metrics.horizontalAdvance(frame->title()) + 16, 0);
    if (const auto *list = qobject_cast<const QComboBox *>(control)) {
        int widest = 0;
        for (int i = 0; i < list->count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(list->itemText(i)));
        return QSize(widest + 24, line + 4);
    }
    if (qobject_cast<const QCheckBox *>(control)) {
        const QStyle *style = control->style();
        return QSize(style->pixelMetric(QStyle::PM_IndicatorWidth),
                     style->pixelMetric(QStyle::PM_IndicatorHeight));
    }
    return QSize();
}

} // namespace

TwipScale LayoutScale(const QWidget &window, qreal zoom)
{
    return TwipScale(window.logicalDpiX(), window.logicalDpiY(), zoom);
}

void Form1::place(QWidget *control, const Twips &where)
{
    placed_.emplace_back(control, where);
    control->setGeometry(scale_.rect(where));
}

void Form1::buildWindow()
{
    InitResources();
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
    place(Frame2, {240, 120, 2292, 4332});
    buildOutgoing(Frame2);

    Frame1 = new QGroupBox(QStringLiteral("Incoming"), client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    place(Frame1, {2880, 120, 2292, 3972});
    buildIncoming(Frame1);

    buildPortChoice(client);
    buildMenu();
    keepTextsWhole(client);
    setFocusOrder();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    placeWindow();
}

void Form1::buildOutgoing(QGroupBox *frame)
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        auto *name = new QLineEdit(Numbered("Var", i + 1), frame);
        name->setObjectName(Numbered("txtLabel", i));
        MakeCaptionLike(name);
        place(name, {Column(i, 120, 1200), 360 + Row(i), 612, 216});
        txtLabel_[i] = name;

        // Only the box shows; the caption is there for accessibility tools.
        auto *tick = new QCheckBox(QStringLiteral("Check1"), frame);
        tick->setObjectName(Numbered("cbxOut", i));
        place(tick, {Column(i, 780, 1860), 336 + Row(i), 252, 252});
        cbxOut_[i] = tick;

        auto *value = new QLineEdit(frame);
        value->setObjectName(Numbered("txtOut", i));
        value->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        value->installEventFilter(entryFilter_);
        place(value, {Column(i, 120, 1200), 600 + Row(i), 852, 288});
        txtOut_[i] = value;
    }
    CmdSend = new QPushButton(QStringLiteral("Send"), frame);
    CmdSend->setObjectName(QStringLiteral("CmdSend"));
    CmdSend->setAutoDefault(false);
    place(CmdSend, {720, 3960, 732, 252});
}

void Form1::buildIncoming(QGroupBox *frame)
{
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        auto *name = new QLineEdit(QStringLiteral("Var. Name"), frame);
        name->setObjectName(Numbered("txtLabel", kSlotCount + i));
        MakeCaptionLike(name);
        place(name, {Column(i, 120, 1200), 360 + Row(i), 852, 216});
        txtLabel_[kSlotCount + i] = name;

        auto *display = new QLabel(Numbered("Value ", i + 1), frame);
        display->setObjectName(Numbered("lblIn", i));
        display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        display->setLineWidth(1);
        place(display, {Column(i, 120, 1200), 600 + Row(i), 852, 252});
        lblIn_[i] = display;
    }
}

void Form1::buildPortChoice(QWidget *area)
{
    Label1 = new QLabel(QStringLiteral("Port:"), area);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(LabelFont(font()));
    place(Label1, {2928, 4236, 396, 252});

    comList = new QComboBox(area);
    comList->setObjectName(QStringLiteral("comList"));
    place(comList, {3432, 4176, 1332, 288});

    cmdConnect = new QPushButton(area);
    cmdConnect->setObjectName(QStringLiteral("cmdConnect"));
    cmdConnect->setAutoDefault(false);
    cmdConnect->setIconSize(QSize(18, 17));
    place(cmdConnect, {4860, 4185, 300, 270});

    Label2 = new QLabel(QStringLiteral("Baud Rate:"), area);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(LabelFont(font()));
    place(Label2, {2400, 4596, 972, 252});

    baudList = new QComboBox(area);
    baudList->setObjectName(QStringLiteral("baudList"));
    baudList->addItems(BaudRates());
    baudList->setCurrentIndex(-1);
    place(baudList, {3540, 4536, 1212, 288});

    const qreal ratio = devicePixelRatioF();
    imgDisconnect = new QLabel(area);
    imgDisconnect->setObjectName(QStringLiteral("imgDisconnect"));
    imgDisconnect->setPixmap(DisconnectPicture(ratio));
    place(imgDisconnect, {5160, 3360, 216, 192});
    imgConnect = new QLabel(area);
    imgConnect->setObjectName(QStringLiteral("imgConnect"));
    imgConnect->setPixmap(ConnectPicture(ratio));
    place(imgConnect, {5160, 3600, 216, 204});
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
}

// Where the system font is larger than the one the window was drawn for, the whole layout grows
// evenly until every text fits: the window keeps its proportions and no caption is cut.
void Form1::keepTextsWhole(QWidget *client)
{
    qreal zoom = 1.0;
    for (int round = 0; round < 4; ++round) {
        qreal needed = 1.0;
        for (const auto &[control, where] : placed_) {
            const QSize room = RoomNeeded(control);
            needed = std::max({needed, qreal(room.width()) / std::max(1, control->width()),
                               qreal(room.height()) / std::max(1, control->height())});
        }
        if (needed <= 1.0)
            break;
        // Rounding to whole pixels can leave a control a pixel short; the next round sees it.
        zoom *= needed + 0.01;
        scale_ = LayoutScale(*this, zoom);
        for (const auto &[control, where] : placed_)
            control->setGeometry(scale_.rect(where));
    }
    client->setFixedSize(scale_.x(5424), scale_.y(4920));

    // A tick box shows only its box, whatever the zoom: its caption would start right after it.
    for (QCheckBox *tick : cbxOut_) {
        const QStyle *style = tick->style();
        const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, tick)
                        + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, tick);
        tick->resize(std::min(tick->width(), box), tick->height());
    }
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
// caption above and to the left of it.
void Form1::placeWindow()
{
    const QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    const TwipScale screenScale = LayoutScale(*this);
    adjustSize();
    setGeometry(QRect(origin + QPoint(screenScale.x(1620), screenScale.y(1764)), size()));
}

} // namespace sdx
