#pragma once
// Shared pieces of the foundation's tests: a fresh configuration folder per test, the in-memory
// keychain, and small file helpers.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace coretest {

// A temporary folder removed (with everything in it) at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Points XDG_CONFIG_HOME at a fresh folder and installs an empty in-memory keychain; restores
// the environment afterwards.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // <temp>/dunmarrow: the configuration folder that the stores use.
    std::filesystem::path config_folder() const { return root_->path() / "dunmarrow"; }
    std::filesystem::path document(const std::string& name) const { return config_folder() / name; }

private:
    std::optional<TempDir> root_;
    std::optional<std::string> saved_xdg_;
};

}  // namespace coretest
