/*
 * Runs the external processes the end-to-end tests need and talks WebDriver to one of them. Child
 * starts a program in its own process group with a merged environment and kills that group when
 * destroyed. Xvfb and SessionBus wait for one ready line from their child's standard output.
 * Session starts WebKitWebDriver on a loopback port, polls its status, opens a session that
 * launches the app, and sends JSON requests through libcurl. The Session destructor sends its
 * DELETE before the driver Child member is destroyed, because members go after the destructor
 * body.
 */
#include "e2e/harness.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmo_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the child's environment as a sorted map: first the current process's variables, then each
// override replacing any variable of the same name. An override with an empty value, such as
// WAYLAND_DISPLAY, is still passed as NAME=.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
             int stdout_fd) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_overrides) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // envp and args point into env_text and argv_copy, so both must outlive the posix_spawnp call.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input always reads /dev/null; standard output goes to stdout_fd when one is given;
  // standard error is silenced unless VELMO_E2E_VERBOSE is set.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : devnull, 1);
  if (!std::getenv("VELMO_E2E_VERBOSE")) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child lead a new group whose id is its pid, so kill(-pid_) in the destructor
  // reaches it and everything it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int err = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(devnull);
  // posix_spawnp returns the error number rather than setting errno, hence strerror(err).
  if (err != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", argv[0], std::strerror(err)));
}

// Sends SIGTERM to the whole group, then SIGKILL if the leader has not exited within 2 s; only the
// leader is reaped.
Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGTERM);
    if (!wait_for(2s)) {
      ::kill(-pid_, SIGKILL);
      wait_for(2s);
    }
  }
}

// Polls waitpid with WNOHANG every 10 ms until the deadline. It returns the exit status, or 128
// plus the signal number when the child was killed, so SIGTERM (15) gives 143; it returns nullopt
// on timeout. Once reaped, the destructor leaves the process alone.
std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

namespace {

// Starts `argv`, which writes one line to its standard output once ready;
// that line.
std::string first_line(std::unique_ptr<Child>& child, const std::vector<std::string>& argv) {
  // The child gets the write end as its stdout. The parent closes its own copy so that read hits
  // end of file if the child exits without a newline; what was read so far is then returned,
  // possibly empty.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  child = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, fds[1]);
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  return line;
}

}  // namespace

Xvfb::Xvfb() {
  // -displayfd picks a free display and writes its number to fd 1 here.
  std::string number =
      first_line(server_, {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  // An empty line means Xvfb closed its output without writing a display number.
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

SessionBus::SessionBus() {
  // --print-address=1 writes the bus address on fd 1, which is the pipe.
  address_ = first_line(daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

// Scans /proc for numeric entries whose exe link equals binary and whose environment holds the
// exact NAME=value entry. A process that vanishes or cannot be read just fails the match, because
// errors land in error codes or a failed stream.
std::vector<pid_t> processes_of(const fs::path& binary, const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(proc.path() / "exe", gone) != binary) continue;
    std::ifstream in(proc.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
      if (variable == entry) {
        out.push_back(std::stoi(name));
        break;
      }
    }
  }
  return out;
}

std::map<std::string, std::string> app_environment(const fs::path& root, const std::string& display) {
  fs::create_directories(root / "home");
  return {
      {"DISPLAY", display},
      {"HOME", (root / "home").string()},
      {"XDG_CONFIG_HOME", (root / "home/.config").string()},
      {"XDG_DATA_HOME", (root / "home/.local/share").string()},
      {"XDG_CACHE_HOME", (root / "home/.cache").string()},
      {"VELMO_CONFIG_DIR", (root / "config").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
      {"WAYLAND_DISPLAY", ""},
  };
}

namespace {

// Binds port 0 on loopback so the kernel picks a free port, reads the port back, and closes the
// socket so WebKitWebDriver can bind it.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

// The libcurl write callback appends size × n bytes and returns that count, which tells curl that
// every byte was accepted.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Returns the body of any completed transfer, whatever its HTTP status. It returns nullopt only
// when curl itself fails, such as on a refused connection or after the 120 s timeout. The JSON
// content type goes with every request, but a body is attached only for POST.
std::optional<std::string> http(const std::string& method, const std::string& url, const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string out;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  CURLcode rc = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) return std::nullopt;
  return out;
}

}  // namespace

Session::Session(const fs::path& binary, std::map<std::string, std::string> env) {
  port_ = free_port();
  driver_ = std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", fmt::format("--port={}", port_)}, env);
  auto until = std::chrono::steady_clock::now() + 20s;
  // Retries every 20 ms until the driver answers, for up to 20 s.
  while (!http("GET", fmt::format("http://127.0.0.1:{}/status", port_), "")) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("WebKitWebDriver did not answer");
    std::this_thread::sleep_for(20ms);
  }
  // The capabilities tell WebKitWebDriver which binary to launch, and that it is to be started
  // with --automation.
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", {"--automation"}}}}}}}}};
  json answer = request("POST", "/session", caps);
  // at throws when the reply has no sessionId, so a failed launch aborts construction.
  session_ = answer.at("sessionId").get<std::string>();
}

Session::~Session() {
  // Skipped when no session was opened; the reply is ignored.
  if (!session_.empty()) http("DELETE", fmt::format("http://127.0.0.1:{}/session/{}", port_, session_), "");
}

json Session::request(const std::string& method, const std::string& path, const json& body) {
  // Once a session exists, paths go under /session/<id>, except /session itself, which opens one.
  std::string url = session_.empty() || path == "/session" ? fmt::format("http://127.0.0.1:{}{}", port_, path)
                                                             : fmt::format("http://127.0.0.1:{}/session/{}{}", port_, session_, path);
  // A null body is sent as {}.
  auto text = http(method, url, body.is_null() ? "{}" : body.dump());
  if (!text) throw std::runtime_error("WebDriver request failed: " + path);
  json answer = json::parse(*text);
  // WebDriver wraps every result in value. An object holding an error key is a failure, and it
  // becomes an exception carrying the error name and message.
  const json& value = answer.at("value");
  if (value.is_object() && value.contains("error"))
    throw std::runtime_error(fmt::format("WebDriver {}: {} {}", path, value["error"].dump(), value.value("message", "")));
  return value;
}

json Session::execute(const std::string& script, const json& args) {
  return request("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

json Session::execute_async(const std::string& script, const json& args) {
  return request("POST", "/execute/async", {{"script", script}, {"args", args}});
}

// Sends one key action sequence in a single POST: Control down, key down, key up, Control up.
void Session::press_with_control(const std::string& key) {
  const std::string control = "\xEE\x80\x89";  // U+E009, WebDriver's Control key
  json keys = {{"type", "key"},
               {"id", "keyboard"},
               {"actions",
                {{{"type", "keyDown"}, {"value", control}},
                 {{"type", "keyDown"}, {"value", key}},
                 {{"type", "keyUp"}, {"value", key}},
                 {{"type", "keyUp"}, {"value", control}}}}};
  request("POST", "/actions", {{"actions", {keys}}});
}

std::string Session::url() { return request("GET", "/url").get<std::string>(); }

std::vector<std::string> Session::window_handles() {
  return request("GET", "/window/handles").get<std::vector<std::string>>();
}

// Decodes standard base64 by hand: each character adds 6 bits, and whenever 8 or more are held,
// the top byte is emitted. Characters outside the alphabet, including = padding, are skipped, and
// leftover bits are dropped; four characters give 24 bits, which is three bytes.
std::string Session::screenshot_png() {
  std::string b64 = request("GET", "/screenshot").get<std::string>();
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : b64) {
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Posts the command and its args as a JSON string to the velmo message handler and waits on the
// returned promise. The resolved value is parsed as JSON text. A rejection becomes an ok false
// reply carrying the rejection's text.
json Session::call(const std::string& command, const json& args) {
  std::string reply = execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.velmo.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))"
      ".then(done, (e) => done(JSON.stringify({ok: false, rejected: String(e)})));",
      json::array({command, args}));
  return json::parse(reply);
}

// Fixed at compile time by the VELMO_BUILD_DIR macro.
fs::path build_dir() { return VELMO_BUILD_DIR; }

}  // namespace velmo_e2e
