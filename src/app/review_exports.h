#pragma once

// The review window's exports, in its toolbar as in the live plot's:
//
//   Export Data... (Ctrl+E)            every frame in view, read back from the file, with both of
//                                      a recording's times and its marks (review/review_export.h)
//   Export Picture... (Ctrl+Shift+E)   the plot as it is shown: PNG, SVG or PDF (plot_export.h)
//
// Both go through SaveReplacing, as the live plot's do: a file that cannot be written is left as
// it was, and what is not a regular file is refused. A failure says why in a message.

#include <QObject>
#include <QString>

#include <memory>

class QAction;

namespace sdx {

class DialogPrompts;
class Prompts;
class ReviewWindow;

class ReviewExports : public QObject {
    Q_OBJECT

public:
    // prompts: without, the exports make their own dialogs, owned by the window.
    ReviewExports(ReviewWindow &window, Prompts *prompts);
    ~ReviewExports() override;

    void exportData();
    void exportPicture();

private:
    QString ask(const QString &title, const QString &fileName, const QString &suffix,
                const QStringList &filters);

    ReviewWindow &window_;
    std::unique_ptr<DialogPrompts> ownPrompts_;
    Prompts &prompts_;
    QString lastPath_;
};

} // namespace sdx
