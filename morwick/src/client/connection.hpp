#pragma once
// The packet-level half of a connection: framing, sending, draining and the reply byte reader.
#include <memory>

#include "client/tls.hpp"
#include "client/transport.hpp"
#include "tds/packet.hpp"
#include "tds/tokens.hpp"
#include "tds/wire.hpp"

namespace morwick::detail {

class Connection : public tds::ByteReader {
 public:
  Connection(std::unique_ptr<Transport> base, std::shared_ptr<SocketGuard> guard)
      : base_(std::move(base)), cur_(base_.get()), guard_(std::move(guard)) {}

  tds::Context& context() { return ctx_; }
  const std::shared_ptr<SocketGuard>& guard() const { return guard_; }

  // Cuts the payload into packets of the context's packet size, all with this type and id.
  // `wipe`: the payload is secret, so the framing buffer is zeroed once the packets are out.
  Result<void> send(tds::PacketType type, std::uint8_t id, const tds::Bytes& payload, bool wipe = false);
  // The framing buffer of the last packet sent (what a wipe must have cleared).
  const tds::Bytes& send_buffer() const { return out_; }
  // The next packet of the reply, or nullopt when the stream has ended.
  Result<std::optional<tds::Packet>> read_packet();
  // The same, with a frame error turned into the I/O failure of a lost connection.
  Result<std::optional<tds::Packet>> read_reply_packet();
  // Discards whatever is left of the previous reply.
  Result<void> flush_stream();
  Result<bool> at_end() override;

  Result<void> start_tls(const Config& cfg);
  void drop_tls();
  bool tls_active() const { return tls_ != nullptr; }
  Transport& transport() { return *cur_; }
  void set_timeout(std::chrono::milliseconds t) { base_->set_timeout(t); }
  void set_deadline(std::optional<Clock::time_point> d) { base_->set_deadline(d); }
  bool flushed() const { return flushed_; }

 protected:
  Result<void> refill() override;

 private:
  std::unique_ptr<Transport> base_;
  std::unique_ptr<TlsTransport> tls_;
  Transport* cur_;
  std::shared_ptr<SocketGuard> guard_;
  static constexpr std::size_t kScratch = 65536;
  std::unique_ptr<std::uint8_t[]> scratch_;
  tds::Bytes in_;
  std::size_t in_pos_ = 0;
  tds::Bytes out_;
  bool flushed_ = true;
  bool after_tls_drop_ = false;
  tds::Context ctx_;
};

}  // namespace morwick::detail
