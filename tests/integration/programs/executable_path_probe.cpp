// Answers, for every line read on standard input, what the running program
// finds as its own path: "ok", NUL, the path, NUL; or "error", NUL, the text,
// NUL. A test copies this program, starts the copy, changes its file on disk
// and then asks.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/current_executable.h"

int main() {
    std::string answer;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c != '\n') continue;
        auto path = velm::current_executable_path();
        answer = path.ok() ? std::string("ok") : std::string("error");
        answer.push_back('\0');
        answer += path.ok() ? path.value() : path.error();
        answer.push_back('\0');
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
