/*
 * Checks the display text of each Error kind and that is_io holds for the I/O kind and for none of
 * the others. It also checks that a copied server error keeps its TokenError and compares equal,
 * and covers the defaults and overrides of Config.
 */
#include <gtest/gtest.h>

#include "morwick/config.hpp"
#include "morwick/error.hpp"

using namespace morwick;

TEST(Errors, DisplayTexts) {
  // The empty sixth field is what leaves the double space after "executing" in the server error
  // text.
  TokenError t{208, 1, 16, "Invalid object name 't'.", "SQL1", "", 1};
  struct Case {
    Error e;
    std::string text;
  } cases[] = {
      {Error::io(IoKind::ConnectionReset, "Connection reset by peer (os error 104)"),
       "An error occured during the attempt of performing I/O: Connection reset by peer (os error 104)"},
      {Error::protocol("Invalid packet length"), "Protocol error: Invalid packet length"},
      {Error::encoding("invalid sequence"), "Encoding error: invalid sequence"},
      {Error::conversion("x"), "Conversion error: x"},
      {Error::utf8(), "UTF-8 error"},
      {Error::utf16(), "UTF-16 error"},
      {Error::parse_int("invalid digit found in string"), "Error parsing an integer: invalid digit found in string"},
      {Error::server(t), "Token error: 'Invalid object name 't'.' on server SQL1 executing  on line 1 (code: 208, state: 1, class: 16)"},
      {Error::tls("invalid dns name"), "Error forming TLS connection: invalid dns name"},
      {Error::routing("db2", 1433), "Server requested a connection to an alternative address: `db2:1433`"},
      {Error::bulk_input("x"), "BULK UPLOAD input failure: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);
  EXPECT_TRUE(cases[0].e.is_io());
  // Starts at 1 because cases[0] is the one I/O error.
  for (std::size_t i = 1; i < std::size(cases); ++i) EXPECT_FALSE(cases[i].e.is_io());
  // cases[7] is the server error built from t.
  Error copy = cases[7].e;
  EXPECT_EQ(copy.server_error(), t);
  EXPECT_EQ(copy, cases[7].e);
}

TEST(Config, AddressAndHost) {
  EXPECT_EQ(Config().get_addr(), "localhost:1433");
  // Only an exact "." becomes localhost; ".." and " ." are kept as given.
  EXPECT_EQ(Config().host(".").port(1500).get_addr(), "localhost:1500");
  EXPECT_EQ(Config().host("..").get_host(), "..");
  EXPECT_EQ(Config().host(" .").get_host(), " .");
  // An instance name moves the default port from 1433 to 1434, but an explicit port wins, even 0.
  EXPECT_EQ(Config().instance_name("X").get_addr(), "localhost:1434");
  EXPECT_EQ(Config().instance_name("X").port(0).get_addr(), "localhost:0");
  Config c;
  EXPECT_EQ(c.encryption_setting(), EncryptionLevel::Required);
  EXPECT_EQ(c.trust().kind, TrustConfig::Kind::Default);
  EXPECT_TRUE(c.auth().is_none());
  c.authentication(AuthMethod::sql_server("u", "p"));
  // A second authentication call replaces the first, leaving no SQL login behind.
  c.authentication(AuthMethod::access_token("t"));
  EXPECT_EQ(c.auth().sql(), nullptr);
  EXPECT_EQ(c.auth().token()->token, "t");
  c.trust_cert();
  // trust_cert switches trust from Default to TrustAll.
  EXPECT_EQ(c.trust().kind, TrustConfig::Kind::TrustAll);
  EXPECT_EQ(get_driver_version(), 199680u);
}
