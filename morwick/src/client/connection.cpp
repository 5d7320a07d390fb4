#include "client/connection.hpp"

#include <algorithm>

namespace morwick::detail {

Result<void> Connection::send(tds::PacketType type, std::uint8_t id, const tds::Bytes& payload, bool wipe) {
  flushed_ = false;
  std::size_t max = ctx_.packet_size - tds::kHeaderLen;
  // Room for the largest packet up front, so that no growth leaves a copy of a secret behind.
  out_.reserve(std::min(max, payload.size()) + tds::kHeaderLen);
  std::size_t off = 0;
  Result<void> result;
  while (off < payload.size() && result) {
    std::size_t take = std::min(max, payload.size() - off);
    tds::PacketHeader h;
    h.type = type;
    h.id = id;
    h.status = off + take == payload.size() ? tds::PacketStatus::EndOfMessage : tds::PacketStatus::Normal;
    out_.clear();
    tds::encode_packet(h, payload.data() + off, take, out_);
    result = cur_->write_all(out_.data(), out_.size());
    off += take;
  }
  if (wipe) {
    // Earlier, longer packets of the message left their tails past the last one's end.
    out_.resize(out_.capacity());
    tds::wipe(out_);
    out_.clear();
  }
  return result;
}

Result<std::optional<tds::Packet>> Connection::read_packet() {
  for (;;) {
    MW_TRY(p, tds::decode_packet(in_, in_pos_));
    if (p && after_tls_drop_) {
      // TLS records the server sent inside PRELOGIN packets after the handshake (TLS 1.3
      // session tickets) belong to the encryption just dropped: skipped up to the reply.
      if (p->header.type == tds::PacketType::PreLogin) continue;
      after_tls_drop_ = false;
    }
    if (p) {
      flushed_ = p->header.is_last();
      return p;
    }
    if (in_pos_ > 0) {
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
      in_pos_ = 0;
    }
    if (!scratch_) scratch_ = std::make_unique<std::uint8_t[]>(kScratch);
    MW_TRY(n, cur_->read_some(scratch_.get(), kScratch));
    if (n == 0) return tds::decode_packet_eof(in_, in_pos_);
    in_.insert(in_.end(), scratch_.get(), scratch_.get() + n);
  }
}

Result<std::optional<tds::Packet>> Connection::read_reply_packet() {
  auto p = read_packet();
  if (p || p.error().is_io()) return p;
  // A frame that does not decode ends the use of the connection, like a broken socket.
  return std::unexpected(Error::io(IoKind::BrokenPipe, p.error().to_string()));
}

Result<void> Connection::refill() {
  // A reply ends with its end-of-message packet: a decoder asking for more is reading past it.
  if (flushed_) return std::unexpected(Error::io(IoKind::UnexpectedEof, "No more packets in the wire"));
  auto p = read_reply_packet();
  if (!p) return std::unexpected(std::move(p).error());
  if (!*p) return std::unexpected(Error::io(IoKind::UnexpectedEof, "No more packets in the wire"));
  compact();
  buf_.insert(buf_.end(), (*p)->payload.begin(), (*p)->payload.end());
  return {};
}

Result<bool> Connection::at_end() {
  while (buffered() == 0 && !flushed_) MW_TRYV(refill());
  return buffered() == 0 && flushed_;
}

Result<void> Connection::flush_stream() {
  buf_.clear();
  pos_ = 0;
  while (!flushed_) {
    MW_TRY(p, read_reply_packet());
    if (!p) {
      flushed_ = true;
      break;
    }
  }
  return {};
}

Result<void> Connection::start_tls(const Config& cfg) {
  in_.clear();
  in_pos_ = 0;
  MW_TRY(t, TlsTransport::handshake(*base_, cfg));
  tls_ = std::move(t);
  cur_ = tls_.get();
  return {};
}

void Connection::drop_tls() {
  after_tls_drop_ = tls_ != nullptr;
  tls_.reset();
  cur_ = base_.get();
  in_.clear();
  in_pos_ = 0;
}

}  // namespace morwick::detail
