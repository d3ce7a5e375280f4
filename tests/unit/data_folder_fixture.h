#pragma once

// A private data folder for one test: LOCALAPPDATA (and the XDG/HOME variables
// the fallback reads) point into a fresh temporary folder, removed afterwards.
// Each test runs in a process of its own, so changing the environment is safe.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace velm::testing {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-data-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
        }
        set_env("LOCALAPPDATA", (root_ / "local").string());
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) set_env(name.c_str(), *value);
            else unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path expected_data_dir() const { return root_ / "local" / "app.quor.velm" / "data"; }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velm::testing
