#include "platform/curl/curl_transfer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <system_error>

#include "common/fault.h"
#include "common/text.h"
#include "platform/curl/connect_target.h"
#include "platform/curl/name_lookup.h"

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
// How soon a cancellation is seen while the transfer waits.
constexpr std::chrono::milliseconds cancel_poll_limit{50};

// libcurl's own bound on a head. Trailer lines after a chunked body count
// against it too: libcurl keeps every one of them, without a bound of its own.
constexpr std::size_t head_and_trailers_limit = 300 * 1024;

constexpr const char* cancelled_text = "the request was cancelled";
constexpr const char* head_too_large_text = "the answer's head is too large";
constexpr const char* trailers_too_large_text = "the answer's trailers are too large";
constexpr const char* unasked_coding_text = "the answer uses a transfer encoding other than chunked";
constexpr const char* chunked_framing_text = "the answer's chunked encoding is malformed or too large";

void initialise_libcurl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// libcurl's own reading of a header value: every C-locale white-space
// character around it goes, vertical tab and form feed included.
std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view white_space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(white_space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(white_space);
    return text.substr(first, last - first + 1);
}

// True when every coding that a Transfer-Encoding value names is "chunked".
// The client asks for no other (it sends no TE), and libcurl would undo any
// compression it knows without a bound on what that costs.
bool names_only_chunked(std::string_view value) {
    while (true) {
        const auto comma = value.find(',');
        const std::string_view coding = trim_white_space(value.substr(0, comma));
        if (!coding.empty() && (coding.size() != 7 || !starts_with_ignoring_ascii_case(coding, "chunked")))
            return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// libcurl's words for a chunked body it could not take apart, a trailer line
// over its own bound among them ("Out of memory in chunked-encoding").
bool is_chunked_framing_error(std::string_view text) {
    return text.ends_with(" in chunked-encoding") || text == "Failed reading the chunked-encoded stream";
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

struct RedirectTarget {
    std::string url;
    bool https = false;
};

// Resolves a Location value against the URL of the answer that carried it,
// with libcurl's URL parser and the flags libcurl uses when it follows.
Result<RedirectTarget> resolve_target(const char* base, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail("couldn't set up the HTTPS client");
    if (curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return fail("couldn't set up the HTTPS client");
    const CURLUcode parsed =
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (parsed != CURLUE_OK)
        return fail(std::string("The redirect target URL could not be parsed: ") + curl_url_strerror(parsed));
    char* text = nullptr;
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        curl_free(text);
        return fail("couldn't set up the HTTPS client");
    }
    RedirectTarget target{text,
                          std::string_view(scheme).size() == 5 && starts_with_ignoring_ascii_case(scheme, "https")};
    curl_free(text);
    curl_free(scheme);
    return target;
}

// The payload bytes the kernel has received on a TCP socket so far.
std::uint64_t bytes_received_on(curl_socket_t socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
    return info.tcpi_bytes_received;
}

}  // namespace

CurlTransfer::CurlTransfer(const HttpRequest& request, const CurlClientOptions& options) : queue_(queue_capacity) {
    initialise_libcurl_once();
    if (Status prepared = prepare(request, options); !prepared) setup_error_ = prepared.error();
}

Status CurlTransfer::prepare(const HttpRequest& request, const CurlClientOptions& options) {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return fail("couldn't set up the HTTPS client");
    for (const HttpHeader& header : request.headers) {
        if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value) ||
            header.name.find(':') != std::string::npos)
            return fail("invalid request header: " + header.name);
        curl_slist* grown = curl_slist_append(header_list_, header_line(header).c_str());
        if (grown == nullptr) return fail("couldn't set up the HTTPS client");
        header_list_ = grown;
    }
    connect_to_ = options.connect_to;
    for (const std::string& entry : options.connect_to) {
        curl_slist* grown = curl_slist_append(connect_to_list_, entry.c_str());
        if (grown == nullptr) return fail("couldn't set up the HTTPS client");
        connect_to_list_ = grown;
    }
    if (options.ca_file) ca_file_ = options.ca_file->string();
    connect_timeout_ = options.connect_timeout.value_or(request.connect_timeout);
    read_timeout_ = options.read_timeout.value_or(request.read_timeout);
    // The redirect answer that would make redirect_limit in a row fails.
    follow_at_most_ = std::max(0, request.redirect_limit - 1);
    body_limit_ = request.body_limit;
    cancel_ = request.cancel;
    return begin_hop(request.url);
}

Status CurlTransfer::begin_hop(const std::string& url) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return fail("couldn't set up the HTTPS client");
    hop_url_ = url;
    hop_added_ = false;
    location_.reset();
    unasked_coding_ = false;
    header_bytes_ = 0;
    connected_ = false;
    error_buffer_[0] = '\0';

    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy_, option, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Never a request in clear text; redirects are followed by drive().
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Never a proxy, whatever the environment says.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) {
        set(CURLOPT_CAINFO, ca_file_->c_str());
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
    set(CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::on_open_socket);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_CLOSESOCKETFUNCTION, &CurlTransfer::on_close_socket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_RESOLVER_START_FUNCTION, &CurlTransfer::on_resolver_start);
    set(CURLOPT_RESOLVER_START_DATA, this);
    if (!ok) return fail("couldn't set up the HTTPS client");
    bytes_received_ = 0;
    return Status::success();
}

// Looks the hop's host up here, bounded by the connect time-out and by a
// cancellation, and hands libcurl the addresses: libcurl's own look-up would
// wait for the resolver, inside curl_multi_perform, for as long as the
// resolver takes. The connect time-out thus bounds look-up, connection and
// TLS handshake together; TLS still checks the name in the URL.
Status CurlTransfer::add_hop() {
    const auto began = Clock::now();
    libcurl_may_resolve_ = false;
    // A URL taken apart here only by libcurl is its to refuse, in its own words.
    if (auto target = connect_target_of(hop_url_, connect_to_)) {
        if (is_numeric_address(target->host)) {
            libcurl_may_resolve_ = true;  // libcurl reads the address as it stands
        } else {
            auto addresses = look_up(target->host, began + connect_timeout_);
            if (!addresses) return fail(addresses.error());
            std::string entry = target->host + ":" + std::to_string(target->port) + ":";
            for (std::size_t i = 0; i < addresses->size(); ++i) entry += (i == 0 ? "" : ",") + (*addresses)[i];
            resolve_list_ = curl_slist_append(nullptr, entry.c_str());
            if (resolve_list_ == nullptr || curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list_) != CURLE_OK)
                return fail("couldn't set up the HTTPS client");
        }
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    const auto left = std::max(connect_timeout_ - spent, std::chrono::milliseconds(1));
    if (curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK ||
        curl_multi_add_handle(multi_, easy_) != CURLM_OK)
        return fail("couldn't set up the HTTPS client");
    hop_added_ = true;
    return Status::success();
}

Result<std::vector<std::string>> CurlTransfer::look_up(const std::string& host, Clock::time_point deadline) {
    auto lookup = NameLookup::start(host);
    if (!lookup) return fail(lookup.error());
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (lookup->wait_for(std::clamp(left, std::chrono::milliseconds(0), cancel_poll_limit))) break;
        // A stopped transfer answers nobody; any text will do.
        if (stopping() || cancelled()) return fail(cancelled_text);
        if (Clock::now() >= deadline)
            return fail("Resolving timed out after " + std::to_string(connect_timeout_.count()) + " milliseconds");
    }
    auto addresses = lookup->addresses();
    if (addresses.empty()) return fail("Could not resolve host: " + host);
    return addresses;
}

void CurlTransfer::end_hop() {
    if (easy_ == nullptr) return;
    if (multi_ != nullptr && hop_added_) curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    hop_added_ = false;
    curl_slist_free_all(resolve_list_);
    resolve_list_ = nullptr;
}

CurlTransfer::~CurlTransfer() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        if (thread_running_) curl_multi_wakeup(multi_);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    end_hop();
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
    // The transfer thread always comes to a head or an end: each of its waits
    // is bounded by a time-out, a cancellation or the end of the transfer.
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

bool CurlTransfer::cancelled() const { return cancel_ && cancel_->load(); }

// Waits until the reader made room for the refused piece; false when the
// transfer is to stop or was cancelled meanwhile.
bool CurlTransfer::wait_for_room() {
    std::unique_lock lock(mutex_);
    while (!stop_requested_ && !queue_.can_take(refused_size_)) {
        if (cancelled()) return false;
        changed_.wait_for(lock, cancel_ ? cancel_poll_limit : idle_poll_limit);
    }
    return !stop_requested_;
}

void CurlTransfer::drive() {
    last_data_ = Clock::now();
    while (true) {
        if (!hop_added_) {
            if (Status added = add_hop(); !added) return finish(CURLE_OK, added.error());
            last_data_ = Clock::now();
        }
        if (paused_) {
            const bool room = wait_for_room();
            if (stopping()) return finish(CURLE_OK, std::nullopt);
            if (!room) return finish(CURLE_OK, cancelled_text);
            paused_ = false;
            // Time spent waiting for the reader is no wait for data.
            last_data_ = Clock::now();
            // Hands the refused piece over again, from inside this call.
            curl_easy_pause(easy_, CURLPAUSE_CONT);
            if (paused_) continue;
        } else if (stopping()) {
            return finish(CURLE_OK, std::nullopt);
        }
        if (cancelled()) return finish(CURLE_OK, cancelled_text);

        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return finish(CURLE_OK, "the HTTPS transfer failed");
        int queued = 0;
        std::optional<CURLcode> done;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) done = message->data.result;
        }
        if (done) {
            switch (hop_end_) {
                case HopEnd::None: return finish(*done, std::nullopt);
                case HopEnd::Failed: return finish(CURLE_OK, hop_error_);
                case HopEnd::BodyLimitReached: return finish(CURLE_OK, std::nullopt);
                case HopEnd::Redirect: break;
            }
            hop_end_ = HopEnd::None;
            ++redirects_followed_;
            end_hop();
            if (Status begun = begin_hop(next_url_); !begun) return finish(CURLE_OK, begun.error());
            continue;
        }
        if (paused_) continue;

        note_bytes_on_connections();
        auto wait = cancel_ ? cancel_poll_limit : idle_poll_limit;
        if (connected_) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_data_);
            if (waited >= read_timeout_) return finish(CURLE_OK, read_timeout_text(read_timeout_));
            wait = std::min(wait, read_timeout_ - waited);
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
    }
}

// Any byte that reached one of the transfer's sockets, also a part of a TLS
// record or of a header line that libcurl cannot hand on yet, ends the wait
// for data.
void CurlTransfer::note_bytes_on_connections() {
    std::uint64_t total = 0;
    for (const curl_socket_t socket : sockets_) total += bytes_received_on(socket);
    if (total != bytes_on_connections_) {
        bytes_on_connections_ = total;
        last_data_ = Clock::now();
    }
}

bool CurlTransfer::stopping() {
    std::lock_guard lock(mutex_);
    return stop_requested_;
}

void CurlTransfer::finish(CURLcode code, std::optional<std::string> own_error) {
    std::lock_guard lock(mutex_);
    if (!own_error && code != CURLE_OK && !stop_requested_) {
        const std::string text =
            error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
        // libcurl reports a head over its limits as a want of memory, or in
        // words of its own.
        const bool head_too_large =
            !head_ && (code == CURLE_OUT_OF_MEMORY || text.starts_with("Too large response headers"));
        if (head_too_large) {
            own_error = head_too_large_text;
        } else if (head_ && is_chunked_framing_error(text)) {
            own_error = chunked_framing_text;
        } else {
            own_error = text;
        }
    }
    if (!head_ && !own_error && code == CURLE_OK && !stop_requested_ && easy_ != nullptr) {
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

int CurlTransfer::on_resolver_start(void*, void*, void* self) {
    // Every name was looked up by add_hop and handed over; a look-up of
    // libcurl's own (a name add_hop did not foresee) is refused rather than
    // left to hold this thread.
    return static_cast<CurlTransfer*>(self)->libcurl_may_resolve_ ? 0 : 1;
}

int CurlTransfer::on_connected(void* self, char*, char*, int, int) {
    // Called once the connection (and its TLS handshake) is up, before each
    // request: from here on the read time-out bounds every wait.
    auto* transfer = static_cast<CurlTransfer*>(self);
    transfer->connected_ = true;
    transfer->last_data_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

curl_socket_t CurlTransfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    // A connection is being made: until it is up, only the connect time-out counts.
    auto* transfer = static_cast<CurlTransfer*>(self);
    transfer->connected_ = false;
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    try {
        transfer->sockets_.push_back(socket);
    } catch (...) {
        end_on_fault("an HTTPS transfer");
    }
    return socket;
}

int CurlTransfer::on_close_socket(void* self, curl_socket_t socket) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    std::erase(transfer->sockets_, socket);
    return ::close(socket);
}

int CurlTransfer::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    if (received != transfer->bytes_received_) {
        transfer->bytes_received_ = received;
        transfer->last_data_ = Clock::now();
    }
    return 0;
}

size_t CurlTransfer::take_header_line(std::string_view line) {
    constexpr size_t end_this_hop = 0;  // fails libcurl's transfer; drive() reads hop_end_
    last_data_ = Clock::now();
    bool trailer = false;
    {
        std::lock_guard lock(mutex_);
        trailer = head_.has_value();
    }
    header_bytes_ += line.size();
    if (header_bytes_ > head_and_trailers_limit) {
        hop_end_ = HopEnd::Failed;
        hop_error_ = trailer ? trailers_too_large_text : head_too_large_text;
        return end_this_hop;
    }
    if (trailer) return line.size();
    if (starts_with_ignoring_ascii_case(line, "HTTP/")) {
        location_.reset();
        unasked_coding_ = false;
    } else if (starts_with_ignoring_ascii_case(line, "transfer-encoding:")) {
        if (!names_only_chunked(line.substr(18))) unasked_coding_ = true;
    } else if (starts_with_ignoring_ascii_case(line, "location:")) {
        // As libcurl does: the first Location with a value names the target.
        const std::string_view target = trim_white_space(line.substr(9));
        if (!location_ && !target.empty()) location_ = std::string(target);
    } else if (line == "\r\n" || line == "\n") {
        return end_of_head(line.size());
    }
    return line.size();
}

// The blank line after a head: an interim answer, a redirect to follow, or
// the final answer, whose head the caller gets now.
size_t CurlTransfer::end_of_head(size_t line_size) {
    constexpr size_t end_this_hop = 0;  // fails libcurl's transfer; drive() reads hop_end_
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line_size;  // an interim answer
    char* effective = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    std::string final_url = effective != nullptr ? effective : "";
    if (status >= 300 && status < 400 && location_) {
        auto target = resolve_target(final_url.c_str(), *location_);
        if (!target) {
            hop_end_ = HopEnd::Failed;
            hop_error_ = target.error();
            return end_this_hop;
        }
        if (redirects_followed_ >= follow_at_most_) {
            hop_end_ = HopEnd::Failed;
            hop_error_ = "Maximum (" + std::to_string(follow_at_most_) + ") redirects followed";
            return end_this_hop;
        }
        if (target->https) {
            hop_end_ = HopEnd::Redirect;
            next_url_ = std::move(target->url);
            return end_this_hop;
        }
        // Never followed in clear text (nor to any other scheme): this answer
        // is the final one, and where it points is its final URL, which the
        // caller's host test refuses.
        final_url = std::move(target->url);
    }
    // A refused answer's body is never read, so its status says more.
    if (unasked_coding_ && status < 400) {
        hop_end_ = HopEnd::Failed;
        hop_error_ = unasked_coding_text;
        return end_this_hop;
    }
    {
        std::lock_guard lock(mutex_);
        head_ = ResponseHead{static_cast<int>(status), std::move(final_url)};
    }
    changed_.notify_all();
    return line_size;
}

size_t CurlTransfer::take_body(std::span<const char> bytes) {
    last_data_ = Clock::now();
    std::span<const char> taken = bytes;
    if (body_limit_)
        taken =
            bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), *body_limit_ - body_taken_)));
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) return 0;
        if (!queue_.can_take(taken.size())) {
            paused_ = true;
            refused_size_ = taken.size();
            return CURL_WRITEFUNC_PAUSE;
        }
        queue_.push(taken);
    }
    changed_.notify_all();
    body_taken_ += taken.size();
    if (body_limit_ && body_taken_ >= *body_limit_) {
        // Nothing more is taken: ending the transfer closes the connection.
        hop_end_ = HopEnd::BodyLimitReached;
        return 0;
    }
    return bytes.size();
}

}  // namespace velm::curl_detail
