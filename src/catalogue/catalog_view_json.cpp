/*
 * Builds the catalogue view's JSON by appending to one string. serialize_catalog_view writes the
 * rows, the program's own update, its version and the notices; append_row writes each row around
 * append_app, and both the app and the update object nest serialize_release_entry. Every text goes
 * through append_json_string, each absent optional becomes null, and the commas are placed by
 * hand. The key order is therefore exactly the order of these calls.
 */
#include "catalogue/catalog_view_json.h"

#include "catalogue/json_string.h"

namespace velm {
namespace {

void append_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out += key;  // keys are fixed ASCII words
    out += "\":";
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_string(out, *text);
    else out += "null";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_app(std::string& out, const AppEntry& app) {
    out += "{";
    append_key(out, "id");
    append_json_string(out, app.id);
    out += ",";
    append_key(out, "name");
    append_json_string(out, app.name);
    out += ",";
    append_key(out, "channel");
    append_json_string(out, app.channel);
    out += ",";
    append_key(out, "summary");
    append_json_string(out, app.summary);
    out += ",";
    append_key(out, "page");
    append_json_string(out, app.page);
    out += ",";
    // serialize_release_entry writes its own "release" key, so none is appended here; as the last
    // member it is followed directly by the closing brace.
    serialize_release_entry(out, app.release);
    out += "}";
}

void append_row(std::string& out, const AppRow& row) {
    out += "{";
    append_key(out, "app");
    append_app(out, row.app);
    out += ",";
    append_key(out, "installed");
    // An absent installation is written as null; otherwise as an object holding only the version.
    if (row.installed) {
        out += "{";
        append_key(out, "version");
        append_json_string(out, row.installed->version);
        out += "}";
    } else {
        out += "null";
    }
    out += ",";
    append_key(out, "state");
    // The state goes out as the text from app_state_text, not as a number.
    append_json_string(out, app_state_text(row.state));
    out += ",";
    append_key(out, "canOpen");
    append_bool(out, row.canOpen);
    out += ",";
    append_key(out, "canUninstall");
    append_bool(out, row.canUninstall);
    out += "}";
}

}  // namespace

void serialize_release_entry(std::string& out, const ReleaseInfo& release) {
    append_key(out, "release");
    out += "{";
    append_key(out, "versionName");
    append_json_string(out, release.versionName);
    out += ",";
    append_key(out, "url");
    append_json_string(out, release.url);
    out += ",";
    append_key(out, "sha256");
    append_json_string(out, release.sha256);
    out += ",";
    append_key(out, "size");
    // The size is a bare JSON number, unquoted, unlike the other release fields.
    out += std::to_string(release.size);
    out += ",";
    append_key(out, "date");
    append_json_string(out, release.date);
    out += ",";
    append_key(out, "notes");
    // Only the notes may be absent among the release fields, and then they are written as null.
    append_optional_string(out, release.notes);
    out += ",";
    append_key(out, "uninstallName");
    append_json_string(out, release.uninstallName);
    out += "}";
}

std::string serialize_catalog_view(CatalogView view) {
    std::string out;
    // Only a starting capacity; the string grows as needed.
    out.reserve(128);
    out += "{";
    append_key(out, "rows");
    out += "[";
    for (std::size_t i = 0; i < view.rows.size(); ++i) {
        // A comma goes before every row but the first, so no rows give "[]".
        if (i > 0) out += ",";
        append_row(out, view.rows[i]);
    }
    out += "],";
    append_key(out, "velmUpdate");
    if (view.velmUpdate) {
        out += "{";
        // The update object holds the release under its own key plus the version currently
        // running.
        serialize_release_entry(out, view.velmUpdate->release);
        out += ",";
        append_key(out, "current");
        append_json_string(out, view.velmUpdate->current);
        out += "}";
    } else {
        out += "null";
    }
    out += ",";
    append_key(out, "velmVersion");
    append_json_string(out, view.velmVersion);
    out += ",";
    append_key(out, "notice");
    append_optional_string(out, view.notice);
    out += ",";
    append_key(out, "noticeDetail");
    append_optional_string(out, view.noticeDetail);
    out += "}";
    return out;
}

}  // namespace velm
