// Writes the page's build-time constants, taken from the backend's own
// configuration, as JSON for the page's build (build-constants.ts). Run by the
// build, so the page and the program can never disagree.

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/build_config.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " OUTPUT.json\n";
        return 2;
    }
    const nlohmann::json constants = {
        {"catalogueHost", std::string(velm::config::catalogue_host)},
        {"releaseAccountLabel", std::string(velm::config::release_account_label)},
        {"velmId", std::string(velm::config::velm_id)},
        // Not built into the page: its browser tests serve it under the program's own policy.
        {"contentSecurityPolicy", std::string(velm::config::content_security_policy)},
    };
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << constants.dump(2) << '\n';
    out.close();
    if (!out) {
        std::cerr << "couldn't write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
