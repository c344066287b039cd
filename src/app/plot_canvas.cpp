#include "plot_canvas.h"

namespace sdx {

namespace {

// A pixmap buffer that is never transparent: a pixmap made without a transparent fill, and
// cleared to the canvas's background whatever colour it is asked for.
class OpaqueBuffer : public QCPPaintBufferPixmap {
public:
    OpaqueBuffer(const QSize &size, double devicePixelRatio, const QColor &fill)
        : QCPPaintBufferPixmap(size, devicePixelRatio), fill_(fill)
    {
        OpaqueBuffer::reallocateBuffer();
    }

    void clear(const QColor &) override { mBuffer.fill(fill_); }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        mBuffer = QPixmap((QSizeF(mSize) * mDevicePixelRatio).toSize());
        mBuffer.setDevicePixelRatio(mDevicePixelRatio);
    }

private:
    const QColor &fill_;
};

} // namespace

PlotCanvas::PlotCanvas(QWidget *parent) : QCustomPlot(parent)
{
    InstallAccessibleViews();
    // One buffer for all layers: QCustomPlot keeps the buffers it has and makes a new one only
    // for a layer of its own (lmBuffered), of which there is then none.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new OpaqueBuffer(viewport().size(), bufferDevicePixelRatio(), background_)));
    setBackground(Qt::NoBrush);
}

void PlotCanvas::setBackgroundColour(const QColor &colour)
{
    background_ = colour;
    for (const QSharedPointer<QCPAbstractPaintBuffer> &buffer : mPaintBuffers)
        buffer->setInvalidated();
}

void PlotCanvas::applyColours(const PlotColours &colours)
{
    setBackgroundColour(colours.background);
    for (QCPAxis *axis : {xAxis, yAxis, yAxis2}) {
        const QPen pen(colours.text, 0);
        axis->setBasePen(pen);
        axis->setTickPen(pen);
        axis->setSubTickPen(pen);
        axis->setTickLabelColor(colours.text);
        axis->setLabelColor(colours.text);
        axis->grid()->setPen(QPen(colours.grid, 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(QPen(colours.grid, 0));
    }
    legend->setTextColor(colours.text);
}

void PlotCanvas::putLegendBeside()
{
    axisRect()->insetLayout()->take(legend);
    auto *side = new QCPLayoutGrid;
    plotLayout()->addElement(0, 1, side);
    plotLayout()->setColumnStretchFactor(1, 0.001);
    side->addElement(0, 0, legend);
    side->addElement(1, 0, new QCPLayoutElement(this));
    side->setRowStretchFactor(0, 0.001);
    side->setMargins(QMargins(0, 0, 6, 0));
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    legend->setIconSize(24, 12);
}

} // namespace sdx
