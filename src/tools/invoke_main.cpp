// dunmarrow-invoke: runs commands through the real dispatcher, with the app's own keychain,
// configuration folder and stores, for debugging, tests and benchmarks.
//
//   dunmarrow-invoke CMD 'ARGS_JSON'   the reply as compact JSON on stdout, exit 0;
//                                      a failure as its plain text on stderr, exit 1
//   dunmarrow-invoke --batch           one JSON object a line on stdin:
//        {"cmd": "...", "args": {...}}                 runs it and waits for its reply
//        {"cmd": "...", "args": {...}, "async": true, "id": "x"}   starts it without waiting
//        {"sleep_ms": N}                               waits N milliseconds
//     and prints one line a reply, {"ok": REPLY} or {"err": "TEXT"} (with "id" for async lines).
//     A line nested deeper than the core's JSON reader allows is answered with its error.
//     Before exiting it waits for every async command still running.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "base/json_read.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace {

int usage() {
    std::cerr << "usage: dunmarrow-invoke CMD [ARGS_JSON]\n"
                 "       dunmarrow-invoke --batch   (one {\"cmd\":...,\"args\":{...}} a line on stdin)\n";
    return 2;
}

int run_single(AppState& state, const std::string& name, std::string args) {
    Reply reply = invoke_command(state, name, std::move(args));
    if (reply) {
        // One write for the whole reply: it can be a hundred megabytes.
        std::fwrite(reply->data(), 1, reply->size(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::cerr << reply.error() << '\n';
    return 1;
}

// Serialises the output lines of replies that may finish on several threads at once.
class Output {
public:
    void print(const Reply& reply, const std::optional<std::string>& id) {
        // The line's frame is written apart from the reply, which can be hundreds of MiB: it is
        // not copied into the line first.
        std::string head;
        json::Writer w(head);
        w.begin_object();
        if (id) w.key("id").string(*id);
        if (reply) w.key("ok");
        else w.key("err").string(reply.error());
        std::lock_guard lock(mutex_);
        std::fwrite(head.data(), 1, head.size(), stdout);
        if (reply) std::fwrite(reply->data(), 1, reply->size(), stdout);
        std::fputs("}\n", stdout);
        std::fflush(stdout);
    }

    void started() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    void finished() {
        std::lock_guard lock(mutex_);
        --pending_;
        idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int pending_ = 0;
};

int run_batch(AppState& state) {
    Output output;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Read first by the core's own JSON reader, which refuses nesting beyond the depth the
        // core reads: a line that passes is shallow enough to be copied and written back safely.
        if (auto checked = json_read::parse(line); !checked) {
            output.print(std::unexpected("batch line is not a JSON object: " + checked.error()), std::nullopt);
            continue;
        }
        const auto request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object()) {
            output.print(std::unexpected("batch line is not a JSON object: " + utf8::clip(line)), std::nullopt);
            continue;
        }
        if (request.contains("sleep_ms")) {
            const auto& ms = request["sleep_ms"];
            if (ms.is_number_integer()) std::this_thread::sleep_for(std::chrono::milliseconds(ms.get<std::int64_t>()));
            else output.print(std::unexpected("batch line's \"sleep_ms\" is not a whole number: " + utf8::clip(line)),
                              std::nullopt);
            continue;
        }
        if (!request.contains("cmd") || !request["cmd"].is_string()) {
            output.print(std::unexpected("batch line has no \"cmd\": " + utf8::clip(line)), std::nullopt);
            continue;
        }
        const std::string name = request["cmd"].get<std::string>();
        const std::string args = request.contains("args") ? request["args"].dump() : std::string("{}");
        std::optional<std::string> id;
        if (request.contains("id")) {
            id = request["id"].is_string() ? request["id"].get<std::string>() : request["id"].dump();
        }
        const auto async_field = request.find("async");
        if (async_field != request.end() && !async_field->is_boolean()) {
            output.print(std::unexpected("batch line's \"async\" is not true or false: " + utf8::clip(line)), id);
            continue;
        }
        const bool async = async_field != request.end() && async_field->get<bool>();
        if (!async) {
            output.print(invoke_command(state, name, args), id);
            continue;
        }
        output.started();
        const bool handled = dispatch_command(state, name, args, [&output, id](Reply reply) {
            output.print(reply, id);
            output.finished();
        });
        if (!handled) {
            output.print(std::unexpected(command_not_found_text(name)), id);
            output.finished();
        }
    }
    output.wait_idle();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string first = argv[1];
    AppState state;
    if (first == "--batch") {
        if (argc != 2) return usage();
        return run_batch(state);
    }
    if (argc > 3) return usage();
    return run_single(state, first, argc == 3 ? std::string(argv[2]) : std::string("{}"));
}
