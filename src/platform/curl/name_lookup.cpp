/*
 * Looks a host name up on a detached thread and hands the answer back through a State that both
 * sides share. start copies the host and the State's shared_ptr into the thread, so the thread
 * keeps both alive after the NameLookup is gone. The thread runs getaddrinfo, turns each entry
 * into numeric text without duplicates, stores the list, sets ended under the mutex and then
 * notifies. The waiter calls wait_for with its bound and reads addresses() only once that answered
 * true.
 */
#include "platform/curl/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/fault.h"

namespace velm::curl_detail {

// The look-up thread and the NameLookup share this; addresses means something only once ended is
// true.
struct NameLookup::State {
    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
    std::vector<std::string> addresses;
};

namespace {

// Families other than IPv4 and IPv6, and inet_ntop failures, give an empty text, which look_up
// skips; IPv6 comes bracketed, as "[::1]".
std::string numeric_text(const addrinfo& entry) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry.ai_family == AF_INET) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return {};
        return text;
    }
    if (entry.ai_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) return {};
        return std::string("[") + text + "]";
    }
    return {};
}

// As libcurl asks: every family, stream sockets.
std::vector<std::string> look_up(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    // A failed look-up answers no addresses, just as a name with none does.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        std::string text = numeric_text(*entry);
        // Only the first copy of each address is kept, so the resolver's order survives.
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace

Result<NameLookup> NameLookup::start(const std::string& host) {
    auto state = std::make_shared<State>();
    try {
        std::thread([state, host]() noexcept {
            try {
                std::vector<std::string> addresses = look_up(host);
                {
                    std::lock_guard lock(state->mutex);
                    state->addresses = std::move(addresses);
                    state->ended = true;
                }
                state->ended_changed.notify_all();
            } catch (...) {
                // The lambda is noexcept, so a throw such as bad_alloc goes to end_on_fault, never
                // out of the thread.
                end_on_fault("a name look-up");
            }
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be created.
        return fail("couldn't start the name look-up");
    }
    return NameLookup(std::move(state));
}

bool NameLookup::wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    // The predicate guards against spurious wake-ups and answers true at once when the look-up has
    // already ended, even for a bound of zero.
    return state_->ended_changed.wait_for(lock, bound, [&] { return state_->ended; });
}

std::vector<std::string> NameLookup::addresses() const {
    std::lock_guard lock(state_->mutex);
    return state_->addresses;
}

}  // namespace velm::curl_detail
