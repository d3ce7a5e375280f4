#pragma once

// The ways in which a download ends early, and what the user reads for each.

#include <string>

namespace velm {

struct InstallError {
    enum class Kind {
        NotAllowed,        // the URL, or where it finally led, is not an allowed source
        Cancelled,         // no text: the job answers the outcome "cancelled"
        ChecksumMismatch,  // the file is not the published one
        Failed,            // carries a detail
    };
    Kind kind = Kind::Failed;
    std::string detail;  // Failed only

    static InstallError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
};

// The answer text of every kind but Cancelled.
[[nodiscard]] std::string install_error_text(const InstallError& error);

}  // namespace velm
