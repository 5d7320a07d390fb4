// The in-memory keychain behaves like the real one.
#include "keychain_cases.hpp"

namespace {

TEST(KeychainMemory, BehavesLikeTheSystemKeychain) {
    os_keychain::set_backend_for_tests(os_keychain::make_memory_backend());
    coretest::check_keychain_behaviour("memory-");
}

}  // namespace
