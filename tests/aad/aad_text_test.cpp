// Pure pieces of the sign-in: encodings, the tenant check, reply reading, PKCE and the URL.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <regex>
#include <set>

#include "aad/authorize.hpp"
#include "aad/text.hpp"
#include "aad/token_endpoint.hpp"
#include "support.hpp"

namespace {

// The separator that failure messages put between the error code and its error_description.
const std::string kDash = "\xE2\x80\x94";

TEST(AadPercentDecode, FollowsTheRedirectRules) {
    // Covers both decoding rules. "+" becomes a space, and "%" followed by two hex digits of
    // either case decodes. A "%" without two hex digits after it stays literal. For example, in
    // "%%41" the first "%" sees "%4" and is kept, then "%41" decodes to "A". Invalid UTF-8 in the
    // decoded bytes is replaced.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a+b%20c", "a b c"},
        {"%41%6a%6A", "Ajj"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%+1", "% 1"},      // the lone "%" stays; "+" and "1" decode on their own
        {"%%+1", "%% 1"},
        {"%%41", "%A"},
        {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"%FF%41", "\xEF\xBF\xBD" "A"},  // invalid UTF-8 becomes U+FFFD
        {"", ""},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(aad::percent_decode(raw), decoded) << raw;
}

TEST(AadEncodings, QueryAndFormEncodingDiffer) {
    // Query encoding leaves "~", "-", "." and "_" as they are. It writes a space as "%20" and
    // encodes "+", "/", ":" and non-ASCII bytes.
    EXPECT_EQ(aad::percent_encode("a b+c~-._/:\xC3\xA9"), "a%20b%2Bc~-._%2F%3A%C3%A9");
    // Form encoding differs from query encoding: a space becomes "+", "*" stays and "~" becomes
    // "%7E". Keys are encoded like values, and the pairs are joined with "=" and "&".
    EXPECT_EQ(aad::form_encode({{"scope", "https://x.net//.default offline_access"}, {"k*~", "a&b=c"}}),
              "scope=https%3A%2F%2Fx.net%2F%2F.default+offline_access&k*%7E=a%26b%3Dc");
}

TEST(AadHtmlEscape, NeutralisesMarkup) {
    // All five markup characters are replaced, the single quote by its numeric reference.
    EXPECT_EQ(aad::html_escape("<script>alert(\"x\" & 'y')</script>"),
              "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
}

TEST(AadTenant, OnlyOnePlainPathSegmentIsAccepted) {
    // Dots are allowed anywhere, so "...x" passes, but a tenant made only of "." or ".." is
    // refused.
    for (const char* ok : {"common", "organizations", "contoso.onmicrosoft.com", "72f988bf-86f1-41af-91ab-2d7cd011db47",
                           "a_b", "...x"})
        EXPECT_TRUE(aad::check_tenant(ok).has_value()) << ok;
    // These inputs are rejected: empty, the dot segments, and anything with a separator, an
    // encoded slash, a blank, a non-ASCII byte, ":" or "@". The message quotes the input as given.
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a?b", "a#b", "a%2Fb", "a b", "t\xC3\xA9", "a:b", "a@b"}) {
        const auto result = aad::check_tenant(bad);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error(), "invalid Entra tenant \"" + std::string(bad) +
                                      "\": use the tenant's name or GUID (only letters, digits, \".\", \"-\" and \"_\")");
    }
}

// One reply to read. success is the HTTP outcome passed to the reader, and body is the raw text.
struct ReplyCase {
    bool success;
    std::string body;
    std::string error;  // empty: expect success
};

TEST(AadTokenReply, ChecksRunInOrder) {
    // The cases are grouped by which check fires first. An error field wins even when the status
    // is good or a token is present. A failed status without an error comes before the
    // missing-token check.
    const std::vector<ReplyCase> cases = {
        // 1. not a reply at all, whatever the status
        {true, "<html>bad gateway</html>", "unparsable token response: "},
        {false, "<html>bad gateway</html>", "unparsable token response: "},
        {true, "", "unparsable token response: "},
        {true, R"({"access_token":"a"} x)", "unparsable token response: "},
        {true, R"({"access_token":"a","expires_in":"3600"})", "unparsable token response: "},
        {true, R"({"access_token":"a","expires_in":-1})", "unparsable token response: "},
        {true, R"({"access_token":"a","expires_in":1.5})", "unparsable token response: "},
        {true, R"({"access_token":7})", "unparsable token response: "},
        {true, R"({"access_token":"a","access_token":"b"})", "unparsable token response: "},
        {false, R"({"error":"x","error":"y"})", "unparsable token response: "},
        {true, R"(["a"])", "unparsable token response: "},
        // 2. an error wins over everything after it
        {true, R"({"access_token":"tok","error":"invalid_grant"})", "Entra sign-in failed: invalid_grant"},
        {false, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired <b>"})",
         "Entra sign-in failed: invalid_grant " + kDash + " AADSTS70008: expired <b>"},
        {false, R"({"error":"e","error_description":""})", "Entra sign-in failed: e " + kDash + " "},
        {false, R"({"error":"e","error_description":null})", "Entra sign-in failed: e"},
        // 3. a failed status without error
        {false, "{}", "Entra token request failed"},
        {false, R"({"access_token":"tok"})", "Entra token request failed"},
        // 4. no token
        {true, "{}", "token response had no access_token"},
        {true, R"({"access_token":""})", "token response had no access_token"},
        {true, R"({"access_token":null,"error":null})", "token response had no access_token"},
        // 5. fine; unknown keys, repeated unknown keys and surrounding blanks are no trouble
        {true, " {\"access_token\":\"tok\",\"other\":[1,{\"a\":1,\"a\":2}],\"other\":2}\r\n", ""},
    };
    for (const auto& c : cases) {
        const auto result = aad::parse_token_response(c.success, c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << c.body;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.body;
        // Unparsable replies get the reader's own diagnostic appended, so only the prefix is
        // compared. The test also checks that something follows the prefix.
        if (c.error.ends_with(": ") && c.error.starts_with("unparsable")) {
            EXPECT_TRUE(result.error().starts_with(c.error)) << c.body << " -> " << result.error();
            EXPECT_GT(result.error().size(), c.error.size()) << "the reader's text is missing";
        } else {
            EXPECT_EQ(result.error(), c.error) << c.body;
        }
    }
}

TEST(AadTokenReply, FieldsAndDefaults) {
    auto full = aad::parse_token_response(true, R"({"access_token":"A","refresh_token":"R","expires_in":4999})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->access_token, "A");
    EXPECT_EQ(full->refresh_token, std::optional<std::string>("R"));
    EXPECT_EQ(full->expires_in, 4999u);

    // An absent, empty or null refresh_token gives no refresh token. An absent or null expires_in
    // falls back to 3600 seconds.
    for (const char* body : {R"({"access_token":"A"})", R"({"access_token":"A","refresh_token":""})",
                             R"({"access_token":"A","refresh_token":null,"expires_in":null})"}) {
        auto bare = aad::parse_token_response(true, body);
        ASSERT_TRUE(bare.has_value()) << body;
        EXPECT_FALSE(bare->refresh_token.has_value()) << body;
        EXPECT_EQ(bare->expires_in, 3600u) << body;
    }
    // The largest 64-bit value is accepted as expires_in without overflow or rejection.
    auto huge = aad::parse_token_response(true, R"({"access_token":"A","expires_in":18446744073709551615})");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->expires_in, 18446744073709551615ull);
}

// Computes the S256 challenge without the code under test, so the PKCE check does not rest on the
// same encoder it tests.
std::string sha256_base64url(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // Independent base64url: standard alphabet, then the two substitutions, padding dropped.
    static const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The loop turns each 3 bytes into 4 characters. The 32-byte digest is 10 full groups (40
    // characters) and 2 leftover bytes that give 3 more, 43 in all.
    for (std::size_t i = 0; i < sizeof digest; i += 3) {
        const unsigned v = (digest[i] << 16) | ((i + 1 < sizeof digest ? digest[i + 1] : 0) << 8) |
                           (i + 2 < sizeof digest ? digest[i + 2] : 0);
        out += kStd[(v >> 18) & 63];
        out += kStd[(v >> 12) & 63];
        // Characters are emitted only for bytes that exist, which drops the "=" padding a standard
        // encoder would add.
        if (i + 1 < sizeof digest) out += kStd[(v >> 6) & 63];
        if (i + 2 < sizeof digest) out += kStd[v & 63];
    }
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

TEST(AadPkce, FreshVerifierAndMatchingChallenge) {
    // 43 characters of the base64url alphabet: the length of 32 bytes encoded without padding.
    const std::regex alphabet("^[A-Za-z0-9_-]{43}$");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto pair = aad::pkce_pair();
        EXPECT_TRUE(std::regex_match(pair.verifier, alphabet)) << pair.verifier;
        EXPECT_TRUE(std::regex_match(pair.challenge, alphabet)) << pair.challenge;
        EXPECT_EQ(pair.challenge, sha256_base64url(pair.verifier));
        // Twenty verifiers in a row must all differ, so each pair is freshly generated.
        EXPECT_TRUE(seen.insert(pair.verifier).second);
    }
}

TEST(AadAuthorizeUrl, PairsInOrderPercentEncoded) {
    aad::Config config = aad::default_config();
    // The login hint passes through query encoding, where the space becomes "%20" and "+" and "@"
    // are escaped.
    const auto url = aad::authorize_url(config, "common", "cid", "http://localhost:4711", "st-1", "ch_a",
                                        std::optional<std::string>("ada lovelace+1@example.com"));
    // The pairs must come in this fixed order: client_id, response_type, redirect_uri,
    // response_mode, scope, state, code_challenge, code_challenge_method, then login_hint.
    EXPECT_EQ(url,
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=cid&response_type=code"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A4711&response_mode=query"
              "&scope=https%3A%2F%2Fdatabase.windows.net%2F%2F.default%20offline_access&state=st-1"
              "&code_challenge=ch_a&code_challenge_method=S256&login_hint=ada%20lovelace%2B1%40example.com");
    const auto without = aad::authorize_url(config, "t", "c", "r", "s", "h", std::nullopt);
    // Without a login hint the login_hint pair is left out, leaving the other eight.
    EXPECT_EQ(aadtest::decode_pairs(without.substr(without.find('?') + 1)).size(), 8u);
}

TEST(AadTokenEndpoint, UrlAndGrantPairs) {
    aad::Config config = aad::default_config();
    // The tenant is placed into the path as given, between the authority and "/oauth2/v2.0/token".
    EXPECT_EQ(aad::token_endpoint_url(config, "contoso.onmicrosoft.com"),
              "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    // The refresh token is sent as given: its leading, inner and trailing blanks each become "+"
    // in the form body.
    EXPECT_EQ(aad::form_encode(aad::refresh_grant_pairs("cid", " r t ")),
              "client_id=cid&grant_type=refresh_token&refresh_token=+r+t+"
              "&scope=https%3A%2F%2Fdatabase.windows.net%2F%2F.default+offline_access");
    // Code redemption sends the code, the same redirect URI used to authorize, and the PKCE
    // verifier. The same scope as the refresh grant comes last.
    EXPECT_EQ(aad::form_encode(aad::code_grant_pairs("cid", "c/1", "http://localhost:9", "v")),
              "client_id=cid&grant_type=authorization_code&code=c%2F1&redirect_uri=http%3A%2F%2Flocalhost%3A9"
              "&code_verifier=v&scope=https%3A%2F%2Fdatabase.windows.net%2F%2F.default+offline_access");
}

}  // namespace
