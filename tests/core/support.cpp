/*
 * Implements the test helpers: TempDir creates a unique folder in the system temporary directory
 * through mkdtemp and removes its whole tree on destruction, ignoring errors. read_file and
 * write_file move raw bytes. ConfigTest gives each test a fresh folder as XDG_CONFIG_HOME and an
 * empty in-memory keychain, and TearDown restores the earlier variable.
 */
#include "support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "store/os_keychain.hpp"

namespace coretest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-core-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern then holds the created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void ConfigTest::SetUp() {
    root_.emplace();
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = xdg;
    ::setenv("XDG_CONFIG_HOME", root_->path().c_str(), 1);
    os_keychain::set_backend_for_tests(os_keychain::make_memory_backend());
}

void ConfigTest::TearDown() {
    // A variable that was unset before the test is unset again, not left pointing at the deleted
    // folder.
    if (saved_xdg_) ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    root_.reset();
}

}  // namespace coretest
