#pragma once

// A file opened for review (review/review_file.h), in a window of its own titled with the file:
//
//   toolbar     Zoom In (Ctrl++), Zoom Out (Ctrl+-), Reset Zoom (Ctrl+0), Copy Statistics, and
//               the exports (review_exports.h)
//   plot        the incoming channels across the whole file at first: against the recording's
//               seconds or its wall clock, or the frame number for a data log or a capture (its
//               time axis greyed); each pixel column
//               shows the least and the greatest value of its frames, so no spike is lost; the
//               wheel zooms and a drag pans, the Left and Right keys on the plot pan by a quarter
//               of the view; the recording's marks and the line's losses and returns are labelled
//               lines
//   statistics  per channel over every frame in view, exact (not over the drawn columns): the
//               frames, least, greatest, mean, standard deviation and peak to peak, as a table a
//               screen reader reads and as text to copy
//   status      what the file held: frames, unusable frames, dropped bytes, sent frames, and a
//               notice when the file was cut short; at its right the time axis (time_axis.h)
//
// The view is a range of frames; everything drawn is read back from the file for that range.

#include "review/review_file.h"

#include <QMainWindow>

#include <cstdint>
#include <vector>

class QLabel;
class QTableWidget;

namespace sdx {

class PlotCanvas;
class TimeAxisChoice;

class ReviewWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ReviewWindow(ReviewFile file, QWidget *parent = nullptr);

    const ReviewFile &file() const { return file_; }
    // The frames in view: [first, end).
    std::uint64_t viewFirst() const { return first_; }
    std::uint64_t viewEnd() const { return end_; }
    void setView(std::uint64_t first, std::uint64_t end);
    // By this factor around the view's middle: below 1 zooms in.
    void zoom(double factor);
    // By this share of the view: negative towards the start.
    void pan(double share);
    void resetZoom();
    // The statistics as tab-separated text, a heading line first.
    QString statisticsText() const;
    QString statusText() const;
    TimeAxisChoice *timeAxis() const { return timeAxis_; }

private:
    void buildToolBar();
    void buildPlot();
    void draw();
    void showStatistics();
    void followAxis();
    void useTimeAxis();

    ReviewFile file_;
    PlotCanvas *plot_ = nullptr;
    QTableWidget *table_ = nullptr;
    QLabel *status_ = nullptr;
    TimeAxisChoice *timeAxis_ = nullptr;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
    std::vector<ReviewColumn> columns_;
    bool drawing_ = false;
};

} // namespace sdx
