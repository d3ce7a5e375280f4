#pragma once

// A line of turns: each piece of work takes a place in the order it was
// asked for, and its thread waits until every place taken before it has
// ended. Thread-safe; places share the line's state, so a place may outlive
// the TurnLine object it was taken from.

#include <cstdint>
#include <functional>
#include <memory>

namespace velm {

class TurnLine {
public:
    TurnLine();

    // One place in line. Its turn ends when it is destroyed, whether or not it
    // waited, so a place whose thread never started holds up nobody.
    class Place {
    public:
        explicit Place(const TurnLine& line);  // joins the end of the line
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // Blocks until every place taken before this one has ended.
        void wait_for_turn() const;

    private:
        struct State;
        std::shared_ptr<State> line_;
        std::uint64_t number_;
        friend class TurnLine;
    };

    // When places are open (taken and not yet ended), keeps `then` and runs it
    // once all of them have ended, on the thread that ends the last, and
    // answers true. Places taken later are not waited for. With none open it
    // answers false and drops `then`.
    [[nodiscard]] bool after_open_places(std::function<void()> then) const;

private:
    std::shared_ptr<Place::State> state_;
};

}  // namespace velm
