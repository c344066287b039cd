#include "plot_canvas.h"

namespace sdx {

namespace {

// A pixmap buffer that is never transparent: a pixmap made without a transparent fill, and
// cleared to white whatever colour it is asked for.
class OpaqueBuffer : public QCPPaintBufferPixmap {
public:
    OpaqueBuffer(const QSize &size, double devicePixelRatio)
        : QCPPaintBufferPixmap(size, devicePixelRatio)
    {
        OpaqueBuffer::reallocateBuffer();
    }

    void clear(const QColor &) override { mBuffer.fill(Qt::white); }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        mBuffer = QPixmap((QSizeF(mSize) * mDevicePixelRatio).toSize());
        mBuffer.setDevicePixelRatio(mDevicePixelRatio);
    }
};

} // namespace

PlotCanvas::PlotCanvas(QWidget *parent) : QCustomPlot(parent)
{
    // One buffer for all layers: QCustomPlot keeps the buffers it has and makes a new one only
    // for a layer of its own (lmBuffered), of which there is then none.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new OpaqueBuffer(viewport().size(), bufferDevicePixelRatio())));
    setBackground(Qt::NoBrush);
}

} // namespace sdx
