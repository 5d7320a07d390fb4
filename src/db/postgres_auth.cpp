#include "db/postgres_auth.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace db::postgres {
namespace {

constexpr std::uint32_t kAuthCleartext = 3;
constexpr std::uint32_t kAuthMd5 = 5;

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

AuthWatch::Request AuthWatch::peek(int socket) {
    if (socket != socket_) {
        // A new attempt (libpq may try again without TLS): a new stream.
        *this = AuthWatch{};
        socket_ = socket;
    }
    if (seen_ != Request::None || socket < 0) return seen_;
    unsigned char buffer[65536];
    const auto got = ::recv(socket, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) feed(buffer, static_cast<std::size_t>(got));
    return seen_;
}

void AuthWatch::feed(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && seen_ == Request::None;) {
        if (header_got_ < sizeof header_) {
            header_[header_got_++] = data[i++];
            if (header_got_ == sizeof header_) {
                const std::uint32_t length = big_endian(header_ + 1);
                body_left_ = length >= 4 ? length - 4 : 0;
                code_got_ = 0;
                if (body_left_ == 0) header_got_ = 0;
            }
            continue;
        }
        // In a body: an authentication request ('R') starts with its code.
        if (header_[0] == 'R' && code_got_ < sizeof code_) {
            code_[code_got_++] = data[i];
            if (code_got_ == sizeof code_) {
                const std::uint32_t code = big_endian(code_);
                if (code == kAuthCleartext) seen_ = Request::Cleartext;
                if (code == kAuthMd5) seen_ = Request::Md5;
            }
            ++i;
            --body_left_;
        } else {
            const std::size_t skip = std::min<std::size_t>(body_left_, size - i);
            i += skip;
            body_left_ -= static_cast<std::uint32_t>(skip);
        }
        if (body_left_ == 0) header_got_ = 0;
    }
}

std::string refused_password_text(AuthWatch::Request request) {
    const char* form = request == AuthWatch::Request::Md5 ? "as an MD5 hash" : "in clear text";
    return std::string("the server asked for the password ") + form +
           " over a connection without TLS; it was not sent (turn on TLS on the server, or use SCRAM "
           "authentication)";
}

}  // namespace db::postgres
