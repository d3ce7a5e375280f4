#include "platform/curl/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/fault.h"

namespace velm::curl_detail {
namespace {

// Room for a few dozen of libcurl's body pieces (at most 16 KiB each): enough
// to keep the transfer busy while the reader hashes and writes, small enough
// that a hostile endless body costs nothing worth mentioning.
constexpr std::size_t queue_capacity = 1024 * 1024;
constexpr long receive_buffer_size = 128 * 1024;
// While connecting, libcurl's own connect time-out governs; look again at
// least this often.
constexpr std::chrono::milliseconds idle_poll_limit{1000};

void initialise_libcurl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string read_timeout_text(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 == 0) {
        const auto seconds = count / 1000;
        return "Operation timed out: no data received for " + std::to_string(seconds) +
               (seconds == 1 ? " second" : " seconds");
    }
    return "Operation timed out: no data received for " + std::to_string(count) + " milliseconds";
}

// "Name: value"; libcurl reads "Name:" alone as "remove the header", so an
// empty value is written "Name;".
std::string header_line(const HttpHeader& header) {
    if (header.value.empty()) return header.name + ";";
    return header.name + ": " + header.value;
}

}  // namespace

CurlTransfer::CurlTransfer(const HttpRequest& request, const CurlClientOptions& options)
    : queue_(queue_capacity) {
    initialise_libcurl_once();
    if (Status configured = configure(request, options); !configured) setup_error_ = configured.error();
}

Status CurlTransfer::configure(const HttpRequest& request, const CurlClientOptions& options) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return fail("couldn't set up the HTTPS client");

    for (const HttpHeader& header : request.headers) {
        if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
            header.name.find(':') != std::string::npos)
            return fail("invalid request header: " + header.name);
        curl_slist* grown = curl_slist_append(header_list_, header_line(header).c_str());
        if (grown == nullptr) return fail("couldn't set up the HTTPS client");
        header_list_ = grown;
    }
    for (const std::string& entry : options.connect_to) {
        curl_slist* grown = curl_slist_append(connect_to_list_, entry.c_str());
        if (grown == nullptr) return fail("couldn't set up the HTTPS client");
        connect_to_list_ = grown;
    }

    const auto connect_timeout = options.connect_timeout.value_or(request.connect_timeout);
    read_timeout_ = options.read_timeout.value_or(request.read_timeout);
    // libcurl counts the redirects it follows; the answer that would be one too
    // many fails the request.
    const long follow_at_most = std::max(0, request.redirect_limit - 1);

    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Redirects may pass through plain HTTP; the caller judges the final URL.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, follow_at_most);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // Never a proxy, whatever the environment says.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        set(CURLOPT_CAINFO, options.ca_file->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connect_to_list_ != nullptr) set(CURLOPT_CONNECT_TO, connect_to_list_);
    set(CURLOPT_USERAGENT, "libcurl/" LIBCURL_VERSION);
    if (header_list_ != nullptr) set(CURLOPT_HTTPHEADER, header_list_);
    // Several transfers run on threads of their own; no signals.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, receive_buffer_size);
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_PREREQFUNCTION, &CurlTransfer::on_connected);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_SOCKOPTFUNCTION, &CurlTransfer::on_new_socket);
    set(CURLOPT_SOCKOPTDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    if (!ok) return fail("couldn't set up the HTTPS client");
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail("couldn't set up the HTTPS client");
    return Status::success();
}

CurlTransfer::~CurlTransfer() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        if (thread_running_) curl_multi_wakeup(multi_);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(header_list_);
    curl_slist_free_all(connect_to_list_);
}

std::variant<ResponseHead, HttpFailure> CurlTransfer::start() {
    if (setup_error_) return HttpFailure{HttpFailure::Kind::Transport, 0, *setup_error_};
    {
        std::lock_guard lock(mutex_);
        thread_running_ = true;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        thread_running_ = false;
        return HttpFailure{HttpFailure::Kind::Transport, 0, "couldn't start the HTTPS transfer"};
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return head_.has_value() || finished_; });
    if (head_) return *head_;
    return HttpFailure{HttpFailure::Kind::Transport, 0, error_.value_or("the server sent no answer")};
}

Result<std::size_t> CurlTransfer::read(std::span<char> buffer) {
    if (buffer.empty()) return std::size_t{0};
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
    if (!queue_.empty()) {
        const std::size_t count = queue_.pop(buffer);
        lock.unlock();
        changed_.notify_all();  // room for a paused transfer
        return count;
    }
    if (error_) return fail(*error_);
    return std::size_t{0};
}

void CurlTransfer::run() noexcept {
    try {
        drive();
    } catch (...) {
        end_on_fault("an HTTPS transfer");
    }
}

void CurlTransfer::drive() {
    last_data_ = Clock::now();
    while (true) {
        if (paused_) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_requested_ || queue_.can_take(refused_size_); });
            }
            if (stopping()) return finish(CURLE_OK, std::nullopt);
            paused_ = false;
            // Time spent waiting for the reader is no wait for data.
            last_data_ = Clock::now();
            // Hands the refused piece over again, from inside this call.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
            if (paused_) continue;
        } else if (stopping()) {
            return finish(CURLE_OK, std::nullopt);
        }

        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return finish(CURLE_OK, "the HTTPS transfer failed");
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) return finish(message->data.result, std::nullopt);
        }
        if (paused_) continue;

        auto wait = idle_poll_limit;
        if (connected_) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_data_);
            if (waited >= read_timeout_) return finish(CURLE_OK, read_timeout_text(read_timeout_));
            wait = std::min(wait, read_timeout_ - waited);
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
    }
}

bool CurlTransfer::stopping() {
    std::lock_guard lock(mutex_);
    return stop_requested_;
}

void CurlTransfer::finish(CURLcode code, std::optional<std::string> own_error) {
    std::lock_guard lock(mutex_);
    if (!own_error && code != CURLE_OK && !stop_requested_) {
        own_error = error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
    }
    if (!head_ && !own_error && code == CURLE_OK && !stop_requested_) {
        // A transfer that ended well always had its header block; be safe anyway.
        long status = 0;
        char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        head_ = ResponseHead{static_cast<int>(status), url != nullptr ? url : ""};
    }
    error_ = std::move(own_error);
    finished_ = true;
    thread_running_ = false;
    changed_.notify_all();
}

size_t CurlTransfer::on_header(char* data, size_t size, size_t count, void* self) {
    try {
        return static_cast<CurlTransfer*>(self)->take_header_line(std::string_view(data, size * count));
    } catch (...) {
        end_on_fault("an HTTPS transfer");
    }
}

size_t CurlTransfer::on_body(char* data, size_t size, size_t count, void* self) {
    try {
        return static_cast<CurlTransfer*>(self)->take_body(std::span<const char>(data, size * count));
    } catch (...) {
        end_on_fault("an HTTPS transfer");
    }
}

int CurlTransfer::on_connected(void* self, char*, char*, int, int) {
    // Called once the connection (and its TLS handshake) is up, before each
    // request: from here on the read time-out bounds every wait.
    auto* transfer = static_cast<CurlTransfer*>(self);
    transfer->connected_ = true;
    transfer->last_data_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int CurlTransfer::on_new_socket(void* self, curl_socket_t, curlsocktype) {
    // A connection is being made: until it is up, only the connect time-out counts.
    static_cast<CurlTransfer*>(self)->connected_ = false;
    return CURL_SOCKOPT_OK;
}

int CurlTransfer::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    // Counts the bytes of a redirect's body too, which reach no other callback.
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (received != transfer->bytes_received_) {
        transfer->bytes_received_ = received;
        transfer->last_data_ = Clock::now();
    }
    return 0;
}

size_t CurlTransfer::take_header_line(std::string_view line) {
    last_data_ = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (head_) return line.size();  // trailers after the body
    }
    if (starts_with_ignoring_case(line, "HTTP/")) {
        block_has_location_ = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        // libcurl ignores an empty target, and so does the decision below.
        if (!trim_spaces(line.substr(9)).empty()) block_has_location_ = true;
    } else if (trim_spaces(line).empty()) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return line.size();  // an interim answer
        if (status >= 300 && status < 400 && block_has_location_) {
            // libcurl follows this one (or fails for too many). On a connection
            // that stays open it first reads the redirect's body, a wait for
            // data like any other; a new connection for the next hop is bounded
            // by the connect time-out (on_new_socket).
            return line.size();
        }
        char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        {
            std::lock_guard lock(mutex_);
            head_ = ResponseHead{static_cast<int>(status), url != nullptr ? url : ""};
        }
        changed_.notify_all();
    }
    return line.size();
}

size_t CurlTransfer::take_body(std::span<const char> bytes) {
    last_data_ = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) return 0;
        if (!queue_.can_take(bytes.size())) {
            paused_ = true;
            refused_size_ = bytes.size();
            return CURL_WRITEFUNC_PAUSE;
        }
        queue_.push(bytes);
    }
    changed_.notify_all();
    return bytes.size();
}

}  // namespace velm::curl_detail
