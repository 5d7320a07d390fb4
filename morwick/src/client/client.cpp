/*
 * Builds a logged-in client from a transport and starts requests on it. connect_over runs fixed
 * steps in order: the PRELOGIN exchange, encryption negotiation, TLS unless the server rules it
 * out, LOGIN7, then reading the login reply to its first DONE. A failing step returns its error
 * and the connection is dropped. connect wraps a TCP socket in a transport that shares the
 * socket's guard, so an AbortHandle reaches that same socket. query and simple_query first drain
 * any unfinished earlier reply, send one request and return a stream already advanced to its first
 * metadata.
 */
#include "morwick/client.hpp"

#include <fmt/format.h>

#include "client/connection.hpp"
#include "client/query_stream_state.hpp"
#include "morwick/version.hpp"
#include "tds/messages.hpp"

namespace morwick {

const char* library_version() { return "0.4.10"; }

using detail::Connection;

namespace {

constexpr std::size_t kMaxPreloginReply = 65536;

// Collects reply packets until one is marked last, or until read_reply_packet yields none, then
// decodes whatever was gathered.
Result<tds::PreloginMessage> prelogin(Connection& c, const Config& cfg) {
  tds::PreloginMessage msg = tds::PreloginMessage::new_();
  msg.encryption = cfg.encryption_setting();
  msg.fed_auth_required = cfg.auth().token() != nullptr;
  tds::Bytes payload;
  msg.encode(payload);
  MW_TRYV(c.send(tds::PacketType::PreLogin, c.context().take_packet_id(), payload));
  tds::Bytes reply;
  for (;;) {
    MW_TRY(p, c.read_reply_packet());
    if (!p) break;
    reply.insert(reply.end(), p->payload.begin(), p->payload.end());
    if (p->header.is_last()) break;
    // A PRELOGIN reply is a few dozen bytes; a server that never ends it must not grow it forever.
    if (reply.size() > kMaxPreloginReply) return std::unexpected(Error::protocol("prelogin reply too long"));
  }
  return tds::PreloginMessage::decode(reply);
}

// With a SQL login the user and password are sent. With a token, the federated-auth extension is
// built from the server's PRELOGIN flag and nonce. With none, neither is set.
Result<void> login(Connection& c, const Config& cfg, EncryptionLevel negotiated, const tds::PreloginMessage& reply) {
  tds::LoginMessage m = tds::LoginMessage::new_();
  if (auto& d = cfg.database_setting()) m.db_name = *d;
  if (auto& h = cfg.host_setting()) m.server_name = *h;
  if (auto& a = cfg.application_name_setting()) m.app_name = *a;
  m.readonly(cfg.readonly_setting());
  if (auto* s = cfg.auth().sql()) {
    m.username = s->user;
    m.password = s->password;
  } else if (auto* t = cfg.auth().token()) {
    m.fed_auth = tds::FedAuthExtension{t->token, reply.fed_auth_required, reply.nonce};
  }
  tds::Bytes payload;
  auto encoded = m.encode(payload);
  // The plain copies are wiped before the encode result is checked, so a failed encode still
  // clears them.
  tds::wipe(m.password);
  if (m.fed_auth) tds::wipe(m.fed_auth->token);
  MW_TRYV(std::move(encoded));
  // The login record holds the scrambled password or the token: the record and the framed
  // packets are wiped once they are on the wire.
  auto sent = c.send(tds::PacketType::TDSv7Login, c.context().take_packet_id(), payload, /*wipe=*/true);
  tds::wipe(payload);
  MW_TRYV(std::move(sent));
  // With Off negotiated, TLS covered only the login: it is dropped once LOGIN7 is sent, and later
  // traffic goes unencrypted.
  if (negotiated == EncryptionLevel::Off) c.drop_tls();
  return {};
}

// Reads the login reply up to its first DONE.
Result<void> flush_done(Connection& c) {
  tds::TokenStream tokens(c, c.context());
  std::optional<Error> first_error;
  std::optional<std::pair<std::string, std::uint16_t>> redirect;
  for (;;) {
    MW_TRY(tok, tokens.next());
    // The token stream ending before any DONE means the login reply was cut short.
    if (!tok) return std::unexpected(Error::protocol("Never got DONE token."));
    using K = tds::ReceivedToken::Kind;
    switch (tok->kind) {
      case K::Error:
        // Only the first ERROR is kept; later ones are read and ignored.
        if (!first_error) first_error = Error::server(tok->as<TokenError>());
        break;
      case K::EnvChange: {
        const auto& e = tok->as<tds::TokenEnvChange>();
        if (e.kind == tds::TokenEnvChange::Kind::Routing) redirect = {e.host, e.port};
        break;
      }
      case K::Done:
        // A server error outranks a routing redirect, so a login that both fails and redirects
        // reports the failure.
        if (first_error) return std::unexpected(*first_error);
        if (redirect) return std::unexpected(Error::routing(redirect->first, redirect->second));
        return {};
      default:
        break;
    }
  }
}

}  // namespace

Client::Client(std::unique_ptr<Connection> c) : conn_(std::move(c)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::connect_over(Config cfg, std::unique_ptr<detail::Transport> transport,
                                    std::shared_ptr<detail::SocketGuard> guard) {
  auto c = std::make_unique<Connection>(std::move(transport), std::move(guard));
  MW_TRY(reply, prelogin(*c, cfg));
  MW_TRY(level, reply.negotiated_encryption(cfg.encryption_setting()));
  // NotSupported is the only level that skips TLS; Off still starts it so LOGIN7 travels
  // encrypted.
  if (level != EncryptionLevel::NotSupported) MW_TRYV(c->start_tls(cfg));
  MW_TRYV(login(*c, cfg, level, reply));
  MW_TRYV(flush_done(*c));
  return Client(std::move(c));
}

Result<Client> Client::connect(Config cfg, TcpSocket socket, std::chrono::milliseconds timeout) {
  auto guard = socket.guard();
  auto transport = std::make_unique<detail::TcpTransport>(guard);
  // The whole login shares one absolute deadline; once login succeeds it is cleared, so later
  // requests are not bound by it.
  if (timeout.count() > 0) transport->set_deadline(detail::Clock::now() + timeout);
  auto client = connect_over(std::move(cfg), std::move(transport), guard);
  if (client) client->conn_->set_deadline(std::nullopt);
  return client;
}

Result<QueryStream> Client::simple_query(std::string_view sql) {
  // Drains whatever an earlier, unfinished stream left unread before a new request is sent.
  MW_TRYV(conn_->flush_stream());
  tds::BatchRequest req{sql, conn_->context().transaction};
  tds::Bytes payload;
  req.encode(payload);
  MW_TRYV(conn_->send(tds::PacketType::SQLBatch, conn_->context().take_packet_id(), payload));
  auto state = std::make_unique<detail::QueryStreamState>(*conn_);
  MW_TRYV(state->forward_to_metadata());
  return QueryStream(std::move(state));
}

Result<QueryStream> Client::query(std::string_view sql, std::span<const ColumnData> params) {
  MW_TRYV(conn_->flush_stream());
  tds::TokenRpcRequest req;
  req.transaction = conn_->context().transaction;
  // The declaration parameter starts empty and is filled once all types are known: with two values
  // it becomes "@P1 <type>,@P2 <type>", and with none it stays an empty string.
  req.params.push_back({"stmt", 0, ColumnData::string(std::string(sql))});
  req.params.push_back({"params", 0, ColumnData::string("")});
  std::string decl;
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::string name = fmt::format("@P{}", i + 1);
    if (!decl.empty()) decl += ",";
    decl += name + " " + params[i].type_name();
    req.params.push_back({name, 0, params[i]});
  }
  req.params[1].value = ColumnData::string(decl);
  tds::Bytes payload;
  MW_TRYV(req.encode(payload));
  MW_TRYV(conn_->send(tds::PacketType::Rpc, conn_->context().take_packet_id(), payload));
  auto state = std::make_unique<detail::QueryStreamState>(*conn_);
  MW_TRYV(state->forward_to_metadata());
  return QueryStream(std::move(state));
}

void Client::set_io_timeout(std::chrono::milliseconds t) { conn_->set_timeout(t); }
void Client::set_deadline(std::optional<std::chrono::steady_clock::time_point> d) { conn_->set_deadline(d); }

AbortHandle Client::abort_handle() const { return AbortHandle(conn_->guard()); }

// A default-constructed handle has no guard: abort does nothing and aborted returns false.
void AbortHandle::abort() const {
  if (guard_) guard_->abort();
}
bool AbortHandle::aborted() const { return guard_ && guard_->aborted.load(); }

}  // namespace morwick
