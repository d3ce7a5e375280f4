/*
 * Keeps the line as a ticket counter under one mutex: each place draws the next number, and ending
 * a place moves now_serving past every run of consecutively ended numbers, wakes the waiting
 * threads and collects the callbacks that are now due. Places that end out of order stay in
 * ended_early until the counter reaches them.
 */
#include "common/turn_line.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace velm {

struct TurnLine::Place::State {
    struct Waiting {
        std::uint64_t until;  // runs once now_serving reaches this
        std::function<void()> then;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next_number = 0;
    std::uint64_t now_serving = 0;
    std::set<std::uint64_t> ended_early;  // ended before their turn came
    std::vector<Waiting> waiting;
};

TurnLine::TurnLine() : state_(std::make_shared<Place::State>()) {}

TurnLine::Place::Place(const TurnLine& line) : line_(line.state_) {
    std::lock_guard lock(line_->mutex);
    number_ = line_->next_number++;
}

TurnLine::Place::~Place() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(line_->mutex);
        line_->ended_early.insert(number_);
        while (line_->ended_early.erase(line_->now_serving) == 1) ++line_->now_serving;
        auto& waiting = line_->waiting;
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->until <= line_->now_serving) {
                due.push_back(std::move(it->then));
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    line_->changed.notify_all();
    // Outside the lock: what runs may take a place of its own.
    for (auto& then : due) then();
}

void TurnLine::Place::wait_for_turn() const {
    std::unique_lock lock(line_->mutex);
    line_->changed.wait(lock, [&] { return line_->now_serving == number_; });
}

bool TurnLine::after_open_places(std::function<void()> then) const {
    std::lock_guard lock(state_->mutex);
    // Equal counters mean every place taken so far has ended; otherwise then runs once now_serving
    // reaches today's next_number, which is after every current place.
    if (state_->now_serving == state_->next_number) return false;
    state_->waiting.push_back({state_->next_number, std::move(then)});
    return true;
}

}  // namespace velm
