// The entry of the Qt back end: engine flags, our scheme, the profile, the
// bridge script and the event loop.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "app.hpp"
#include "qt_common.hpp"
#include "quillery/host/qt_host.hpp"
#include "window.hpp"

// Resources of a static library are registered by hand, outside any namespace.
static void init_bridge_resource() { Q_INIT_RESOURCE(bridge); }
namespace quillery::host::qt {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the browsing data is written
// out as on a normal quit.
void quit_on_signals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signal_pipe[1], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

bool wayland_plugin_installed() {
    QStringList folders;
    for (const QString& path : qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << path;
    for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << QDir(path).filePath(QStringLiteral("platforms"));
    folders << QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(QStringLiteral("platforms"));
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) return true;
    return false;
}

int run(int argc, char** argv, RunOptions options) {
    // Nothing in the background may reach the network from the pages' engine,
    // and a debugging port opens only through QTWEBENGINE_REMOTE_DEBUGGING.
    std::string flags = engine_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    // Engine switches on the command line are not taken either.
    std::vector<char*> args(argv, argv + argc);
    for (size_t i = 0; i < args.size(); ++i)
        if (std::string_view(args[i]) == "--webEngineArgs") {
            args.resize(i);
            break;
        }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();

    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    // What the engine's window draws with keeps its caches by the rest of the
    // browsing data too: Qt's shaders are not kept at all, and the GL
    // driver's go into the webview folder unless the user chose a place.
    const QString storage = QDir(QString::fromStdString(options.data_dir)).filePath(QStringLiteral("webview"));
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DIR"))
        qputenv("MESA_SHADER_CACHE_DIR", QDir(storage).filePath(QStringLiteral("gpu-cache")).toLocal8Bit());
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(options.context.package_name));
    QApplication::setApplicationDisplayName(QString::fromStdString(options.context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(options.context.version));
    QApplication::setQuitOnLastWindowClosed(false);
    quit_on_signals(application);
    init_bridge_resource();

    // A named profile keeps local storage between runs, inside the data folder.
    QDir().mkpath(storage);
    // As private as the database beside it; one an older version left open
    // to others is narrowed too.
    QFile::setPermissions(storage, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QWebEngineProfile* profile = nullptr;
    {
        // The engine writes its preferences by the standard data folder while the
        // profile is made, before any path can be given; for that moment the
        // standard folder is ours. Programs started later see the user's own.
        const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", storage.toLocal8Bit());
        profile = new QWebEngineProfile(QString::fromStdString(options.context.package_name), &application);
        if (had)
            qputenv("XDG_DATA_HOME", saved);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(QDir(storage).filePath(QStringLiteral("cache")));
    profile->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    // The pages copy to the clipboard (a recovery key, a note as Markdown);
    // only our own origin ever loads, so its scripts may.
    profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    // Ctrl+K links the selection to an address read from the clipboard.
    profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    auto* held_replies = new HeldReplies(profile);
    profile->installUrlSchemeHandler(kScheme, new SchemeHandler(options.context.resolve_asset, held_replies, profile));
    profile->setUrlRequestInterceptor(new RequestFilter(profile));

    auto app = std::make_unique<QtApp>(std::move(options), profile, held_replies);
    QWebEngineScript script;
    script.setName(QStringLiteral("quillery-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Every frame: the script takes the channel's transport out of each
    // document's reach before any of its own scripts run.
    script.setRunsOnSubFrames(true);
    script.setSourceCode(app->bridge_script());
    profile->scripts()->insert(script);

    // Windows shown from the start are shown once the setup hook has placed
    // them, never first where the window system puts new windows.
    std::vector<std::pair<WindowPtr, bool>> shown_after_setup;
    for (const auto& config : app->options().context.windows) {
        WindowConfig hidden = config;
        hidden.visible = false;
        auto built = app->build_window(hidden);
        if (!built) {
            std::fprintf(stderr, "error while running %s: window %s: %s\n", app->product_name().c_str(),
                         config.label.c_str(), built.error().message.c_str());
            return 1;
        }
        if (config.visible) shown_after_setup.emplace_back(built.value(), config.focus);
    }
    QtApp* raw = app.get();
    QTimer::singleShot(0, &application, [raw, shown = std::move(shown_after_setup)] {
        if (raw->options().setup) raw->options().setup(*raw);
        for (const auto& [window, focus] : shown) {
            (void)window->show();
            if (focus) (void)window->set_focus();
        }
    });
    int code = application.exec();
    // Windows go before the profile they use.
    for (auto& w : raw->windows()) w->destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Background threads of the program may still hold the application until
    // the process ends; it stays, and answers them that it has ended.
    app.release();
    return code;
}

}  // namespace quillery::host::qt
