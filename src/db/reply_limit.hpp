#pragma once
// The most one reply may hold. A result past it fails with a text that says so, instead of
// growing until the system runs out of memory (a server can send rows for ever).
#include <cstddef>
#include <string>

namespace db {

// 1 GiB; the environment variable DUNMARROW_REPLY_LIMIT_MB sets another size in MiB (a machine
// with little memory, the tests).
std::size_t reply_limit_bytes();

// "the result is larger than 1 GiB; add a LIMIT ..." for the limit `bytes`.
std::string reply_too_large_text(std::size_t bytes);

// What one run has put into its reply so far.
class ReplyBudget {
public:
    ReplyBudget() : limit_(reply_limit_bytes()) {}
    // Counts `bytes` more of the reply (its JSON, or the memory held beside it for one result
    // set); false once the total is past the limit.
    bool take(std::size_t bytes) {
        used_ += bytes;
        return used_ <= limit_;
    }
    std::size_t used() const { return used_; }
    std::string exceeded_text() const { return reply_too_large_text(limit_); }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

}  // namespace db
