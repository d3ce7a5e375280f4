#pragma once

// A scripted HTTP client for the logic's tests: records each request and
// answers with a body handed out in pieces of chosen sizes. The real client
// is tested against the local HTTPS server; this one pins down what the
// logic asks for and how it reads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace velm::testing {

struct ScriptedBody {
    std::string bytes;
    // Sizes of the pieces handed out, used in turn and then again from the
    // start; empty: as much as asked for.
    std::vector<std::size_t> pieces;
    bool endless = false;                    // repeat `bytes` for ever
    std::optional<std::string> fails_after;  // the read after the last byte fails with this
};

struct ScriptedAnswer {
    std::optional<HttpFailure> failure;
    int status = 200;
    std::string final_url;  // empty: the request's URL
    ScriptedBody body;
};

enum class BodyEnd { Ends, RepeatsForEver };

inline ScriptedBody body_of(std::string bytes, std::vector<std::size_t> pieces = {}, BodyEnd end = BodyEnd::Ends) {
    ScriptedBody body;
    body.bytes = std::move(bytes);
    body.pieces = std::move(pieces);
    body.endless = end == BodyEnd::RepeatsForEver;
    return body;
}
inline ScriptedBody body_failing_after(std::string bytes, std::string failure) {
    ScriptedBody body = body_of(std::move(bytes));
    body.fails_after = std::move(failure);
    return body;
}
inline ScriptedAnswer answer_with(ScriptedBody body) {
    ScriptedAnswer answer;
    answer.body = std::move(body);
    return answer;
}
inline ScriptedAnswer answer_failing(HttpFailure failure) {
    ScriptedAnswer answer;
    answer.failure = std::move(failure);
    return answer;
}

class FakeHttp {
public:
    explicit FakeHttp(ScriptedAnswer answer) : answer_(std::move(answer)) {}

    // A factory whose clients answer the script; they use this object, so
    // it must outlive them.
    HttpClientFactory factory();

    std::vector<HttpRequest> requests() const;
    // Body bytes handed to the caller so far.
    std::uint64_t bytes_handed_out() const;

private:
    friend class ScriptedReader;
    friend class ScriptedClient;
    mutable std::mutex mutex_;
    ScriptedAnswer answer_;
    std::vector<HttpRequest> requests_;
    std::uint64_t handed_out_ = 0;
};

}  // namespace velm::testing
