// Starts the scripted TDS test server (tds_server.py) for one test and
// stops it again. Header only, POSIX; no dependency beyond the standard
// library. Usage: see README.md beside this file.
#pragma once

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The spawned server inherits this process's environment, since posix_spawn below is handed
// `environ` unchanged.
extern char** environ;

namespace tds_test {

struct ServerOptions {
  std::string script_json;          // the script itself (written to a temp file)
  std::string tls_cert{};           // optional server certificate (PEM)
  std::string tls_key{};            // its key
  int timeout_s = 30;               // the server exits by itself after this
  std::string python = "/usr/bin/python3";
#ifdef TDS_SERVER_PY
  // Without TDS_SERVER_PY at compile time this stays empty and start() fails with an explanatory
  // error() unless the caller fills it in.
  std::string server_py = TDS_SERVER_PY;
#else
  std::string server_py;
#endif
  // Appended after all generated arguments, so they come last on the server's command line.
  std::vector<std::string> extra_args{};
};

class ServerProcess {
 public:
  // Construction never throws: a failed start leaves started() false and the reason in error().
  explicit ServerProcess(ServerOptions o) : opts_(std::move(o)) { start(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // The temporary folder is removed only after the child is gone; setting TDS_SERVER_KEEP keeps it
  // for inspection, and the error_code form keeps removal failures from throwing in a destructor.
  ~ServerProcess() {
    stop();
    if (!dir_.empty()) {
      std::error_code ec;
      if (std::getenv("TDS_SERVER_KEEP") == nullptr) std::filesystem::remove_all(dir_, ec);
    }
  }

  // port_ becomes positive only once the server has written its port file, so this also means the
  // child was running at that moment.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path log_path() const { return dir_ / "log.json"; }
  // Stays -1 until the child is reaped, and also when it died from a signal or had already been
  // reaped elsewhere.
  int exit_code() const { return exit_code_; }

  // The log as it is now (the server rewrites it after every event).
  std::string read_log() const { return slurp(log_path()); }

  // Waits for the server to end by itself (all scripted connections over),
  // sends SIGTERM after `max`, and returns the final log text.
  std::string finish(std::chrono::milliseconds max = std::chrono::seconds(30)) {
    // Polls every 10 ms; stop() afterwards ends the child by signal if the deadline passed first.
    auto deadline = std::chrono::steady_clock::now() + max;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (reap(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return read_log();
  }

  // SIGTERM, then up to 300 checks 10 ms apart (about 3 s), then SIGKILL with a blocking wait;
  // repeated calls are no-ops once pid_ is reset.
  void stop() {
    if (pid_ <= 0) return;
    if (!reap(false)) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 300 && !reap(false); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
      }
    }
  }

  // stdout and stderr of the server (for failure messages).
  std::string output() const { return slurp(dir_ / "stdout.txt") + slurp(dir_ / "stderr.txt"); }

 private:
  // A file that does not exist yet reads as an empty string.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // True once the child is gone; ECHILD counts as gone so a child reaped elsewhere does not make
  // callers loop until their deadline.
  bool reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      exit_code_ = (r == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return true;
    }
    return false;
  }

  void start() {
    char templ[] = "/tmp/tds_server.XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    // Set before the server_py check so the destructor still removes the folder on that early
    // return.
    dir_ = templ;
    if (opts_.server_py.empty()) {
      error_ = "the path of tds_server.py is not set (define TDS_SERVER_PY or set server_py)";
      return;
    }
    {
      // The temporary stream is flushed and closed at the end of this block, before the server is
      // spawned and reads the script.
      std::ofstream(dir_ / "script.json") << opts_.script_json;
    }
    // "--port 0" lets the server pick a free port and report it through the port file that the
    // loop below polls.
    std::vector<std::string> args = {opts_.python,
                                     opts_.server_py,
                                     "--script",
                                     (dir_ / "script.json").string(),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     (dir_ / "port").string(),
                                     "--log",
                                     log_path().string(),
                                     "--timeout",
                                     std::to_string(opts_.timeout_s)};
    if (!opts_.tls_cert.empty()) {
      // With no separate key, the certificate file is passed as the key too, for a PEM holding
      // both.
      args.insert(args.end(), {"--tls-cert", opts_.tls_cert, "--tls-key",
                               opts_.tls_key.empty() ? opts_.tls_cert : opts_.tls_key});
    }
    args.insert(args.end(), opts_.extra_args.begin(), opts_.extra_args.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, which must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so `python` must be a full path; rc is an error number,
    // not errno.
    int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      error_ = "cannot start " + opts_.python + ": " + std::strerror(rc);
      return;
    }
    pid_ = pid;
    // Generated replies are built before the port file appears: allow time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // A port file read while still being written may parse as nothing; the loop simply tries
      // again.
      std::ifstream pf(dir_ / "port");
      int p = 0;
      if (pf >> p && p > 0) {
        port_ = p;
        return;
      }
      if (reap(false)) {
        error_ = "tds_server exited with code " + std::to_string(exit_code_) + ": " + output();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // port_ is still 0 here, so started() reports false and stop() ends the stuck child.
    error_ = "tds_server did not publish its port: " + output();
    stop();
  }

  ServerOptions opts_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int exit_code_ = -1;
  std::string error_;
};

}  // namespace tds_test
