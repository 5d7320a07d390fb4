// The connection store: validation, normalisation, keychain use, order, and safe changes.
#include <sys/resource.h>

#include <csignal>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "store/models.hpp"
#include "store/os_keychain.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;
using models::AuthMethod;
using models::DbKind;

// Builds a complete request whose only variations are the kind and the password. Each test then
// changes just the fields it checks, so a failure points at that field.
models::SaveConnectionRequest request(DbKind kind = DbKind::Postgres, std::string password = "pw") {
    models::SaveConnectionRequest r;
    r.name = "Local";
    r.kind = kind;
    r.host = "db.example";
    r.database = "app";
    r.username = "me";
    r.password = std::move(password);
    r.tenant_id = "common";
    r.client_id = models::default_aad_client_id();
    return r;
}

// Reads the password straight from the keychain backend that ConfigTest installs, under the
// account derived from the connection id. An error result means no password is stored for that id.
std::expected<std::string, std::string> stored_password(const std::string& id) {
    return os_keychain::imp::get_password(os_keychain::kService, os_keychain::password_account(id));
}

class Store : public coretest::ConfigTest {};

// Without connections.json, loading yields an empty list and find names the unknown id. remove
// succeeds and writes "[]", so removing creates the document.
TEST_F(Store, WithoutAFile) {
    auto list = store::load_all();
    ASSERT_TRUE(list) << list.error();
    EXPECT_TRUE(list->empty());
    auto found = store::find("abc");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "unknown connection id: abc");
    ASSERT_TRUE(store::remove("abc"));
    EXPECT_EQ(read_file(document("connections.json")), "[]");
}

// A new SQL Server connection without a password is refused before any file is written. An edit of
// an existing one with an empty password keeps the stored "first" while still applying the rename.
TEST_F(Store, NewPasswordLoginNeedsAPasswordAndWritesNothingWithout) {
    auto refused = store::upsert(request(DbKind::SqlServer, ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "password is required for a new connection");
    EXPECT_FALSE(std::filesystem::exists(document("connections.json")));

    auto saved = store::upsert(request(DbKind::SqlServer, "first"));
    ASSERT_TRUE(saved) << saved.error();
    auto again = request(DbKind::SqlServer, "");
    again.id = saved->id;
    again.name = "Renamed";
    ASSERT_TRUE(store::upsert(again));
    EXPECT_EQ(stored_password(saved->id).value(), "first");
    EXPECT_EQ(store::find(saved->id)->name, "Renamed");
}

// Interactive Entra sign-in needs no password and stores none, and the password given for SQLite
// is dropped. A MySQL password is stored untrimmed, surrounding spaces included.
TEST_F(Store, PasswordRulesByKindAndSignIn) {
    auto entra = request(DbKind::SqlServer, "");
    entra.auth_method = AuthMethod::AadInteractive;
    auto saved = store::upsert(entra);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(stored_password(saved->id));

    auto sqlite = request(DbKind::Sqlite, "ignored");
    sqlite.file_path = "/tmp/x.db";
    auto file = store::upsert(sqlite);
    ASSERT_TRUE(file) << file.error();
    EXPECT_FALSE(stored_password(file->id)) << "a SQLite password is never stored";

    auto stored = store::upsert(request(DbKind::MySql, "  spaced pw  "));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored_password(stored->id).value(), "  spaced pw  ");
}

// Some requests break more than one rule (blank_name also has an empty host), and the expected
// message is the first rule reached. The checks therefore run in the order name, SQLite file path,
// host, password. The name holds only white space, including a non-ASCII space, so trimming must
// go beyond ASCII.
TEST_F(Store, ValidationRunsInOrder) {
    struct Case {
        const char* name;
        models::SaveConnectionRequest req;
        const char* error;
    };
    auto blank_name = request();
    blank_name.name = " \xC2\xA0 ";
    blank_name.host = "";
    auto sqlite_no_path = request(DbKind::Sqlite, "");
    sqlite_no_path.file_path = "   ";
    auto blank_host = request(DbKind::MySql, "");
    blank_host.host = "\t";
    auto no_password = request(DbKind::Postgres, "");
    const Case cases[] = {
        {"blank name", blank_name, "connection name is required"},
        {"sqlite without path", sqlite_no_path, "database file path is required"},
        {"blank host", blank_host, "host is required"},
        {"no password", no_password, "password is required for a new connection"},
    };
    for (const auto& c : cases) {
        auto saved = store::upsert(c.req);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(document("connections.json")));
}

// A whitespace-only id counts as absent and is replaced by a fresh version-4 UUID, and the unset
// port takes the Postgres default 5432.
TEST_F(Store, IdsAndNormalisedFields) {
    auto blank_id = request();
    blank_id.id = "   ";
    auto fresh = store::upsert(blank_id);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(std::regex_match(fresh->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << fresh->id;
    EXPECT_EQ(fresh->port, 5432);

    // A non-blank id is kept exactly, spaces included, and the password is stored under that raw
    // id. The name and client id are trimmed, a blank tenant falls back to "common", and an
    // explicit port 0 is kept.
    auto spaced = request(DbKind::SqlServer);
    spaced.id = " a1 ";
    spaced.name = "  Prod  ";
    spaced.port = 0;
    spaced.tenant_id = "  ";
    spaced.client_id = " my-app ";
    auto kept = store::upsert(spaced);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, " a1 ");
    EXPECT_EQ(kept->name, "Prod");
    EXPECT_EQ(kept->port, 0) << "a given 0 stays 0";
    EXPECT_EQ(kept->tenant_id, "common");
    EXPECT_EQ(kept->client_id, "my-app");
    EXPECT_EQ(stored_password(" a1 ").value(), "pw");

    // For SQLite the host is cleared, the file path is trimmed and the port is 0, whatever the
    // request held.
    auto sqlite = request(DbKind::Sqlite, "");
    sqlite.host = " ";
    sqlite.file_path = "  /data/app.db ";
    auto file = store::upsert(sqlite);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host, "");
    EXPECT_EQ(file->file_path.value(), "/data/app.db");
    EXPECT_EQ(file->port, 0);

    const std::pair<DbKind, int> defaults[] = {{DbKind::SqlServer, 1433}, {DbKind::MySql, 3306}};
    for (const auto& [kind, port] : defaults) EXPECT_EQ(store::upsert(request(kind))->port, port);
}

TEST_F(Store, ColourRule) {
    // normalize_color trims the text and accepts three or six hex digits, with or without one
    // leading '#'. It lower-cases them and doubles each digit of the short form ("#ABC" becomes
    // "#aabbcc"). Anything else, including "None", "null", four or five digits, "##abc" and colour
    // names, becomes no colour rather than an error.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {" #ABC ", "#aabbcc"},
        {"FF0000", "#ff0000"},
        {"#1f6feb", "#1f6feb"},
        {"abc", "#aabbcc"},
        {"None", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {"#12345", std::nullopt},
        {"#abcd", std::nullopt},
        {"#ggg", std::nullopt},
        {"##abc", std::nullopt},
        {"blue", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(store::normalize_color(in), out) << in.value_or("(absent)");
    }
    auto r = request();
    r.color = " #ABC ";
    EXPECT_EQ(store::upsert(r)->color.value(), "#aabbcc");
}

// The edited connection keeps index 1 and the new one is appended after the three earlier ones.
TEST_F(Store, EditsKeepTheirPlaceAndNewOnesGoLast) {
    std::vector<std::string> ids;
    for (const char* name : {"one", "two", "three"}) {
        auto r = request();
        r.name = name;
        ids.push_back(store::upsert(r)->id);
    }
    auto edit = request(DbKind::Postgres, "");
    edit.id = ids[1];
    edit.name = "two edited";
    ASSERT_TRUE(store::upsert(edit));
    auto r = request();
    r.name = "four";
    ASSERT_TRUE(store::upsert(r));
    auto list = store::load_all().value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "one");
    EXPECT_EQ(list[1].name, "two edited");
    EXPECT_EQ(list[2].name, "three");
    EXPECT_EQ(list[3].name, "four");
    // The file is the pretty list, written out here by hand (never by the serializer under test).
    const auto entry = [](const std::string& id, const std::string& name) {
        return "  {\n"
               "    \"id\": \"" + id + "\",\n"
               "    \"name\": \"" + name + "\",\n"
               "    \"kind\": \"postgres\",\n"
               "    \"host\": \"db.example\",\n"
               "    \"port\": 5432,\n"
               "    \"database\": \"app\",\n"
               "    \"username\": \"me\",\n"
               "    \"encrypt\": false,\n"
               "    \"authMethod\": \"sql\",\n"
               "    \"tenantId\": \"common\",\n"
               "    \"clientId\": \"04b07795-8ddb-461a-bbee-02f9e1bf7b46\",\n"
               "    \"filePath\": null,\n"
               "    \"color\": null\n"
               "  }";
    };
    // Expected layout: two-space indentation, camelCase keys in a fixed order, null for the absent
    // filePath and color, and no newline after the closing bracket.
    EXPECT_EQ(read_file(document("connections.json")),
              "[\n" + entry(ids[0], "one") + ",\n" + entry(ids[1], "two edited") + ",\n" + entry(ids[2], "three") +
                  ",\n" + entry(list[3].id, "four") + "\n]");
    // And it reads back as written.
    EXPECT_EQ(read_file(document("connections.json")), models::to_pretty_json(list));
}

// The refresh token is dropped only when a connection moves from interactive Entra sign-in to
// another method. A save that stays on AadInteractive keeps it, switching to sql removes it, and
// moving back leaves a token set in between alone.
TEST_F(Store, LeavingEntraSignInForgetsTheRefreshToken) {
    auto entra = request(DbKind::SqlServer, "");
    entra.auth_method = AuthMethod::AadInteractive;
    const std::string id = store::upsert(entra)->id;
    const auto refresh = os_keychain::refresh_token_account(id);
    ASSERT_TRUE(os_keychain::imp::set_password(os_keychain::kService, refresh, "rt"));

    entra.id = id;
    ASSERT_TRUE(store::upsert(entra));  // saved again unchanged: nothing forgotten
    EXPECT_TRUE(os_keychain::imp::get_password(os_keychain::kService, refresh));

    auto sql = request(DbKind::SqlServer, "pw");
    sql.id = id;
    ASSERT_TRUE(store::upsert(sql));
    EXPECT_FALSE(os_keychain::imp::get_password(os_keychain::kService, refresh));

    ASSERT_TRUE(os_keychain::imp::set_password(os_keychain::kService, refresh, "rt"));
    entra.password = "";
    ASSERT_TRUE(store::upsert(entra));  // sql -> aad_interactive changes nothing in the keychain
    EXPECT_TRUE(os_keychain::imp::get_password(os_keychain::kService, refresh));
}

// The hand-written file holds the same id twice around another record. One remove drops both
// copies and clears both keychain accounts of "x", while "y" survives. The records omit several
// fields, which loading must accept.
TEST_F(Store, RemoveDropsEveryRecordWithTheIdAndItsSecrets) {
    std::filesystem::create_directories(config_folder());
    const std::string one = R"({"id":"x","name":"a","kind":"postgres","host":"h","port":1,"database":"","username":""})";
    const std::string other = R"({"id":"y","name":"b","kind":"postgres","host":"h","port":1,"database":"","username":""})";
    write_file(document("connections.json"), "[" + one + "," + other + "," + one + "]");
    ASSERT_TRUE(os_keychain::imp::set_password(os_keychain::kService, os_keychain::password_account("x"), "pw"));
    ASSERT_TRUE(os_keychain::imp::set_password(os_keychain::kService, os_keychain::refresh_token_account("x"), "rt"));
    ASSERT_TRUE(store::remove("x"));
    auto list = store::load_all().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "y");
    EXPECT_FALSE(stored_password("x"));
    EXPECT_FALSE(os_keychain::imp::get_password(os_keychain::kService, os_keychain::refresh_token_account("x")));
}

// Parsing stops at the first trailing character, column 4. Every operation returns that same load
// error instead of starting over with an empty list, and the file's bytes stay exactly as written.
TEST_F(Store, AFileThatDoesNotParseIsNeverOverwritten) {
    std::filesystem::create_directories(config_folder());
    const std::string broken = "[] trailing";
    write_file(document("connections.json"), broken);
    auto list = store::load_all();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "parse connections: trailing characters at line 1 column 4");
    EXPECT_EQ(store::upsert(request()).error(), list.error());
    EXPECT_EQ(store::remove("x").error(), list.error());
    EXPECT_EQ(store::find("x").error(), list.error());
    EXPECT_EQ(read_file(document("connections.json")), broken);
}

// A symlink pointing at itself makes reading fail with ELOOP (40). upsert reports that error
// rather than treating the file as an empty list and writing over it, and the link is left in
// place.
TEST_F(Store, AnUnreadableFileIsNotTakenForAnEmptyList) {
    std::filesystem::create_directories(config_folder());
    std::filesystem::create_symlink("connections.json", document("connections.json"));
    auto saved = store::upsert(request());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "read connections: Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(std::filesystem::is_symlink(document("connections.json")));
}

TEST_F(Store, APasswordWithANulIsRefusedNotCutShort) {
    // The 7-byte password has a NUL in the middle. It is refused as a whole rather than stored cut
    // short as "sec", and no connection file appears.
    auto refused = store::upsert(request(DbKind::Postgres, std::string("sec\0ret", 7)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "keychain store failed: the password contains a NUL character");
    EXPECT_FALSE(std::filesystem::exists(document("connections.json")));
}

// Makes every file write beyond a few bytes fail (EFBIG) while it lives: the document can still
// be read, but no new version of it can be written.
class FileWritesFail {
public:
    // Saves the current limit, then ignores SIGXFSZ so that passing the limit makes the write fail
    // with EFBIG instead of ending the process. Finally it lowers the soft limit to 16 bytes,
    // below any connection document. Reads are unaffected.
    FileWritesFail() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Restores the saved limit and then the earlier SIGXFSZ handler.
    ~FileWritesFail() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    // Limit in force before the guard, restored by the destructor.
    rlimit saved_{};
    // Handler that SIGXFSZ had before the guard replaced it with SIG_IGN.
    void (*old_handler_)(int) = nullptr;
};

// Both the edit and the brand-new connection fail with EFBIG (27) while the guard lives.
// Afterwards the file bytes are unchanged, the old password is still stored, and the id that was
// never written has no password. The keychain therefore ends as it was before any failed save.
TEST_F(Store, AnEditThatCannotBeWrittenLeavesFileAndPasswordAsTheyWere) {
    auto saved = store::upsert(request(DbKind::Postgres, "old secret"));
    ASSERT_TRUE(saved) << saved.error();
    const std::string before = read_file(document("connections.json"));

    auto edit = request(DbKind::Postgres, "new secret");
    edit.id = saved->id;
    edit.name = "Renamed";
    auto fresh = request(DbKind::Postgres, "fresh secret");
    fresh.id = "never-written";
    {
        FileWritesFail failing;
        auto failed = store::upsert(edit);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "write connections: File too large (os error 27)");
        auto failed_new = store::upsert(fresh);
        ASSERT_FALSE(failed_new);
        EXPECT_EQ(failed_new.error(), failed.error());
    }
    EXPECT_EQ(read_file(document("connections.json")), before);
    EXPECT_EQ(stored_password(saved->id).value_or("<none>"), "old secret");
    EXPECT_FALSE(stored_password("never-written")) << "a connection that was never saved keeps no password";

    // Once writing works again the edit goes through whole.
    ASSERT_TRUE(store::upsert(edit));
    EXPECT_EQ(stored_password(saved->id).value_or("<none>"), "new secret");
}

// The file is corrupted to "[" after a good save, so the edit fails at parsing and the stored
// password stays the old one.
TEST_F(Store, AFileThatDoesNotParseLeavesThePasswordAlone) {
    auto saved = store::upsert(request(DbKind::Postgres, "old secret"));
    ASSERT_TRUE(saved) << saved.error();
    write_file(document("connections.json"), "[");
    auto edit = request(DbKind::Postgres, "new secret");
    edit.id = saved->id;
    auto failed = store::upsert(edit);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("parse connections: ", 0), 0u) << failed.error();
    EXPECT_EQ(stored_password(saved->id).value_or("<none>"), "old secret");
}

// Sixteen threads each add a new connection at the same time, and all sixteen must be in the file
// afterwards.
TEST_F(Store, ConcurrentSavesKeepEveryConnection) {
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            auto r = request();
            r.name = "conn " + std::to_string(t);
            auto saved = store::upsert(r);
            ASSERT_TRUE(saved) << saved.error();
        });
    }
    for (auto& thread : threads) thread.join();
    auto list = store::load_all();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), std::size_t(kThreads));
}

}  // namespace
