// Built with ThreadSanitizer: another thread aborts a socket while a read is blocked on it, as a
// Stop does. The flag the reader looks at after its wait must be read without a data race;
// ThreadSanitizer fails the run (exit code 66) on any report.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "client/transport.hpp"
#include "morwick/client.hpp"

int main() {
  using namespace morwick;
  for (int i = 0; i < 50; ++i) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 2;
    TcpSocket socket(fds[0]);
    auto guard = socket.guard();
    detail::TcpTransport transport(guard);
    AbortHandle stop(guard);
    Result<std::size_t> got = 0;
    std::thread reader([&] {
      std::uint8_t buf[16];
      got = transport.read_some(buf, sizeof buf);
    });
    stop.abort();
    reader.join();
    if (got || !got.error().is_io() || !stop.aborted()) {
      std::fprintf(stderr, "round %d: the blocked read did not end as an aborted read\n", i);
      return 1;
    }
    ::close(fds[1]);
  }
  return 0;
}
