/*
 * Goes once through a command line and copies what Qt does not claim into a new list, in the same
 * order. A constant table says for each Qt option whether a value goes with it, whether that value
 * may be joined by '=', and whether it names a file. An argument found there is dropped along with
 * its value, and the first missing value or unusable file ends the pass with a failure instead of
 * a list.
 */
#include "qt_options.h"

#include "core/regular_file.h"

#include <QLatin1StringView>

#include <algorithm>
#include <array>

namespace sdx {

namespace {

struct QtOption {
    QLatin1StringView name;
    bool value;
    // Whether Qt also takes the value after '='.
    bool equals;
    // Whether the value names a file that Qt reads.
    bool file = false;
};

// Those of QCoreApplication, QGuiApplication, QApplication and the xcb platform.
constexpr std::array kQtOptions{
    QtOption{QLatin1StringView("platform"), true, false},
    QtOption{QLatin1StringView("platformpluginpath"), true, false},
    QtOption{QLatin1StringView("platformtheme"), true, false},
    QtOption{QLatin1StringView("plugin"), true, false},
    QtOption{QLatin1StringView("qwindowgeometry"), true, false},
    QtOption{QLatin1StringView("geometry"), true, false},
    QtOption{QLatin1StringView("qwindowtitle"), true, false},
    QtOption{QLatin1StringView("title"), true, false},
    QtOption{QLatin1StringView("qwindowicon"), true, false, true},
    QtOption{QLatin1StringView("icon"), true, false, true},
    QtOption{QLatin1StringView("session"), true, false},
    QtOption{QLatin1StringView("style"), true, true},
    QtOption{QLatin1StringView("stylesheet"), true, true, true},
    QtOption{QLatin1StringView("qmljsdebugger"), true, true},
    QtOption{QLatin1StringView("display"), true, false},
    QtOption{QLatin1StringView("name"), true, false},
    QtOption{QLatin1StringView("visual"), true, false},
    QtOption{QLatin1StringView("ncols"), true, false},
    QtOption{QLatin1StringView("reverse"), false, false},
    QtOption{QLatin1StringView("widgetcount"), false, false},
    QtOption{QLatin1StringView("testability"), false, false},
    QtOption{QLatin1StringView("cmap"), false, false},
    QtOption{QLatin1StringView("nograb"), false, false},
    QtOption{QLatin1StringView("dograb"), false, false},
    QtOption{QLatin1StringView("sync"), false, false},
};

} // namespace

Result<QStringList> WithoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The program's name is kept even if it begins with a minus. After "--" no lookup takes
        // place: "sdx -reverse -- -style x" becomes "sdx -- -style x".
        if (i == 0 || argument == u"--" || !argument.startsWith(u'-')) {
            kept.append(argument);
            if (argument == u"--") {
                kept.append(arguments.mid(i + 1));
                break;
            }
            continue;
        }
        // A lone "-" leaves an empty word here, which matches no entry, so it is kept.
        const QStringView word
            = QStringView(argument).sliced(argument.startsWith(QLatin1StringView("--")) ? 2 : 1);
        const qsizetype equals = word.indexOf(u'=');
        const QStringView name = equals < 0 ? word : word.first(equals);
        const auto *option = std::find_if(kQtOptions.begin(), kQtOptions.end(),
                                          [name](const QtOption &o) { return o.name == name; });
        // An entry that does not take '=' does not match in that form: "-platform=xcb" is kept for
        // the program's parser, while "-style=fusion" is dropped.
        if (option == kQtOptions.end() || (equals >= 0 && !option->equals)) {
            kept.append(argument);
            continue;
        }
        // The next argument is the value whatever it looks like, so in "-title -- x" the "--" is
        // the title and does not end the options. Moving i on drops the value and lets the file
        // check below find it at arguments[i].
        if (option->value && equals < 0) {
            if (i + 1 == arguments.size())
                return Result<QStringList>::failure(
                    QStringLiteral("Qt's option '%1' needs a value").arg(argument));
            ++i;
        }
        if (option->file) {
            const QString path = equals < 0 ? arguments[i] : word.sliced(equals + 1).toString();
            // The file is opened only to learn whether that works; nothing is read from it, and
            // the result ends with this if statement.
            if (const Result<RegularFile> file = RegularFile::open(path, RegularFile::Mode::Read);
                !file)
                return Result<QStringList>::failure(
                    QStringLiteral("%1: %2").arg(path, file.reason()));
        }
    }
    return kept;
}

} // namespace sdx
