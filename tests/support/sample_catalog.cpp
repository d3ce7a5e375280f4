/*
 * Builds catalogue JSON text for tests by joining strings. app_text writes one app with a single
 * Windows setup release, and sample_catalog_text puts two such apps, or none, into a schema 1
 * list.
 */
#include "support/sample_catalog.h"

namespace velm::testing {
namespace {

std::string app_text(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","summary":"One of the quor apps","releases":{"windows":{"kind":"setup","versionName":"2.0.1",)"
           R"("url":"https://quor.example/releases/)" +
           id +
           R"(-setup.exe",)"
           R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","size":1024,)"
           R"("uninstallName":"quor )" +
           name + R"("}}})";
}

}  // namespace

std::string sample_catalog_text(bool with_apps) {
    std::string apps = with_apps ? app_text("notes", "Notes") + "," + app_text("tasks", "Tasks") : "";
    return R"({"schema":1,"generated":"2024-05-01","apps":[)" + apps + "]}";
}

std::string sample_catalog_text_of_size(std::size_t size) {
    std::string text = sample_catalog_text();
    // This only pads. A list already longer than size is returned unchanged, so the result can
    // exceed size.
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

}  // namespace velm::testing
