#pragma once

// A gtest fixture over ScopedDataFolder: each test gets a private data folder.
// For the tests of data_dir() itself, the one reader of the environment, it
// also points LOCALAPPDATA (and XDG_DATA_HOME, in case a test unsets the
// first) at that folder and puts the variables back afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/scoped_data_folder.h"

namespace velm::testing {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace();
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
        }
        set_env("LOCALAPPDATA", (root() / "local").string());
        set_env("XDG_DATA_HOME", (root() / "xdg").string());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        folder_.reset();
    }

    static void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

    const std::filesystem::path& root() const { return folder_->root(); }
    std::filesystem::path expected_data_dir() const { return folder_->data_dir(); }

    static std::string read_file(const std::filesystem::path& path) { return read_whole_file(path); }
    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        write_whole_file(path, bytes);
    }

private:
    std::optional<ScopedDataFolder> folder_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velm::testing
