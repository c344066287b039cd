#pragma once

// The window's line shared with other programs: while a port is open, the window serves it at
// the port's socket (service/line_service.h), so that sdx send, sdx stream and a script of the
// user's read and send beside it; the status bar says how many programs are connected.
//
//   the line --opened--> serve at the port's socket (already served after a loss: nothing)
//            --lost, back--> told to the programs
//            --closing--> "closing" told, the programs let go, the socket removed
//   a program's {"send":...} --> Line::send, as Send --> SentFrames (the recording's out rows)
//   a program's {"mark":...} --> Line::mark, as View > Mark... --> lineMarked, told to every
//                                program (the recording's mark row, in the window and in theirs)

#include "line/line.h"
#include "service/line_service.h"
#include "window_feature.h"

#include <QObject>

namespace sdx {

class Prompts;
class WindowHost;

class LineSharing : public QObject, public WindowFeature, private LineListener {
    Q_OBJECT

public:
    explicit LineSharing(WindowHost &host, Prompts *prompts = nullptr);
    ~LineSharing() override;

    void shutDown() override;

    const service::LineService &service() const { return service_; }
    // "2 programs connected"; empty while none is.
    QString statusText() const;
    // Why the open line is not shared, when it is not.
    const QString &problem() const { return problem_; }

private:
    void lineOpened() override;
    void lineLost(LineTime at) override;
    void lineBack(LineTime at) override;
    void lineClosing() override;
    void lineMarked(const QString &text, LineTime at) override;
    ChannelNames names() const;

    WindowHost *host_;
    service::LineService service_;
    QString problem_;
};

} // namespace sdx
