#pragma once

// The HTTPS client seam: one blocking GET whose body is pulled as a stream.
// The logic builds requests and reads answers only through these types; the
// libcurl implementation lives in src/platform/curl/, and tests may put a
// recording fake in its place.
//
// Threading: a client serves one call on the caller's thread. A response's
// body reader belongs to whoever holds it and is used from one thread at a
// time; dropping it ends the transfer and releases the connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace velm {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    // Sent as given; each replaces a header of the client's own with the same
    // name (its default user agent among them).
    std::vector<HttpHeader> headers;
    // Bounds the name look-up and making the connection together, TLS handshake included.
    std::chrono::milliseconds connect_timeout{10'000};
    // Bounds each wait for data once connected: for the answer, and for every
    // piece of the body. There is no limit on the whole exchange.
    std::chrono::milliseconds read_timeout{15'000};
    // The redirect answer that would make this many in a row fails the
    // request with the client's own text: a limit of 3 follows at most 2.
    // A redirect answer without a target is the final answer.
    int redirect_limit = 3;
    // When set, at most this many body bytes are taken from the network: once
    // they have come, the transfer ends, the connection is closed and the body
    // reads as ended.
    std::optional<std::uint64_t> body_limit;
    // When set and it turns true, the request, or the read of its body, ends
    // soon with a failure, whatever it waits for. The transfer keeps its own
    // reference.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// The body of a response, read piece by piece.
class HttpBodyReader {
public:
    virtual ~HttpBodyReader() = default;
    // Fills up to buffer.size() bytes and answers how many; 0 means the body
    // has ended. Blocks until data arrives, the body ends, or the wait for data
    // exceeds the read time-out. A failure carries the client's description.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

struct HttpResponse {
    int status = 0;         // the final status, always below 400
    std::string final_url;  // where the answer came from after redirects
    std::unique_ptr<HttpBodyReader> body;
};

// Why a request gave no response to read.
struct HttpFailure {
    enum class Kind {
        Status,     // the final answer had a status of 400 or above
        Transport,  // name look-up, connection, TLS, time-out, redirects, malformed answer
    };
    Kind kind = Kind::Transport;
    int status = 0;    // Status only
    std::string text;  // Transport only: the client's own description
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends one GET without a body and answers once the final answer's headers
    // have arrived (or the request failed).
    [[nodiscard]] virtual HttpOutcome get(const HttpRequest& request) = 0;
};

// Makes a fresh client for each call, so nothing survives from one call to the
// next. Must be callable from any thread.
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>()>;

}  // namespace velm
