#pragma once

// A look-up of a host name on a detached thread of its own. A resolver that
// never answers holds that thread for as long as the system's resolver
// waits, and nothing else: the waiter gives up whenever it likes (a time-out,
// a cancellation), and the thread ends when getaddrinfo does, owning
// everything it touches.
//
// Threading: one waiter uses a NameLookup; the look-up's thread shares only
// the state behind it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace velm::curl_detail {

class NameLookup {
public:
    // Starts looking `host` up; fails when no thread can be started.
    static Result<NameLookup> start(const std::string& host);

    // Waits at most `bound` for the look-up to end; true once it has.
    bool wait_for(std::chrono::milliseconds bound);

    // Once ended: the host's addresses as numbers, IPv6 ones in brackets, in
    // the resolver's order; none when the look-up failed.
    std::vector<std::string> addresses() const;

private:
    struct State;
    explicit NameLookup(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace velm::curl_detail
