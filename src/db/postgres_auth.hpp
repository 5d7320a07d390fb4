#pragma once
// libpq 15 answers a server's request for the password in clear text, or as an MD5 hash that
// anyone on the link can replay, without asking the client. Before libpq reads what the server
// sent while a connection authenticates, the watch peeks at the same bytes and spots such a
// request, so that the attempt can be dropped before the password leaves.
//
// It sees what the kernel holds when it peeks; bytes that arrive between the peek and libpq's
// read are not seen, so a server that times its request to that gap of microseconds is not
// caught: the check is for links without TLS, where libpq gives the client no say.
#include <cstdint>
#include <optional>
#include <string>

namespace db::postgres {

class AuthWatch {
public:
    enum class Request { None, Cleartext, Md5 };
    // Peeks at what waits unread on `socket` and follows the server's messages through it: the
    // first request for the password in clear or as MD5 among them.
    Request peek(int socket);

private:
    void feed(const unsigned char* data, std::size_t size);
    int socket_ = -1;
    // Where the parser stands in the message stream: the header (type and length) collected so
    // far, then the bytes of the body still to skip.
    unsigned char header_[5] = {};
    std::size_t header_got_ = 0;
    std::uint32_t body_left_ = 0;
    unsigned char code_[4] = {};
    std::size_t code_got_ = 0;
    Request seen_ = Request::None;
};

// The failure of a connect that was dropped because of such a request.
std::string refused_password_text(AuthWatch::Request request);

}  // namespace db::postgres
