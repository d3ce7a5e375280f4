/*
 * Maps each install error kind to the user's text: fixed sentences for a disallowed source and for
 * a checksum mismatch, and otherwise the detail after "Download failed: ".
 */
#include "download/install_error.h"

#include "common/build_config.h"

namespace velm {

std::string install_error_text(const InstallError& error) {
    switch (error.kind) {
        case InstallError::Kind::NotAllowed:
            return "This download isn't hosted on " + std::string(config::catalogue_host) + " or the " +
                   std::string(config::release_account_label) + " account, so Velm won't fetch it.";
        case InstallError::Kind::ChecksumMismatch:
            return "The download doesn't match its published checksum, so it was discarded and not run.";
        case InstallError::Kind::Cancelled:
        // Cancelled, if it is passed in, gets the Failed text with its empty detail.
        case InstallError::Kind::Failed: break;
    }
    return "Download failed: " + error.detail;
}

}  // namespace velm
