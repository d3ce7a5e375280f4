#include "download/install_job.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

#include "common/build_config.h"
#include "common/os_error.h"
#include "catalog/data_dir.h"
#include "catalog/download_hosts.h"
#include "download/download_folder.h"
#include "download/install_error.h"
#include "download/installer_name.h"
#include "download/partial_file.h"
#include "download/progress_event.h"
#include "download/release_source.h"
#include "download/sha256.h"

namespace velm {
namespace {

constexpr std::chrono::milliseconds connect_timeout{10'000};
constexpr std::chrono::milliseconds read_timeout{30'000};
constexpr int redirect_limit = 5;
constexpr std::size_t chunk_size = 65'536;

// Hands out at most `limit` bytes of a body, so that no more than that is
// ever taken from the network.
class LimitedBody {
public:
    LimitedBody(HttpBodyReader& body, std::uint64_t limit) : body_(body), remaining_(limit) {}

    Result<std::size_t> read(std::span<char> buffer) {
        if (remaining_ == 0) return std::size_t{0};
        if (buffer.size() > remaining_) buffer = buffer.first(static_cast<std::size_t>(remaining_));
        auto got = body_.read(buffer);
        if (got) remaining_ -= *got;
        return got;
    }

private:
    HttpBodyReader& body_;
    std::uint64_t remaining_;
};

struct Download {
    App& app;
    const std::shared_ptr<CancelFlag>& cancel;
    const std::string& id;
    const ReleaseInfo& release;
    const HttpClientFactory& make_client;
    const std::filesystem::path& data_dir;
};

using DownloadEnd = std::variant<std::monostate, InstallError>;  // monostate: the final file is in place

InstallError failed(std::string detail) { return InstallError::failed(std::move(detail)); }

// Requests the file and streams it into `partial` while hashing it, then
// checks it and moves it to `final_file`. The connection, the buffer and the
// open file are released when this returns, before the caller deletes a
// partial file that was left.
DownloadEnd fetch_into(const Download& job, const std::filesystem::path& partial,
                       const std::filesystem::path& final_file) {
    std::unique_ptr<HttpClient> client = job.make_client ? job.make_client() : nullptr;
    if (!client) return failed("couldn't set up the HTTPS client");
    const std::uint64_t size = job.release.size;
    const std::uint64_t read_limit = size == std::numeric_limits<std::uint64_t>::max() ? size : size + 1;
    HttpRequest request;
    request.url = job.release.url;
    request.connect_timeout = connect_timeout;
    request.read_timeout = read_timeout;
    request.redirect_limit = redirect_limit;
    // The client takes no more than is read below, and gives up its waits
    // when the install is cancelled.
    request.body_limit = read_limit;
    request.cancel = job.cancel;
    HttpOutcome outcome = client->get(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        if (job.cancel->load()) return InstallError{InstallError::Kind::Cancelled, {}};
        if (failure->kind == HttpFailure::Kind::Status)
            return failed("the server answered " + std::to_string(failure->status));
        return failed(failure->text);
    }
    HttpResponse& response = std::get<HttpResponse>(outcome);
    if (!is_allowed_download_url(response.final_url) || !response.body)
        return InstallError{InstallError::Kind::NotAllowed, {}};

    LimitedBody body(*response.body, read_limit);

    auto file = PartialFile::create(partial);
    if (!file) return failed(file.error());
    Sha256 digest;
    const auto buffer = std::make_unique<char[]>(chunk_size);
    const std::span<char> chunk(buffer.get(), chunk_size);

    if (job.cancel->load()) return InstallError{InstallError::Kind::Cancelled, {}};
    std::uint64_t received = 0;
    std::optional<std::uint64_t> last_percentage;
    while (true) {
        auto got = body.read(chunk);
        // A read that a cancellation cut short is no failure of the server's.
        if (!got && job.cancel->load()) return InstallError{InstallError::Kind::Cancelled, {}};
        if (!got) return failed(got.error());
        if (*got == 0) break;
        received += *got;
        if (received > size) return failed("the file is larger than published");
        const std::span<const char> piece(buffer.get(), *got);
        digest.update(piece);
        if (Status written = file->write_all(piece); !written) return failed(written.error());
        const std::uint64_t percentage = received * 100 / (size == 0 ? 1 : size);
        if (percentage != last_percentage) {
            emit_progress(job.app, job.id, ProgressStage::Downloading, received, size, std::nullopt);
            last_percentage = percentage;
        }
        if (job.cancel->load()) return InstallError{InstallError::Kind::Cancelled, {}};
    }

    // A close that fails may mean the data never reached the file: what was
    // hashed would then not be what is started.
    if (Status closed = file->close(); !closed) return failed(closed.error());
    if (received != size) return failed("the file is smaller than published");
    if (hex_lower(digest.finish()) != job.release.sha256) return InstallError{InstallError::Kind::ChecksumMismatch, {}};
    if (::rename(partial.c_str(), final_file.c_str()) != 0) return failed(last_os_error_text());
    return std::monostate{};
}

struct RemoveOnExit {
    const std::filesystem::path& path;
    ~RemoveOnExit() { (void)remove_old_download(path); }
};

// Steps after registration; answers the outcome or the failure text.
Result<InstallOutcome> download_and_start(const Download& job) {
    if (!is_allowed_release_url(job.release.url)) return fail(install_error_text({InstallError::Kind::NotAllowed, {}}));

    const std::filesystem::path downloads = downloads_dir(job.data_dir);
    // Without a data folder nothing is written relative to the working folder.
    if (!downloads.is_absolute()) return fail(install_error_text(failed(std::string(no_data_dir_text))));
    if (Status created = create_private_folders(downloads); !created)
        return fail(install_error_text(failed(created.error())));

    // Held until the installer has been started, so that no other install's
    // clean-up touches these files meanwhile.
    auto folder = InstallFolder::claim(downloads, job.id);
    if (!folder) return fail(install_error_text(failed(folder.error())));
    const std::filesystem::path final_file = folder->path() / installer_file_name(job.release.url);
    std::filesystem::path partial = final_file;
    partial += ".part";

    // However the download ends, no partial file outlives it (a missing one
    // and a failed deletion are ignored); after the move there is none.
    const RemoveOnExit partial_guard{partial};

    const DownloadEnd end = fetch_into(job, partial, final_file);
    if (const auto* problem = std::get_if<InstallError>(&end)) {
        if (problem->kind == InstallError::Kind::Cancelled) return InstallOutcome::Cancelled;
        return fail(install_error_text(*problem));
    }

    emit_progress(job.app, job.id, ProgressStage::Launching, job.release.size, job.release.size, std::nullopt);
    if (Status opened = job.app.open_file_with_default(final_file.string()); !opened)
        return fail("Couldn't start the installer: " + opened.error());
    return InstallOutcome::Started;
}

}  // namespace

Result<InstallOutcome> run_install(App& app, RunningInstalls& installs, const std::string& id,
                                   const ReleaseInfo& release, const HttpClientFactory& make_client,
                                   const std::filesystem::path& data_dir) {
    std::shared_ptr<CancelFlag> cancel = installs.try_register(id);
    if (!cancel) return fail("That install is already in progress.");

    emit_progress(app, id, ProgressStage::Downloading, 0, release.size, std::nullopt);
    Result<InstallOutcome> answer = download_and_start(Download{app, cancel, id, release, make_client, data_dir});

    installs.unregister(id);
    if (!answer) {
        emit_progress(app, id, ProgressStage::Failed, 0, 0, answer.error());
    } else if (*answer == InstallOutcome::Cancelled) {
        emit_progress(app, id, ProgressStage::Cancelled, 0, 0, std::nullopt);
    } else {
        emit_progress(app, id, ProgressStage::Waiting, release.size, release.size, std::nullopt);
    }
    return answer;
}

}  // namespace velm
