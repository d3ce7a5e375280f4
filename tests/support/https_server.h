#pragma once

// A real HTTPS server for tests, on 127.0.0.1 with a port chosen by the system.
// Clients reach it under the production host names through connect-to and
// trust it through test_ca_file(). Each connection runs on a thread of its own
// and carries one request; the handler registered for the request's path
// writes the answer, and may send any status, redirect, stall, send slowly,
// send without end or cut the connection. Unknown paths answer 404.
//
// Every connection is closed after its answer ("Connection: close"), so a
// body without Content-Length ends where the connection ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_certificates.h"

namespace velm::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    HeaderList headers;

    // The value of the first header of that name (letter case ignored).
    std::optional<std::string> header(std::string_view name) const;
    // How many headers of that name (letter case ignored) were sent.
    std::size_t count_of(std::string_view name) const;
};

// Permits handed from a test to a handler, e.g. "send the next piece".
class Gate {
public:
    void open(int permits = 1);
    // Takes one permit; false when `give_up` turned true first.
    bool take(const std::function<bool()>& give_up);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
};

class HttpsExchange {
public:
    virtual ~HttpsExchange() = default;
    virtual const ReceivedRequest& request() const = 0;
    // Status line and headers; "Connection: close" is added. False once the
    // client has gone.
    virtual bool send_head(int status, const HeaderList& headers = {}) = 0;
    virtual bool send(std::string_view bytes) = 0;
    // Sends `bytes` as TLS records (one record per 16 KiB) whose encrypted
    // bytes go out `piece` at a time, `every` apart: the client sees parts of
    // a record long before the record is whole. False once the client has gone.
    virtual bool send_trickled(std::string_view bytes, std::size_t piece, std::chrono::milliseconds every) = 0;
    // Chunked framing: one chunk, and the last chunk.
    bool send_chunk(std::string_view bytes);
    bool end_chunks();
    // Sends `block` again and again until the client stops taking data (a
    // write waits in vain for about half a second) or `limit` bytes went out;
    // answers the body bytes sent. Shows whether a client that stops reading
    // holds the server back, or keeps swallowing data.
    virtual std::uint64_t send_until_held_back(std::string_view block, std::uint64_t limit) = 0;
    // Waits until the client goes away or the server stops.
    virtual void stall() = 0;
    // Waits for a permit; false when the client went away or the server stops.
    virtual bool wait_for(Gate& gate) = 0;
    // Drops the TCP connection at once, without TLS's closing alert.
    virtual void cut() = 0;
    // Body bytes sent so far (everything after the head).
    virtual std::uint64_t body_bytes_sent() const = 0;
};

using Handler = std::function<void(HttpsExchange&)>;

class HttpsServer {
public:
    explicit HttpsServer(ServerIdentity identity = ServerIdentity::Trusted);
    ~HttpsServer();  // stops: wakes every stalled handler and joins every thread
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // The handler for one path (the target up to any "?"). Set before requests arrive.
    void handle(std::string path, Handler handler);

    std::uint16_t port() const { return port_; }
    // The connect-to entry that sends HOST:443 here.
    std::string connect_to(std::string_view host) const;
    // Every request received so far, in order of arrival.
    std::vector<ReceivedRequest> requests() const;
    // Body bytes sent on each finished exchange, in order of finishing.
    std::vector<std::uint64_t> finished_body_sizes() const;
    // Waits until `count` exchanges have finished (their handlers returned),
    // at most `bound`; false when that did not happen in time.
    bool wait_for_finished(std::size_t count, std::chrono::milliseconds bound) const;

private:
    void accept_loop();
    void serve(int socket);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    std::map<std::string, Handler> handlers_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::uint64_t> finished_body_sizes_;
    std::vector<int> open_sockets_;
    std::vector<std::thread> connections_;
};

// A TCP listener on 127.0.0.1 that accepts connections and never says a word:
// the TLS handshake of a client never completes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    std::uint16_t port() const { return port_; }
    std::string connect_to(std::string_view host) const;

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> accepted_;
};

// A plain-HTTP listener on 127.0.0.1 that counts the connections it accepts
// and answers each request with `answer` (raw bytes, head included). Shows
// whether a client ever sends a request in clear text.
class PlainHttpServer {
public:
    explicit PlainHttpServer(std::string answer);
    ~PlainHttpServer();
    PlainHttpServer(const PlainHttpServer&) = delete;
    PlainHttpServer& operator=(const PlainHttpServer&) = delete;
    std::uint16_t port() const { return port_; }
    // The connect-to entry that sends HOST:80 here.
    std::string connect_to(std::string_view host) const;
    int connections() const { return connections_.load(); }

private:
    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// Ready-made handlers.
// The body with Content-Length.
Handler reply(int status, std::string body, HeaderList headers = {});
// A redirect answer; without `location` it names no target.
Handler redirect(std::optional<std::string> location, int status = 302);
// Head and `sent` body bytes, then stalls until the client gives up.
Handler stall_after(std::string sent, std::optional<std::uint64_t> content_length);
// Declares Content-Length `declared`, sends `sent`, then cuts the connection.
Handler cut_after(std::string sent, std::uint64_t declared);
// Repeats `pattern` without end and without Content-Length.
Handler endless(std::string pattern);
// Writes `head` (raw bytes: status line and header lines, no blank line) and
// then `line` again and again, every `every` apart (zero: as fast as the
// client takes it), so that the head never ends.
Handler endless_head(std::string head, std::string line, std::chrono::milliseconds every);
// Writes `before` at once, then `slow` one byte per TLS record, `every`
// apart, then `after` at once (all raw: the head is part of them).
Handler byte_by_byte(std::string before, std::string slow, std::string after, std::chrono::milliseconds every);

}  // namespace velm::testing
