#pragma once

// A gtest fixture over ScopedDataFolder: each test gets a private data folder
// (LOCALAPPDATA and the variables its fallback reads point into a fresh
// temporary folder, put back afterwards).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_data_folder.h"

namespace velm::testing {

class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override { folder_.emplace(); }
    void TearDown() override { folder_.reset(); }

    static void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

    const std::filesystem::path& root() const { return folder_->root(); }
    std::filesystem::path expected_data_dir() const { return folder_->data_dir(); }

    static std::string read_file(const std::filesystem::path& path) { return read_whole_file(path); }
    static void write_file(const std::filesystem::path& path, const std::string& bytes) {
        write_whole_file(path, bytes);
    }

private:
    std::optional<ScopedDataFolder> folder_;
};

}  // namespace velm::testing
