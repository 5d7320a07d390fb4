/*
 * Exercises the shell's pure decision functions through table-driven cases: asset lookup and
 * brotli inflation, percent decoding, content types, command routing and dialog options, the app
 * origin check, download naming and the choice between CPU and GPU painting. The asset tests
 * compress their content with the real brotli encoder at run time, so the table holds genuine
 * streams, and the fixture keeps those buffers alive while Asset entries point into them. The
 * download and paint-path tests build folders under the system temp directory, named after the
 * process id, and remove them at the start and at the end, so a crashed earlier run cannot affect
 * the next one.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/command_routing.hpp"
#include "shell/download_names.hpp"
#include "shell/paint_path.hpp"

namespace {

// Compresses at quality 5 with the default window into a buffer sized by
// BrotliEncoderMaxCompressedSize plus some slack. The encoder writes the real compressed length
// back into size. If compression fails, the failure is recorded through EXPECT_TRUE and the
// function still returns.
std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    // Trims the string to the byte count the encoder reported through size.
    out.resize(size);
    return out;
}

// A small table like the generated one; the compressed bytes live as long as the fixture.
class AssetTable : public ::testing::Test {
protected:
    // Paths and compressed bodies sit at the same index in two parallel vectors, and table()
    // relies on that pairing.
    void add(std::string path, std::string content) {
        compressed_.push_back(brotli(content));
        paths_.push_back(std::move(path));
    }
    // The Asset views point into the strings held in compressed_, so they must not outlive the
    // fixture. Call this after the last add, because push_back may move those strings.
    std::vector<shell::Asset> table() {
        std::vector<shell::Asset> out;
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            out.push_back({paths_[i], reinterpret_cast<const unsigned char*>(compressed_[i].data()), compressed_[i].size()});
        }
        return out;
    }
    // Turns a lookup into one comparable string: the matched asset's path on success, or the error
    // text behind "error: " on failure, so one column of cases can hold both outcomes.
    std::string serve(const std::vector<shell::Asset>& table, std::string_view request) {
        const auto asset = shell::find_asset(table, request);
        if (!asset) return "error: " + asset.error();
        return std::string((*asset)->path);
    }
    std::vector<std::string> paths_;
    std::vector<std::string> compressed_;
};

// Each case pairs a request with the asset the lookup must land on. The order asserted is the
// exact path, then the path plus .html, then the path plus /index.html, and /index.html as the
// last resort.
TEST_F(AssetTable, LookupTriesThePathThenHtmlThenFolderIndexThenIndex) {
    add("/index.html", "<!doctype html>");
    add("/assets/index-D2o1V2u4.js", "export {}");
    add("/about.html", "about");
    add("/docs/index.html", "docs");
    add("/assets.html", "assets page");
    const auto t = table();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-D2o1V2u4.js", "/assets/index-D2o1V2u4.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/assets", "/assets.html"},  // a folder name: the name, then name + ".html", ...
        {"/no/such/file.js", "/index.html"},
        {"/%61bout", "/about.html"},  // percent-decoded first
        {"//index.html", "/index.html"},  // only one leading slash is removed; falls back to index
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(serve(t, request), expected) << request;
}

// With no /index.html the fallback has nothing to land on. The error then names the decoded
// request without its leading slash, and a bare slash reports index.html as the name it looked
// for.
TEST_F(AssetTable, WithoutAnIndexAMissingPathIsReportedDecoded) {
    add("/app.js", "x");
    EXPECT_EQ(serve(table(), "/missing%20file"), "error: asset not found: missing file");
    EXPECT_EQ(serve(table(), "/"), "error: asset not found: index.html");
}

// Builds about 200000 comma-separated numbers, so inflation must produce output of around a
// megabyte. The empty stylesheet checks that a zero-length body inflates to an empty string.
TEST_F(AssetTable, InflatesEveryRequestIncludingLargeFiles) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
    add("/index.html", "<html></html>");
    add("/big.js", big);
    add("/empty.css", "");
    const auto t = table();
    EXPECT_EQ(*shell::inflate_asset(t[0]), "<html></html>");
    EXPECT_EQ(*shell::inflate_asset(t[1]), big);
    EXPECT_EQ(*shell::inflate_asset(t[1]), big);  // nothing is cached or consumed
    EXPECT_EQ(*shell::inflate_asset(t[2]), "");
}

// Halving size cuts the stream part-way, and that must fail instead of returning a prefix. The
// hand-written bytes are not a valid stream, and the error text names the asset's path.
TEST_F(AssetTable, CorruptOrTruncatedStreamsFail) {
    add("/big.js", std::string(100000, 'a') + "tail");
    auto t = table();
    shell::Asset truncated = t[0];
    truncated.size /= 2;
    EXPECT_FALSE(shell::inflate_asset(truncated).has_value());
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    EXPECT_EQ(shell::inflate_asset({"/junk.js", junk, sizeof junk}).error(), "corrupt embedded asset /junk.js");
}

// Valid escapes are decoded even when they produce a slash. A decoded byte that is not valid UTF-8
// becomes U+FFFD (EF BF BD), and an escape that is cut short or is not hex stays as written.
TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
    EXPECT_EQ(shell::percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(shell::percent_decode("/caf%C3%A9"), "/caf\xC3\xA9");
    EXPECT_EQ(shell::percent_decode("/bad%FFbyte"), "/bad\xEF\xBF\xBD" "byte");
    EXPECT_EQ(shell::percent_decode("/half%4"), "/half%4");
    EXPECT_EQ(shell::percent_decode("/nothex%zz"), "/nothex%zz");
}

// A known extension decides first, ignoring case as the .PNG case shows. Without one the content
// is sniffed: leading spaces before a doctype still give HTML, the leading bytes in the /font case
// give font/ttf, and anything else falls back to octet-stream.
TEST(ContentType, ByExtensionThenByContent) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/index.html", "", "text/html"},
        {"/assets/index-D2o1V2u4.js", "", "text/javascript"},
        {"/assets/editor.worker-CdtUXE0K.js", "", "text/javascript"},
        {"/assets/index-PO3G4kt7.css", "", "text/css"},
        {"/assets/codicon-abc.ttf", "", "font/ttf"},
        {"/a.woff", "", "font/woff"},
        {"/a.woff2", "", "font/woff2"},
        {"/a.json", "", "application/json"},
        {"/a.svg", "", "image/svg+xml"},
        {"/a.PNG", "", "image/png"},
        {"/LICENSE", "  <!doctype html>", "text/html"},
        {"/font", std::string("\x00\x01\x00\x00rest", 8), "font/ttf"},
        {"/blob", "binary", "application/octet-stream"},
    };
    for (const auto& [path, content, type] : cases) EXPECT_EQ(shell::content_type_for(path, content), type) << path;
}

// Names without the plugin: prefix go to the program even when unknown, and the dispatcher gives
// the not-found answer. Among plugin commands only the exact dialog open and save strings pass, so
// a change of case or a trailing space is denied.
TEST(CommandRouting, OnlyTheTwoDialogCommandsOfTheShellAreGranted) {
    using shell::Route;
    EXPECT_EQ(shell::route_command("list_connections"), Route::Program);
    EXPECT_EQ(shell::route_command("no_such_command"), Route::Program);  // the dispatcher says "not found"
    EXPECT_EQ(shell::route_command("plugin:dialog|open"), Route::DialogOpen);
    EXPECT_EQ(shell::route_command("plugin:dialog|save"), Route::DialogSave);
    for (const char* denied : {"plugin:dialog|message", "plugin:dialog|ask", "plugin:dialog|confirm",
                               "plugin:window|close", "plugin:event|listen", "plugin:path|resolve_directory",
                               "plugin:dialog|OPEN", "plugin:dialog|open "}) {
        EXPECT_EQ(shell::route_command(denied), Route::Denied) << denied;
    }
    EXPECT_EQ(shell::acl_denied_text("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

// The page sends every setting nested under an options key. Keys it leaves out read as false or
// empty, as directory does in the first case.
TEST(DialogOptions, ReadsThePagesOptions) {
    const auto open = shell::read_dialog_options(
        "plugin:dialog|open",
        R"({"options":{"multiple":false,"filters":[{"name":"SQLite database","extensions":["db","sqlite","sqlite3"]}]}})");
    ASSERT_TRUE(open.has_value()) << open.error();
    EXPECT_FALSE(open->multiple);
    EXPECT_FALSE(open->directory);
    ASSERT_EQ(open->filters.size(), 1u);
    EXPECT_EQ(open->filters[0].name, "SQLite database");
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3"}));

    const auto folder = shell::read_dialog_options("plugin:dialog|open", R"({"options":{"directory":true,"multiple":false}})");
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->directory);

    const auto save = shell::read_dialog_options(
        "plugin:dialog|save", R"({"options":{"defaultPath":"query.sql","filters":[{"name":"SQL","extensions":["sql"]}]}})");
    ASSERT_TRUE(save.has_value());
    EXPECT_EQ(save->default_path, "query.sql");
}

// The error names the argument and the command part after the pipe. A root that is not an object,
// such as [1], reports the same missing key as an empty object. A wrongly typed field, or a filter
// without extensions, rejects the whole call.
TEST(DialogOptions, RejectsMissingOrMistypedOptions) {
    EXPECT_EQ(shell::read_dialog_options("plugin:dialog|open", "{}").error(),
              "invalid args `options` for command `open`: command open missing required key options");
    EXPECT_EQ(shell::read_dialog_options("plugin:dialog|save", "[1]").error(),
              "invalid args `options` for command `save`: command save missing required key options");
    EXPECT_TRUE(shell::read_dialog_options("plugin:dialog|open", R"({"options":5})").error().starts_with(
        "invalid args `options` for command `open`: "));
    EXPECT_FALSE(shell::read_dialog_options("plugin:dialog|open", R"({"options":{"multiple":"yes"}})").has_value());
    EXPECT_FALSE(shell::read_dialog_options("plugin:dialog|open", R"({"options":{"filters":[{"name":"x"}]}})").has_value());
    // null counts as not given
    EXPECT_TRUE(shell::read_dialog_options("plugin:dialog|save", R"({"options":{"defaultPath":null}})").has_value());
}

// An empty selection is JSON null whether or not multiple was asked. One path becomes a bare JSON
// string with its quotes escaped, and multiple mode gives an array.
TEST(DialogReply, PathListOrNull) {
    EXPECT_EQ(shell::dialog_reply_json({}, false), "null");
    EXPECT_EQ(shell::dialog_reply_json({}, true), "null");
    EXPECT_EQ(shell::dialog_reply_json({"/tmp/a \"b\".db"}, false), R"("/tmp/a \"b\".db")");
    EXPECT_EQ(shell::dialog_reply_json({"/a", "/b"}, true), R"(["/a","/b"])");
}

// Scheme and host must match exactly, and any path, query or fragment is allowed. Hosts that only
// start with app, other schemes, a blob URL wrapping the app origin and the empty string are
// rejected.
TEST(AppUri, OnlyTheAppOriginCounts) {
    for (const char* yes : {"dunmarrow://app", "dunmarrow://app/", "dunmarrow://app/index.html", "dunmarrow://app/?x#y"}) {
        EXPECT_TRUE(shell::is_app_uri(yes)) << yes;
    }
    for (const char* no : {"dunmarrow://apple/", "dunmarrow://app.evil.example/", "https://app/", "file:///etc/passwd",
                           "about:blank", "blob:dunmarrow://app/1234", ""}) {
        EXPECT_FALSE(shell::is_app_uri(no)) << no;
    }
}

// Only the last component after either a slash or a backslash survives, and control characters
// such as newline and tab are dropped. A name that ends up empty, dot-only, blank or folder-like
// becomes "download".
TEST(DownloadNames, SuggestedNamesLoseFolderParts) {
    EXPECT_EQ(shell::safe_download_name("dunmarrow-20250101T000000Z.csv"), "dunmarrow-20250101T000000Z.csv");
    EXPECT_EQ(shell::safe_download_name("../../.bashrc"), ".bashrc");
    EXPECT_EQ(shell::safe_download_name("/etc/passwd"), "passwd");
    EXPECT_EQ(shell::safe_download_name("a\\b\\c.txt"), "c.txt");
    EXPECT_EQ(shell::safe_download_name("x\ny\t.csv"), "xy.csv");
    for (const char* nothing : {"", ".", "..", "dir/", "  "}) EXPECT_EQ(shell::safe_download_name(nothing), "download") << nothing;
}

// The first reservation creates the missing Downloads folder and returns the name unchanged. Once
// a name is taken, the next free one gets a counter before the extension. A name with folder parts
// is reduced first, so it still lands in the same folder.
TEST(DownloadNames, NeverReplacesAnExistingFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("dunmarrow-dl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto first = shell::reserve_download_path(folder / "Downloads", "export.csv");  // the folder is created
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->filename(), "export.csv");
    { std::ofstream(*first) << "kept"; }
    const auto second = shell::reserve_download_path(folder / "Downloads", "export.csv");
    const auto third = shell::reserve_download_path(folder / "Downloads", "../export.csv");
    ASSERT_TRUE(second && third);
    // Nothing was written to the second path, yet the third reservation skips (1), so reserving
    // claims the name on disk by itself.
    EXPECT_EQ(second->filename(), "export (1).csv");
    EXPECT_EQ(third->filename(), "export (2).csv");
    EXPECT_EQ(third->parent_path(), folder / "Downloads");
    // A name with no dot, or with only a leading dot, gets the counter at the very end, so .env is
    // treated as a name rather than an extension.
    const auto no_extension = shell::reserve_download_path(folder / "Downloads", "README");
    const auto again = shell::reserve_download_path(folder / "Downloads", "README");
    const auto dotfile = shell::reserve_download_path(folder / "Downloads", ".env");
    const auto dotfile_again = shell::reserve_download_path(folder / "Downloads", ".env");
    ASSERT_TRUE(no_extension && again && dotfile && dotfile_again);
    EXPECT_EQ(no_extension->filename(), "README");
    EXPECT_EQ(again->filename(), "README (1)");
    EXPECT_EQ(dotfile->filename(), ".env");
    EXPECT_EQ(dotfile_again->filename(), ".env (1)");
    std::ifstream in(*first);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept");
    std::filesystem::remove_all(folder);
}

// Builds two device folders, one with a card and a render node and one with only a card. A render
// node means the GPU paints, while a missing folder or a card alone means CPU painting.
// LIBGL_ALWAYS_SOFTWARE=1 forces CPU painting and 0 does not. When the shell's own variable is
// already set, to either value, the result is false even without a device folder, so it is not
// asked for again.
TEST(PaintPath, CpuPaintingOnlyWhereMesaWouldRenderInSoftware) {
    const auto folder = std::filesystem::temp_directory_path() / ("dunmarrow-dri-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto gpu = folder / "gpu";
    const auto display_only = folder / "display-only";
    std::filesystem::create_directories(gpu);
    std::filesystem::create_directories(display_only);
    std::ofstream(gpu / "card0").put('\n');
    std::ofstream(gpu / "renderD128").put('\n');
    std::ofstream(display_only / "card0").put('\n');
    using Env = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Env env;
        std::filesystem::path dri;
        bool cpu;
    } cases[] = {
        {"a render node: the GPU paints", {}, gpu, false},
        {"no /dev/dri at all", {}, folder / "missing", true},
        {"a display node without a render node", {}, display_only, true},
        {"software rendering asked of Mesa", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, gpu, true},
        {"Mesa's switch set off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, gpu, false},
        {"the user chose the GPU path", {{shell::kCpuPaintingVariable, "0"}}, folder / "missing", false},
        {"the user chose the CPU path already", {{shell::kCpuPaintingVariable, "1"}}, gpu, false},
    };
    for (const auto& c : cases) {
        // Answers lookups only from the case's own list, so the real process environment cannot
        // change the result.
        const shell::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            for (const auto& [key, value] : c.env)
                if (key == name) return value;
            return std::nullopt;
        };
        EXPECT_EQ(shell::wants_cpu_painting(env, c.dri), c.cpu) << c.what;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
