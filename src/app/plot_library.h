#pragma once

// QCustomPlot, the plotting library. Its header uses Qt's keywords signals and foreach, which this
// project turns off (QT_NO_KEYWORDS); they stand in for the header alone.

#define signals Q_SIGNALS
#define foreach Q_FOREACH
#include <qcustomplot.h>
#undef foreach
#undef signals
