/*
 * Adapts the libcurl transfer to the HttpClient interface. Each get makes a new CurlTransfer from
 * the request and the stored options, starts it and blocks until the head arrives or the transfer
 * ends. A transport failure, or a status of 400 or more, comes back as an HttpFailure. Any other
 * answer becomes an HttpResponse whose body reader owns the transfer.
 */
#include "platform/curl/curl_http_client.h"

#include <utility>

#include "platform/curl/curl_transfer.h"

namespace velm {
namespace {

class CurlBodyReader final : public HttpBodyReader {
public:
    explicit CurlBodyReader(std::unique_ptr<curl_detail::CurlTransfer> transfer) : transfer_(std::move(transfer)) {}
    Result<std::size_t> read(std::span<char> buffer) override { return transfer_->read(buffer); }

private:
    std::unique_ptr<curl_detail::CurlTransfer> transfer_;
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlClientOptions options) : options_(std::move(options)) {}

    HttpOutcome get(const HttpRequest& request) override {
        auto transfer = std::make_unique<curl_detail::CurlTransfer>(request, options_);
        auto head = transfer->start();
        if (auto* failure = std::get_if<HttpFailure>(&head)) return std::move(*failure);
        auto& answer = std::get<curl_detail::ResponseHead>(head);
        // The body of a refused answer is never read; dropping the
        // transfer closes its connection.
        if (answer.status >= 400) return HttpFailure{HttpFailure::Kind::Status, answer.status, {}};
        // The transfer moves into the reader, so its thread and connection outlive this call and
        // end only when that reader is destroyed.
        return HttpResponse{answer.status, std::move(answer.final_url),
                            std::make_unique<CurlBodyReader>(std::move(transfer))};
    }

private:
    CurlClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client(CurlClientOptions options) {
    return std::make_unique<CurlHttpClient>(std::move(options));
}

HttpClientFactory curl_http_client_factory(CurlClientOptions options) {
    // The options are captured by value, and each call hands make_curl_http_client its own copy of
    // them.
    return [options = std::move(options)]() -> std::unique_ptr<HttpClient> { return make_curl_http_client(options); };
}

}  // namespace velm
