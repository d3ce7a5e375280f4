#pragma once

// A file-backed registry in a fresh temporary folder for each test, with its
// autostart folder beside it; removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/regfile/file_registry.h"

namespace velm::regfile::testing {

class FileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velm-regfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folders_ = {root_ / "registry", root_ / "config" / "autostart"};
        registry_ = std::make_shared<FileRegistry>(folders_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path root_;
    RegistryFolders folders_;
    std::shared_ptr<FileRegistry> registry_;
};

}  // namespace velm::regfile::testing
