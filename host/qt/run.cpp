// The entry of the Qt back end: engine flags, our scheme, the profile, the
// bridge script and the event loop.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "qt_common.hpp"
#include "quillery/host/qt_host.hpp"
#include "window.hpp"

// Resources of a static library are registered by hand, outside any namespace.
static void init_bridge_resource() { Q_INIT_RESOURCE(bridge); }
namespace quillery::host::qt {

namespace {

int g_signal_pipe[2] = {-1, -1};
std::atomic<int> g_first_signal{0};
std::atomic<bool> g_paired{false};

void on_signal(int signal) {
    // A second request to stop is not for waiting: the signal acts as if
    // nothing handled it. A session that ends sends its hang-up right after
    // its SIGTERM, though, and the two can arrive the other way round (pending
    // together, the lower number comes first): the other half of that pair
    // leaves the ending under way to finish.
    int first = 0;
    if (!g_first_signal.compare_exchange_strong(first, signal)) {
        if (signal == SIGHUP) return;
        if (first == SIGHUP && signal == SIGTERM && !g_paired.exchange(true)) return;
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[0], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal, an ended session) end the
// program as the tray's quit does: what the pages hold is saved first, and
// every window stays as it was for the next start.
void end_on_signals(QApplication& application, QtApp& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&app] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signal_pipe[1], &byte, 1);
        app.end(0);
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Started under nohup, the hang-up stays ignored.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// Free room on the file system of `dir`, in bytes; 0 when unknown.
std::uint64_t free_bytes(const QString& dir) {
    struct statvfs fs = {};
    if (::statvfs(dir.toLocal8Bit().constData(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

constexpr std::uint64_t kShaderCacheRoom = 256ull << 20;

// Why `dir` cannot be made or written to, if so: it is made, and a small
// file is written to it, synced and removed.
std::optional<std::string> unwritable(const QString& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.toStdString(), ec);
    if (ec) return ec.message();
    std::string probe = QDir(dir).filePath(QStringLiteral(".write-check-XXXXXX")).toStdString();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    std::optional<std::string> why;
    std::vector<char> block(64 * 1024, 0);
    for (int i = 0; i < 4 && !why; ++i) {
        errno = 0;
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            why = errno ? std::strerror(errno) : "the disk is full";
    }
    if (!why && ::fsync(fd) != 0) why = std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return why;
}

// A request to quit that reaches the application itself (the session
// manager's, or QCoreApplication::quit) ends the program in the same order.
// Qt's own handling would close every window, which the shell refuses for the
// dock and the side windows and answers for a floating note by forgetting it.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void()> on_quit;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Quit && on_quit) {
            on_quit();
            return true;
        }
        return QApplication::event(e);
    }
};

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

    // The engine's sandbox cannot run for root, and the engine then refuses
    // to start at all; as root (a container, a fresh machine's only user)
    // the pages run without it, which is said once.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::fprintf(stderr, "%s: running as root, so the web engine runs without its sandbox\n",
                     options.context.product_name.c_str());
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    // The browsing data lives in the data folder. One that takes no writes
    // (a full disk, a read-only mount) stops the start here, in one line,
    // before anything in the process writes there and fails worse.
    const QString storage = QDir(QString::fromStdString(options.data_dir)).filePath(QStringLiteral("webview"));
    if (auto why = unwritable(storage)) {
        std::fprintf(stderr, "error while running %s: the data folder %s cannot be written: %s\n",
                     options.context.product_name.c_str(), storage.toLocal8Bit().constData(), why->c_str());
        return 1;
    }
    // The GL driver's shader cache goes by the rest of the browsing data
    // unless the user chose a place, and only while there is ample room: the
    // driver writes it through a memory map, which a full disk answers by
    // ending the process.
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DIR")) {
        if (free_bytes(storage) >= kShaderCacheRoom)
            qputenv("MESA_SHADER_CACHE_DIR", QDir(storage).filePath(QStringLiteral("gpu-cache")).toLocal8Bit());
        else
            qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    }
    // Qt's own shaders are not kept at all.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(options.context.package_name));
    QApplication::setApplicationDisplayName(QString::fromStdString(options.context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(options.context.version));
    QApplication::setQuitOnLastWindowClosed(false);
    init_bridge_resource();

    // A named profile keeps local storage between runs, inside the data folder.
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
    application.on_quit = [raw = app.get()] { raw->end(0); };
    end_on_signals(application, *app);
#if QT_CONFIG(sessionmanager)
    // The session ends: the pages save what they hold while the session
    // manager waits.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [raw = app.get()](QSessionManager&) { raw->flush_pages(); });
#endif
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
