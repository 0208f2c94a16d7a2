// The installer download: streamed to a private folder with progress events,
// checked against the expected SHA-256 and only then made executable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillery/store/unicode.hpp"
#include "quillery/updater/files.hpp"
#include "quillery/updater/http.hpp"
#include "quillery/updater/sha256.hpp"
#include "quillery/updater/updater.hpp"

namespace quillery::updater {
namespace {

using Clock = std::chrono::steady_clock;

// The result is dropped, so a progress event that cannot be sent does not end the download.
void emit_progress(host::App& app, const DownloadProgress& progress) {
    (void)app.emit(std::string(kProgressEvent), to_json(progress).dump());
}

// Takes one response in order: on_head opens the file, on_chunk writes and hashes the same bytes,
// and finish checks the digest. False from a callback ends the transfer, and io_error_ then tells
// a local failure from a refused status.
class InstallerWriter : public ResponseHandler {
public:
    InstallerWriter(host::App& app, const Config& config, Session& session, std::filesystem::path folder,
                    std::string name)
        : app_(app),
          interval_(config.progress_interval),
          session_(session),
          folder_(std::move(folder)),
          name_(std::move(name)) {}
    ~InstallerWriter() override { close_file(); }

    bool on_head(long status, std::optional<std::uint64_t> content_length) override {
        if (status < 200 || status > 299) return false;
        // 0 stands for a length the server did not give.
        total_ = content_length.value_or(0);
        if (auto made = make_private_folder(folder_); !made) return stop(std::move(made).error());
        path_ = folder_ / name_;
        // A fresh file each time, so an earlier verified (executable) copy
        // never carries its mode or its approval over to these bytes.
        session_.forget(path_.string());
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return stop(IoError::from_errno(errno));
        // O_EXCL makes the open fail if anything has appeared at the name since the unlink. Mode
        // 0600 keeps the file from being executable until finish has checked it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return stop(IoError::from_errno(errno));
        last_event_ = Clock::now();
        return true;
    }

    bool on_chunk(std::string_view data) override {
        for (std::string_view rest = data; !rest.empty();) {
            // write may take fewer bytes than asked, so the loop goes on with what is left.
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return stop(IoError::from_errno(errno));
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        sha_.update(data);
        downloaded_ += data.size();
        auto now = Clock::now();
        // With total_ 1000 and chunks of 400, 400 and 200 inside one interval, only the last sends
        // an event, because 1000 == 1000. With an unknown total only the interval counts once
        // bytes have arrived.
        if (now - last_event_ >= interval_ || downloaded_ == total_) {
            emit_progress(app_, DownloadProgress::during(downloaded_, total_));
            last_event_ = now;
        }
        return true;
    }

    // Leaves the partial file where it is.
    bool stop(IoError error) {
        io_error_ = std::move(error);
        close_file();
        return false;
    }

    void close_file() {
        if (fd_ >= 0) ::close(fd_);
        // The mark keeps the destructor from closing the same descriptor again.
        fd_ = -1;
    }

    // After a complete body: compares the digest, then makes the installer
    // executable and remembers it as verified.
    AppResult<std::string> finish(const std::string& expected) {
        // hex can be called once, so finish can too. It gives upper-case digits, which is why
        // expected must come in upper case.
        std::string actual = sha_.hex();
        if (expected != actual) {
            close_file();
            ::unlink(path_.c_str());
            return fail(AppError::update("Integrity verification failed! Expected SHA256 " + expected + ", but got " +
                                         actual + "."));
        }
        // Works on the open descriptor, so the mode lands on the file just written even if the
        // path now names another.
        if (::fchmod(fd_, 0700) != 0) {
            IoError error = IoError::from_errno(errno);
            close_file();
            return fail(AppError(std::move(error)));
        }
        // fd_ is cleared first, so a failed close is not repeated by the destructor. A close error
        // may report a write that failed late, and then the file is not recorded as verified.
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(AppError(IoError::from_errno(errno)));
        session_.record_verified(path_.string(), actual);
        emit_progress(app_, DownloadProgress::finished(downloaded_, total_));
        return path_.string();
    }

    std::optional<IoError> io_error_;

private:
    host::App& app_;
    std::chrono::milliseconds interval_;
    Session& session_;
    std::filesystem::path folder_;
    std::string name_;
    std::filesystem::path path_;
    int fd_ = -1;
    Sha256 sha_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t total_ = 0;
    Clock::time_point last_event_;
};

// Holds the session's download slot for a scope. A refused caller has held_ false and so leaves
// the running download's slot alone.
class DownloadSlot {
public:
    explicit DownloadSlot(Session& session) : session_(session), held_(session.begin_download()) {}
    ~DownloadSlot() {
        if (held_) session_.end_download();
    }
    bool held() const { return held_; }

private:
    Session& session_;
    bool held_;
};

}  // namespace

AppResult<std::string> download_update(host::App& app, const std::string& url,
                                       const std::optional<std::string>& expected_sha256, const Config& config,
                                       Session& session) {
    std::string_view expected_text = expected_sha256 ? unicode::trim(*expected_sha256) : std::string_view();
    if (expected_text.empty()) {
        return fail(
            AppError::update("This update has no SHA-256 checksum to verify it with, so it was not downloaded."));
    }
    const std::string expected = unicode::to_upper(expected_text);

    // Declared before the writer, so the file is closed before the slot is free again.
    DownloadSlot slot(session);
    if (!slot.held()) return fail(AppError::update("An update is already being downloaded."));

    auto folder = download_folder(config.temp_dir);
    if (unicode::validate_utf8(folder.native())) {
        return fail(
            AppError::update("The temporary folder's path is not valid UTF-8, so the update has nowhere to be saved."));
    }

    auto client = HttpClient::build({"Quillery-Updater/1.0 (Windows; x64)", config.download_timeout, config.ca_file});
    if (!client) return fail(AppError::update("HTTP client build failed: " + client.error()));

    InstallerWriter writer(app, config, session, folder, installer_file_name(url));
    Fetch fetch = client->get(url, writer);
    if (fetch.stage == Fetch::Stage::NoResponse) {
        return fail(AppError::update("Failed to initiate update download: " + fetch.error));
    }
    if (fetch.status < 200 || fetch.status > 299) {
        return fail(AppError::update("Download failed with HTTP status " + status_text(fetch.status)));
    }
    // A failed write also ends as Stopped, so it is looked at before the stage; otherwise the disk
    // error would be lost behind the general message.
    if (writer.io_error_) return fail(AppError(std::move(*writer.io_error_)));
    if (fetch.stage != Fetch::Stage::Complete) {
        return fail(AppError::update("Error while streaming download chunks: " + std::string(kBodyError)));
    }
    // A 2xx status with a Complete stage means on_head opened the file, which finish relies on.
    return writer.finish(expected);
}

}  // namespace quillery::updater
