#pragma once

// Certificates for the local HTTPS server, made when a test process first
// asks for them and never stored in the repository: a trusted test CA (its
// certificate written to a temporary file that clients are told to trust),
// an unrelated CA that nobody trusts, and server identities issued by them.

#include <filesystem>
#include <string>

namespace velm::testing {

enum class ServerIdentity {
    Trusted,          // the production host names, issued by the trusted test CA
    WrongHost,        // only "wrong.example", issued by the trusted test CA
    UntrustedIssuer,  // the production host names, issued by a CA nobody trusts
};

struct ServerCredentials {
    std::string key_pem;
    std::string certificate_pem;
};

// The CA file (PEM) that clients under test trust. Made once per process,
// removed when it ends. Thread-safe.
const std::filesystem::path& test_ca_file();

ServerCredentials server_credentials(ServerIdentity identity);

}  // namespace velm::testing
