// Feeds arbitrary bytes to the reply decoders. The first byte chooses the path:
//   even: the bytes are raw wire data (packets) read through the connection's packet reader
//         and token stream, delivered in reads of 1 to 8 bytes;
//   odd:  the bytes are one reply payload for the token stream directly, after a column
//         description decoded from the front, as if a previous result set had announced it.
// Nothing may crash, hang or allocate without bound; every failure must be an error value.
#include <cstddef>
#include <cstdint>

#include "client/connection.hpp"
#include "tds/column_data.hpp"
#include "tds/messages.hpp"
#include "tds/tokens.hpp"

using namespace morwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t mode = data[0];
  tds::Bytes rest(data + 1, data + size);
  if ((mode & 1) == 0) {
    std::size_t chunk = 1 + (mode >> 1) % 8;
    detail::Connection c(std::make_unique<detail::MemoryTransport>(rest, chunk), nullptr);
    (void)c.send(tds::PacketType::SQLBatch, 0, {});
    for (int reply = 0; reply < 4; ++reply) {
      tds::TokenStream ts(c, c.context());
      for (int i = 0; i < 100000; ++i) {
        auto t = ts.next();
        if (!t || !*t) break;
      }
      if (!c.flush_stream()) break;
      (void)c.send(tds::PacketType::SQLBatch, 0, {});
    }
    (void)tds::PreloginMessage::decode(rest);
  } else {
    tds::SliceReader r(rest);
    tds::Context ctx;
    auto meta = tds::BaseMetaDataColumn::decode(r);
    if (meta) {
      auto m = std::make_shared<tds::TokenColMetaData>();
      m->columns.push_back({*meta, "c"});
      ctx.set_last_meta(m);
      (void)meta->null_value();
      (void)meta->ty.column_type();
    }
    tds::TokenStream ts(r, ctx);
    for (int i = 0; i < 100000; ++i) {
      auto t = ts.next();
      if (!t || !*t) break;
      if ((*t)->kind == tds::ReceivedToken::Kind::Row)
        for (const auto& cell : (*t)->as<tds::TokenRow>().data) (void)cell.debug_string();
    }
  }
  return 0;
}
