#pragma once

// One GET over libcurl, run by a thread of its own that feeds a bounded queue
// which the caller pulls from. Receiving (and TLS decryption) thus overlaps
// whatever the caller does with the bytes, while memory stays bounded: when
// the queue is full the transfer pauses, and the server is held back by TCP.
//
// Redirects are followed here, one libcurl transfer per hop, never by libcurl
// itself: libcurl tells its own decision only once a redirect's body has been
// read to its end, a wait that a hostile server can make endless. A redirect
// answer ends its hop as soon as its head is complete, so its body is never
// read.
//
// Host names are looked up here too, before each hop, on a thread that
// nothing joins (name_lookup.h); libcurl gets the addresses and never looks a
// name up itself, so a resolver that never answers holds nothing past the
// connect time-out or a cancellation.
//
// Ownership and threading: the caller owns the transfer and uses it from one
// thread; the transfer thread owns the curl handles and ends before the
// destructor returns. Everything shared between them is under mutex_.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/curl/byte_queue.h"
#include "platform/curl/curl_http_client.h"
#include "platform/http_client.h"

namespace velm::curl_detail {

// The final answer's status line, before its body.
struct ResponseHead {
    int status = 0;
    std::string final_url;
};

class CurlTransfer {
public:
    CurlTransfer(const HttpRequest& request, const CurlClientOptions& options);
    ~CurlTransfer();  // stops the transfer and releases the connection
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Starts the transfer and waits for the final answer's headers, or for the
    // request to fail (the failure is always of the Transport kind here).
    std::variant<ResponseHead, HttpFailure> start();

    // The body, as HttpBodyReader::read describes it.
    Result<std::size_t> read(std::span<char> buffer);

private:
    using Clock = std::chrono::steady_clock;

    // How the current hop's libcurl transfer was ended by our own callbacks.
    enum class HopEnd {
        None,              // libcurl ended it (or it still runs)
        Redirect,          // a redirect to follow: next_url_
        Failed,            // a redirect that fails the request: hop_error_
        BodyLimitReached,  // every body byte the caller will take has come
    };

    Status prepare(const HttpRequest& request, const CurlClientOptions& options);
    Status begin_hop(const std::string& url);
    Status add_hop();
    Result<std::vector<std::string>> look_up(const std::string& host, Clock::time_point deadline);
    void end_hop();
    void run() noexcept;
    void drive();
    bool wait_for_room();
    bool stopping();
    bool cancelled() const;
    void note_bytes_on_connections();
    void finish(CURLcode code, std::optional<std::string> own_error);

    // libcurl callbacks, on the transfer thread.
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_resolver_start(void*, void*, void* self);
    static int on_connected(void* self, char*, char*, int, int);
    static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int on_close_socket(void* self, curl_socket_t socket);
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);
    size_t take_header_line(std::string_view line);
    size_t end_of_head(size_t line_size);
    size_t take_body(std::span<const char> bytes);

    // Set up by the constructor, then used by the transfer thread only.
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;  // the current hop
    curl_slist* header_list_ = nullptr;
    curl_slist* connect_to_list_ = nullptr;
    std::vector<std::string> connect_to_;
    std::optional<std::string> ca_file_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    std::optional<std::string> setup_error_;
    std::chrono::milliseconds connect_timeout_{0};
    std::chrono::milliseconds read_timeout_{0};
    int follow_at_most_ = 0;
    std::optional<std::uint64_t> body_limit_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    std::thread thread_;

    // Transfer thread only.
    std::string hop_url_;
    bool hop_added_ = false;              // the current hop's handle is in multi_
    curl_slist* resolve_list_ = nullptr;  // the addresses looked up for the current hop
    bool libcurl_may_resolve_ = false;    // the current hop names a numeric address
    int redirects_followed_ = 0;
    HopEnd hop_end_ = HopEnd::None;
    std::string next_url_;
    std::string hop_error_;
    std::optional<std::string> location_;     // the first target named by the head being read
    bool unasked_coding_ = false;             // the head being read names a transfer coding besides chunked
    std::size_t header_bytes_ = 0;            // head and trailer lines of the current hop
    bool connected_ = false;                  // connection up for the current hop
    Clock::time_point last_data_{};           // when the current wait for data began
    curl_off_t bytes_received_ = 0;           // as libcurl's progress last counted them
    std::vector<curl_socket_t> sockets_;      // this transfer's open sockets
    std::uint64_t bytes_on_connections_ = 0;  // as the kernel last counted them
    std::uint64_t body_taken_ = 0;
    bool paused_ = false;  // a body piece was refused for want of room
    std::size_t refused_size_ = 0;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;  // head, data, end, or room in the queue
    ByteQueue queue_;
    std::optional<ResponseHead> head_;
    bool finished_ = false;
    std::optional<std::string> error_;  // why the transfer failed, once finished_
    bool stop_requested_ = false;
    bool thread_running_ = false;  // multi_ may be woken only while true
};

}  // namespace velm::curl_detail
