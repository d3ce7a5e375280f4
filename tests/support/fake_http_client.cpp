/*
 * Gives the logic's tests an HTTP client that answers every request from one script held by
 * FakeHttp. A client from factory() records each request and either returns the scripted failure
 * or a response whose ScriptedReader hands out the body. Every response gets a new reader that
 * starts at the body's first byte. Clients and readers share FakeHttp's mutex, so the test may
 * read requests() and bytes_handed_out() while they run.
 */
#include "support/fake_http_client.h"

#include <algorithm>
#include <cstring>

namespace velm::testing {

class ScriptedReader final : public HttpBodyReader {
public:
    explicit ScriptedReader(FakeHttp* owner) : owner_(owner) {}

    Result<std::size_t> read(std::span<char> buffer) override {
        std::lock_guard lock(owner_->mutex_);
        const ScriptedBody& body = owner_->answer_.body;
        // A finite body that is fully handed out answers the scripted failure if there is one;
        // otherwise zero bytes, meaning end of body.
        if (!body.endless && position_ >= body.bytes.size()) {
            if (body.fails_after) return fail(*body.fails_after);
            return std::size_t{0};
        }
        std::size_t count = buffer.size();
        // Piece sizes cycle across calls. Example: bytes "abc", pieces {2}, endless: the reads
        // give "ab", "ca", "bc".
        if (!body.pieces.empty()) count = std::min(count, body.pieces[piece_++ % body.pieces.size()]);
        std::size_t given = 0;
        while (given < count && !body.bytes.empty()) {
            // Wrapping here lets one read span the seam between two repeats of the body.
            if (body.endless) position_ %= body.bytes.size();
            if (position_ >= body.bytes.size()) break;
            const std::size_t take = std::min(count - given, body.bytes.size() - position_);
            std::memcpy(buffer.data() + given, body.bytes.data() + position_, take);
            given += take;
            position_ += take;
        }
        // Counted under the lock, so bytes_handed_out() totals every reader of this FakeHttp.
        owner_->handed_out_ += given;
        return given;
    }

private:
    FakeHttp* owner_;
    std::size_t position_ = 0;
    std::size_t piece_ = 0;
};

class ScriptedClient final : public HttpClient {
public:
    explicit ScriptedClient(FakeHttp* owner) : owner_(owner) {}

    HttpOutcome get(const HttpRequest& request) override {
        std::lock_guard lock(owner_->mutex_);
        owner_->requests_.push_back(request);
        const ScriptedAnswer& answer = owner_->answer_;
        if (answer.failure) return *answer.failure;
        return HttpResponse{answer.status, answer.final_url.empty() ? request.url : answer.final_url,
                            std::make_unique<ScriptedReader>(owner_)};
    }

private:
    FakeHttp* owner_;
};

HttpClientFactory FakeHttp::factory() {
    // The test keeps this object alive for as long as its clients run.
    return [this]() -> std::unique_ptr<HttpClient> { return std::make_unique<ScriptedClient>(this); };
}

std::vector<HttpRequest> FakeHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::uint64_t FakeHttp::bytes_handed_out() const {
    std::lock_guard lock(mutex_);
    return handed_out_;
}

}  // namespace velm::testing
