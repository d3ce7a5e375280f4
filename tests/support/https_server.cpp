/*
 * Runs three loopback test servers, each with an acceptor thread that loops in
 * accept_until_stopped until its destructor sets the stop flag and shuts the listener down.
 * HttpsServer hands each accepted socket to a thread of its own running serve. That thread
 * completes the TLS handshake, reads and parses one request head, records it, and runs the handler
 * for its path on an Exchange that writes through the connection's SSL object. Shared lists sit
 * behind one mutex; handlers run without it, so they may block. Exchange counts body bytes only
 * once the head is sent, and that count is what finished_body_sizes reports.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "common/text.h"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;

// How often a waiting handler looks whether its client left or the server stops.
constexpr auto look_again = 20ms;
// serve and PlainHttpServer stop reading a head at this size; a head with no blank line by then
// gets no handler, and the exchange is neither recorded nor counted as finished.
constexpr std::size_t max_request_head = 64 * 1024;

// Statuses not listed still get a well-formed status line, with the word "Status".
std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Port 0 lets the system choose a free port, which getsockname reads back into `port`; throws when
// the socket cannot be made or bound.
int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// True when the peer closed its side or sent anything (a client that waits
// for our answer sends nothing more; a closing alert or EOF means it left).
bool peer_left(int fd) {
    // A zero timeout makes this a non-blocking check, so stall and wait_for can call it every few
    // milliseconds.
    pollfd watch{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&watch, 1, 0) > 0;
}

// Once per process: SSL_write writes to the socket without MSG_NOSIGNAL, so a client that left
// would otherwise kill the test process with SIGPIPE rather than make the write fail.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Hands each accepted socket on until the listener is shut down for stopping.
void accept_until_stopped(int listener, const std::atomic<bool>& stopping, const std::function<void(int)>& take) {
    // A failed accept simply retries; the destructors' shutdown of the listener makes accept4
    // return so the flag is looked at again.
    while (!stopping) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) take(fd);
    }
}

std::string connect_to_entry(std::string_view host, std::uint16_t port) {
    return std::string(host) + ":443:127.0.0.1:" + std::to_string(port);
}

}  // namespace

// Answers the first match when a name repeats; count_of shows whether it did.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t ReceivedRequest::count_of(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& entry : headers) count += equal_ignoring_ascii_case(entry.first, name) ? 1 : 0;
    return count;
}

void Gate::open(int permits) {
    {
        std::lock_guard lock(mutex_);
        permits_ += permits;
    }
    // Notifies after the lock is released, so the woken taker can take the mutex at once.
    changed_.notify_all();
}

// Waits in short slices, so `give_up` is polled even when nobody calls open; a permit already
// present is taken without asking `give_up`.
bool Gate::take(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    while (permits_ == 0) {
        if (give_up()) return false;
        changed_.wait_for(lock, look_again);
    }
    --permits_;
    return true;
}

bool HttpsExchange::send_chunk(std::string_view bytes) {
    // An empty chunk would be read as the last chunk, so nothing is written and the call counts as
    // sent.
    if (bytes.empty()) return true;
    char size[32];
    // The size line is hexadecimal: 26 bytes give "1a\r\n", then the bytes, then "\r\n".
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return send(std::string_view(size, static_cast<std::size_t>(length))) && send(bytes) && send("\r\n");
}

// The zero-size last chunk followed by the empty trailer's blank line.
bool HttpsExchange::end_chunks() { return send("0\r\n\r\n"); }

struct HttpsServer::Tls {
    SSL_CTX* context = nullptr;
    // The context lives as long as the server, since every connection's SSL object is made from
    // it.
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One connection's answer. After cut or a failed write, every later write answers false without
// touching the socket.
class Exchange final : public HttpsExchange {
public:
    Exchange(SSL* ssl, int fd, const std::atomic<bool>& stopping, ReceivedRequest request)
        : ssl_(ssl), fd_(fd), stopping_(stopping), request_(std::move(request)) {}

    const ReceivedRequest& request() const override { return request_; }

    bool send_head(int status, const HeaderList& headers) override {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
        for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        const bool sent = write_all(head);
        // Set even when the write failed: every byte sent after this call counts as body, while
        // bytes written through send alone, before any head, never do.
        head_sent_ = true;
        return sent;
    }

    bool send(std::string_view bytes) override {
        const bool sent = write_all(bytes);
        return sent;
    }

    bool send_trickled(std::string_view bytes, std::size_t piece, std::chrono::milliseconds every) override {
        if (cut_ || failed_) return false;
        // Encrypt into memory instead of the socket, then trickle the records.
        BIO* socket_bio = SSL_get_rbio(ssl_);
        // With the write side on a memory BIO, SSL_write produces finished records without sending
        // them; each write of at most 16 KiB becomes one record.
        SSL_set0_wbio(ssl_, BIO_new(BIO_s_mem()));
        bool encrypted = true;
        std::string_view rest = bytes;
        while (!rest.empty() && encrypted) {
            const int length = static_cast<int>(std::min<std::size_t>(rest.size(), 16 * 1024));
            const int written = SSL_write(ssl_, rest.data(), length);
            encrypted = written > 0;
            if (encrypted) rest.remove_prefix(static_cast<std::size_t>(written));
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(SSL_get_wbio(ssl_), &data);
        const std::string records(data, static_cast<std::size_t>(std::max(size, 0L)));
        // SSL_set0_wbio takes over the reference it is given, and the read side still uses this
        // same socket BIO, so one more reference is needed before restoring it.
        BIO_up_ref(socket_bio);
        SSL_set0_wbio(ssl_, socket_bio);
        failed_ = !encrypted;
        // The records go straight to the socket, `piece` bytes at a time, with no sleep after the
        // last piece. Example: 33 000 bytes of records with a piece of 1000 make 33 sends and 32
        // pauses.
        for (std::size_t sent = 0; sent < records.size() && !failed_; sent += piece) {
            const std::string_view part = std::string_view(records).substr(sent, piece);
            // A short send counts as a failure, as does one to a client that left.
            failed_ = ::send(fd_, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size());
            if (!failed_ && sent + piece < records.size()) std::this_thread::sleep_for(every);
        }
        if (failed_) return false;
        // Counts the plain bytes, not the larger encrypted records.
        if (head_sent_) body_bytes_ += bytes.size();
        return true;
    }

    std::uint64_t send_until_held_back(std::string_view block, std::uint64_t limit) override {
        // Half a second of send timeout makes a write to a client that stopped reading fail once
        // the socket buffers are full; write_all then marks the exchange failed.
        timeval patience{0, 500'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        // The limit is checked before each write, so the total may overshoot by up to one block:
        // block 64 KiB, limit 100 KiB stops at 128 KiB.
        while (body_bytes_ < limit && write_all(block)) {}
        return body_bytes_;
    }

    // Returns when the server stops, the exchange was cut, or the client closed or sent anything.
    void stall() override {
        while (!stopping_ && !cut_ && !peer_left(fd_)) std::this_thread::sleep_for(look_again);
    }

    bool wait_for(Gate& gate) override {
        return gate.take([&] { return stopping_.load() || cut_ || peer_left(fd_); });
    }

    // After a cut, serve skips SSL_shutdown, so no closing alert follows; later writes answer
    // false.
    void cut() override {
        if (cut_) return;
        cut_ = true;
        // A reset, not an orderly close: the client must see a broken body.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::shutdown(fd_, SHUT_RDWR);
    }

    std::uint64_t body_bytes_sent() const override { return body_bytes_; }
    bool was_cut() const { return cut_; }

private:
    // Writes at most 1 MiB per SSL_write and loops until all is written, counting body bytes only
    // once the head was sent.
    bool write_all(std::string_view bytes) {
        if (cut_ || failed_) return false;
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
            const int written = SSL_write(ssl_, bytes.data(), chunk);
            if (written <= 0) {
                failed_ = true;
                return false;
            }
            if (head_sent_) body_bytes_ += static_cast<std::uint64_t>(written);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    SSL* ssl_;
    int fd_;
    // The server's own flag; the server outlives every exchange, since its destructor joins all
    // connection threads.
    const std::atomic<bool>& stopping_;
    ReceivedRequest request_;
    bool head_sent_ = false;
    bool cut_ = false;
    bool failed_ = false;
    std::uint64_t body_bytes_ = 0;
};

// Called only on a head that holds a blank line. The request line needs two spaces: the method is
// before the first, the target between them, and the version is ignored.
std::optional<ReceivedRequest> parse_request_head(const std::string& head) {
    ReceivedRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // Header lines run until the first empty line; lines without a colon are skipped and repeated
    // names are all kept.
    std::size_t position = line_end + 2;
    while (position < head.size()) {
        line_end = head.find("\r\n", position);
        if (line_end == std::string::npos || line_end == position) break;
        const std::string line = head.substr(position, line_end - position);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // Only leading blanks are trimmed: "Host:  x" gives ("Host", "x"); an all-blank value
            // becomes empty.
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        position = line_end + 2;
    }
    return request;
}

}  // namespace

// Any failure to load the identity's key and certificate throws before the listener exists.
HttpsServer::HttpsServer(ServerIdentity identity) : tls_(std::make_unique<Tls>()) {
    ignore_broken_pipes();
    const ServerCredentials credentials = server_credentials(identity);
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (tls_->context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(tls_->context, TLS1_2_VERSION);
    BIO* key_bio = BIO_new_mem_buf(credentials.key_pem.data(), static_cast<int>(credentials.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    BIO* cert_bio =
        BIO_new_mem_buf(credentials.certificate_pem.data(), static_cast<int>(credentials.certificate_pem.size()));
    X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    const bool loaded = key != nullptr && certificate != nullptr &&
                        SSL_CTX_use_certificate(tls_->context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(tls_->context, key) == 1;
    // The context keeps its own references, so the parsed key and certificate are freed here
    // whether or not loading worked.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!loaded) throw std::runtime_error("loading the test server's certificate failed");

    listener_ = listen_on_loopback(port_);
    // The acceptor starts last, once the context and listener are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters. The flag comes first, so a socket accepted during stopping is closed unserved.
// The acceptor is joined before connections_ is taken, so no thread is added afterwards. Shutting
// the open sockets wakes handlers blocked in reads or writes, and stall and wait_for see the flag.
HttpsServer::~HttpsServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
        connections.swap(connections_);
    }
    // Joined outside the lock, because each serve thread takes mutex_ before it ends.
    for (auto& connection : connections) connection.join();
}

void HttpsServer::handle(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    // A second handler for the same path replaces the first.
    handlers_[std::move(path)] = std::move(handler);
}

std::string HttpsServer::connect_to(std::string_view host) const { return connect_to_entry(host, port_); }

std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::uint64_t> HttpsServer::finished_body_sizes() const {
    std::lock_guard lock(mutex_);
    return finished_body_sizes_;
}

bool HttpsServer::wait_for_finished(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // Woken by serve each time an exchange finishes; the predicate also covers exchanges that
    // finished before the call.
    return finished_.wait_for(lock, bound, [&] { return finished_body_sizes_.size() >= count; });
}

void HttpsServer::accept_loop() {
    accept_until_stopped(listener_, stopping_, [this](int fd) {
        std::lock_guard lock(mutex_);
        // Checked under the lock, so no serve thread starts after the destructor took the
        // connection list.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_sockets_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    });
}

// Any bytes read past the blank line, such as a request body, are dropped. A failed handshake or
// an unfinished head gives no request and no finished entry.
void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(tls_->context);
    SSL_set_fd(ssl, fd);
    bool cut = false;
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::optional<ReceivedRequest> request;
        if (head.find("\r\n\r\n") != std::string::npos) request = parse_request_head(head);
        if (request) {
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
                // Handlers are looked up by the target without its query: "/a?b=1" uses the
                // handler for "/a".
                const std::string path = request->target.substr(0, request->target.find('?'));
                if (auto found = handlers_.find(path); found != handlers_.end()) handler = found->second;
            }
            if (!handler) handler = reply(404, "not found");
            Exchange exchange(ssl, fd, stopping_, *request);
            try {
                handler(exchange);
            } catch (...) {}
            cut = exchange.was_cut();
            std::lock_guard lock(mutex_);
            finished_body_sizes_.push_back(exchange.body_bytes_sent());
            finished_.notify_all();
        }
    }
    if (!cut) SSL_shutdown(ssl);
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    // The fd leaves the list before it is closed, under the lock, so the destructor never shuts
    // down a number the system has handed out again.
    std::erase(open_sockets_, fd);
    ::close(fd);
}

// Accepted sockets are never read or written and stay open until destruction, so a client's TLS
// handshake waits.
SilentServer::SilentServer() {
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] {
        accept_until_stopped(listener_, stopping_, [this](int fd) {
            std::lock_guard lock(mutex_);
            accepted_.push_back(fd);
        });
    });
}

SilentServer::~SilentServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    // Reading accepted_ without the lock is fine here, because the only thread that adds to it has
    // been joined.
    for (int fd : accepted_) ::close(fd);
}

std::string SilentServer::connect_to(std::string_view host) const { return connect_to_entry(host, port_); }

// Each connection is served on the acceptor thread itself, one at a time. The two-second receive
// timeout bounds a client that sends nothing. The answer goes out even if no full head arrived,
// and the connection was counted before reading.
PlainHttpServer::PlainHttpServer(std::string answer) : answer_(std::move(answer)) {
    ignore_broken_pipes();
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] {
        accept_until_stopped(listener_, stopping_, [this](int fd) {
            ++connections_;
            // One short exchange at a time is all these tests need.
            timeval patience{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(fd);
        });
    });
}

PlainHttpServer::~PlainHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
}

std::string PlainHttpServer::connect_to(std::string_view host) const {
    return std::string(host) + ":80:127.0.0.1:" + std::to_string(port_);
}

// Content-Length follows any given headers; the body is sent only when the head went out.
Handler reply(int status, std::string body, HeaderList headers) {
    return [status, body = std::move(body), headers = std::move(headers)](HttpsExchange& exchange) {
        HeaderList all = headers;
        all.emplace_back("Content-Length", std::to_string(body.size()));
        if (exchange.send_head(status, all)) exchange.send(body);
    };
}

Handler redirect(std::optional<std::string> location, int status) {
    return [location = std::move(location), status](HttpsExchange& exchange) {
        // A redirect answer carries no body, so the length is zero.
        HeaderList headers{{"Content-Length", "0"}};
        if (location) headers.emplace_back("Location", *location);
        exchange.send_head(status, headers);
    };
}

// Without `content_length`, nothing but the connection's end marks where the body ends.
Handler stall_after(std::string sent, std::optional<std::uint64_t> content_length) {
    return [sent = std::move(sent), content_length](HttpsExchange& exchange) {
        HeaderList headers;
        if (content_length) headers.emplace_back("Content-Length", std::to_string(*content_length));
        if (exchange.send_head(200, headers) && exchange.send(sent)) exchange.stall();
    };
}

Handler cut_after(std::string sent, std::uint64_t declared) {
    return [sent = std::move(sent), declared](HttpsExchange& exchange) {
        if (exchange.send_head(200, {{"Content-Length", std::to_string(declared)}})) exchange.send(sent);
        // Cuts even when the head could not be sent. Example: declared 100 and 40 bytes sent leave
        // the client 60 bytes short.
        exchange.cut();
    };
}

Handler endless(std::string pattern) {
    return [pattern = std::move(pattern)](HttpsExchange& exchange) {
        std::string block;
        while (block.size() < 64 * 1024) block += pattern;
        if (!exchange.send_head(200)) return;
        while (exchange.send(block)) {}
    };
}

Handler endless_head(std::string head, std::string line, std::chrono::milliseconds every) {
    return [head = std::move(head), line = std::move(line), every](HttpsExchange& exchange) {
        // Written through send without send_head, so no "Connection: close" is added and the body
        // count stays zero.
        if (!exchange.send(head)) return;
        while (exchange.send(line)) {
            if (every.count() > 0) std::this_thread::sleep_for(every);
        }
    };
}

Handler byte_by_byte(std::string before, std::string slow, std::string after, std::chrono::milliseconds every) {
    return
        [before = std::move(before), slow = std::move(slow), after = std::move(after), every](HttpsExchange& exchange) {
            if (!exchange.send(before)) return;
            // Each byte is its own SSL_write and so its own TLS record; the pause comes before
            // every byte, the first included.
            for (const char byte : slow) {
                std::this_thread::sleep_for(every);
                if (!exchange.send(std::string_view(&byte, 1))) return;
            }
            if (exchange.send(after)) exchange.stall();
        };
}

}  // namespace velm::testing
