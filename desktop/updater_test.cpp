/*
 * Exercises the self-updater end to end against a local HTTPS server. A Signer makes minisign key
 * pairs and prehashed signature files. HttpsServer serves a manifest, its .minisig and a program
 * from a path table, whole, cut short or stalled. UpdaterTest makes a temp directory holding an
 * installed program with mode 0755, points a Source at the server with its own certificate as the
 * CA file, and publishes signed releases. Tests run check, download and install in turn, then
 * assert either the replaced program or the untouched one, alone in its directory. Free tests
 * cover key parsing, version comparison and the page calls.
 */
#include "desktop/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::updater {
namespace {

namespace fs = std::filesystem;

// Standard Base64 with padding, as minisign files use; sodium_base64_ENCODED_LEN counts a
// terminating NUL, so 3 input bytes get a 5-byte buffer and end as 4 characters.
std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair, signing as `minisign -S` does (prehashed).
class Signer {
 public:
  Signer() {
    // sodium_init must succeed before any other libsodium call; each Signer then gets its own
    // Ed25519 pair and a random 8-byte key id.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The Base64 text of the public-key file.
  std::string public_key() const {
    // The key line holds the tag "Ed", the 8-byte id and the 32-byte key, 42 bytes. The whole file
    // text is Base64-encoded once more, because Source::pubkey holds the Base64 of the file, not
    // the file.
    std::string raw = "Ed" + bytes(id_) + bytes(public_);
    char id[17];
    // Sixteen upper-case hex digits of the id read as a little-endian number, as minisign prints
    // it in the comment.
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(id_number()));
    return to_base64("untrusted comment: minisign public key " + std::string(id) + "\n" + to_base64(raw) + "\n");
  }

  // The signature file of `data`, with `trusted` as its trusted comment.
  std::string sign(std::string_view data, std::string_view trusted = "timestamp:1765843200\tfile:velmo") const {
    // Prehashed mode: what gets signed is the 64-byte BLAKE2b hash of the data, not the data
    // itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), secret_.data());
    // The global signature covers the file signature followed by the trusted comment, so altering
    // the comment breaks it even when the file signature still matches.
    std::string signed_comment = bytes(sig) + std::string(trusted);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_.data());
    // "ED" in upper case marks a prehashed signature, unlike the public key's "Ed"; it is followed
    // by the key id and the 64-byte signature.
    return "untrusted comment: signature from minisign secret key\n" + to_base64("ED" + bytes(id_) + bytes(sig)) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + to_base64(bytes(global)) + "\n";
  }

 private:
  // The key id as minisign prints it: the little-endian number.
  uint64_t id_number() const {
    uint64_t n = 0;
    // Walks from the last byte down, so id_[0] ends as the lowest byte: bytes 01 02 … 08 give
    // 0x0807060504030201.
    for (size_t i = id_.size(); i-- > 0;) n = n << 8 | id_[i];
    return n;
  }

  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    // Copies exactly N bytes, so zero bytes inside keys and signatures are kept when concatenated.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> id_{};
};

// An HTTPS server on 127.0.0.1 with a certificate of its own, answering one
// connection at a time from a table of paths. A path can be served whole, cut
// short (the full length announced, half of it sent), or not at all while the
// server holds the connection open (before the answer or half way through it).
class HttpsServer {
 public:
  enum class Mode { whole, cut_short, stall_before, stall_midway };

  explicit HttpsServer(const fs::path& dir) : ca_file(dir / "server.pem") {
    // A peer that gave up must not end the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    // A throwaway self-signed P-256 certificate, valid from a minute ago for an hour. It also
    // serves as the client's CA file, so the client trusts this server and no other.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    // Written before any Source is built, since Source::ca_file names this file.
    FILE* pem = std::fopen(ca_file.c_str(), "w");
    PEM_write_X509(pem, cert);
    std::fclose(pem);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left zero, so bind takes a free port chosen by the kernel; getsockname then
    // reads it back for url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    // Started last, once ctx_, listener_ and port_ are set, since run() reads them from the new
    // thread.
    thread_ = std::thread([this] { run(); });
  }

  // stopping_ is set under the lock; run() and hold() look at it every 50 ms, so join waits at
  // most for their next poll.
  ~HttpsServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }

  // Routes can change while the server runs; a connection copies its route under the lock, so a
  // change affects only later requests.
  void serve(const std::string& path, std::string body, Mode mode = Mode::whole) {
    std::lock_guard lock(mutex_);
    routes_[path] = {std::move(body), mode};
  }

  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  const fs::path ca_file;

 private:
  void run() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout keeps the loop checking stopping_ instead of blocking in accept.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake, as when the client refuses the certificate, skips the answer but still
      // frees the connection.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(fd);
    }
  }

  // Sends nothing more until the client hangs up or the server stops.
  void hold(SSL* ssl) {
    pollfd p{SSL_get_fd(ssl), POLLIN, 0};
    // A zero return means 50 ms passed with nothing from the client; any other return, a hangup or
    // error included, ends the hold.
    while (poll(&p, 1, 50) == 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
  }

  void answer(SSL* ssl) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line ending the headers; any request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    // The request target lies between the first two spaces: "GET /updates/latest.json HTTP/1.1"
    // gives "/updates/latest.json".
    size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    std::pair<std::string, Mode> route;
    {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(path);
      if (it == routes_.end()) {
        write(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      // Copied so the body is written outside the lock, leaving serve() and forget() free
      // meanwhile.
      route = it->second;
    }
    auto& [body, mode] = route;
    // No status line is sent, so the client receives no bytes and only its stall limit ends the
    // transfer.
    if (mode == Mode::stall_before) return hold(ssl);
    // Content-Length always announces the full body; with cut_short, 50,000 of 100,000 announced
    // bytes arrive before the connection closes.
    write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    if (mode == Mode::whole) return write(ssl, body);
    write(ssl, body.substr(0, body.size() / 2));
    if (mode == Mode::stall_midway) hold(ssl);
  }

  static void write(SSL* ssl, std::string_view data) {
    if (!data.empty()) SSL_write(ssl, data.data(), static_cast<int>(data.size()));
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::map<std::string, std::pair<std::string, Mode>> routes_;
};

// The version the tests run as; published releases are 0.3.0, which is newer.
constexpr std::string_view kRunning = "0.2.6";
constexpr std::string_view kManifestPath = "/updates/latest.json";
constexpr std::string_view kProgramPath = "/updates/velmo-0.3.0";

std::string manifest_text(std::string_view version, const std::string& url, const std::string& signature) {
  nlohmann::json build{{"url", url}, {"signature", signature}};
  // The build is filed under this machine's own platform key, so check() finds it on whatever
  // platform the test runs.
  return nlohmann::json{{"version", version},
                        {"notes", "Faster boards."},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{std::string(platform()), build}}}}
      .dump(2);
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    fs::create_directories(bin);
    velmo_testing::write(installed, kOld);
    fs::permissions(installed, fs::perms(0755));
    // A 100,000-byte program whose bytes vary, so any half of it differs from the whole.
    for (int i = 0; i < 100000; ++i) program += static_cast<char>(i * 7919 % 251);
  }

  Source source() const {
    Source s;
    s.endpoint = server.url(kManifestPath);
    s.pubkey = key.public_key();
    s.ca_file = server.ca_file.string();
    s.connect_seconds = 5;
    // One second, so the stalled cases fail quickly; five seconds for connecting to the local
    // server.
    s.stall_seconds = 1;
    return s;
  }

  // Publishes `served` as release 0.3.0, whose manifest and program are
  // signed by `manifest_key` and `program_key`.
  void publish(std::string served, const Signer& manifest_key, const Signer& program_key,
               HttpsServer::Mode mode = HttpsServer::Mode::whole) {
    // The program's signature is embedded in the manifest, which is signed in turn; it is always
    // the signature of `program`, so serving other bytes, as the tampered case does, makes the two
    // disagree.
    std::string manifest = manifest_text("0.3.0", server.url(kProgramPath), program_key.sign(program));
    server.serve(std::string(kManifestPath), manifest);
    server.serve(std::string(kManifestPath) + ".minisig", manifest_key.sign(manifest));
    server.serve(std::string(kProgramPath), std::move(served), mode);
  }

  // What the page does: check, download, install.
  velmo_core::Status update() const {
    // Treats finding nothing as a failure, so every refusal case can assert one failing Status.
    auto found = check(source(), kRunning);
    if (!found) return velmo_core::fail(found.error());
    if (!*found) return velmo_core::fail(velmo_core::Error::other("no update"));
    auto downloaded = download(source(), **found);
    if (!downloaded) return velmo_core::fail(downloaded.error());
    return install(installed, *downloaded);
  }

  // The names in the program's directory.
  std::vector<std::string> names_in_bin() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin)) names.push_back(entry.path().filename().string());
    return names;
  }

  static constexpr std::string_view kOld = "the installed program";
  // Members are built in declaration order, so dir exists before server, bin and installed use it;
  // the server is destroyed before dir.
  velmo_testing::TempDir dir;
  HttpsServer server{dir.path()};
  Signer key;
  std::string program;
  fs::path bin = dir / "bin";
  fs::path installed = bin / "velmo";
};

TEST_F(UpdaterTest, ASignedUpdateReplacesTheProgramAndKeepsItRunnable) {
  publish(program, key, key);
  auto found = check(source(), kRunning);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->current_version, kRunning);
  EXPECT_EQ((*found)->date, "2026-12-01T00:00:00Z");
  EXPECT_EQ((*found)->notes, "Faster boards.");
  auto done = update();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(velmo_testing::read(installed), program);
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
  // Only "velmo" is left, so the temporary file was renamed into place and nothing else remains.
  EXPECT_EQ(names_in_bin(), std::vector<std::string>{"velmo"});
}

TEST_F(UpdaterTest, NoNewerReleaseIsNoUpdate) {
  // Equal and older versions, one with a two-digit part among them, give an empty optional rather
  // than an error.
  for (const char* version : {"0.2.6", "0.2.5", "0.1.99"}) {
    std::string manifest = manifest_text(version, server.url(kProgramPath), key.sign(program));
    server.serve(std::string(kManifestPath), manifest);
    server.serve(std::string(kManifestPath) + ".minisig", key.sign(manifest));
    auto found = check(source(), kRunning);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_FALSE(*found) << version;
  }
}

TEST_F(UpdaterTest, RefusesWhatDoesNotVerifyOrDoesNotArriveAndLeavesTheProgramAlone) {
  using Mode = HttpsServer::Mode;
  Signer other;
  std::string tampered = program;
  // Flips one bit in the middle: the length stays the same and only the signature can tell.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"tampered manifest",
       [&] {
         publish(program, key, key);
         std::string manifest = manifest_text("0.3.0", server.url(kProgramPath), key.sign(program));
         server.serve(std::string(kManifestPath) + ".minisig", key.sign(manifest));
         // The signature fits the first manifest, but the served one names another URL, so content
         // and signature disagree.
         std::string changed = manifest_text("0.3.0", "https://elsewhere.example/velmo", key.sign(program));
         server.serve(std::string(kManifestPath), changed);
       },
       "Refused the release manifest: its signature does not match its content."},
      {"manifest signed by another key", [&] { publish(program, other, key); },
       "Refused the release manifest: it is signed with another key than this build's update key."},
      {"forged trusted comment",
       [&] {
         publish(program, key, key);
         std::string manifest = manifest_text("0.3.0", server.url(kProgramPath), key.sign(program));
         std::string signature = key.sign(manifest);
         // Alters the trusted comment's text only: the file signature still matches the manifest,
         // but the global signature no longer does.
         signature.replace(signature.find("1765843200"), 10, "1765843299");
         server.serve(std::string(kManifestPath) + ".minisig", signature);
       },
       "Refused the release manifest: its trusted comment does not match its signature."},
      {"unsigned manifest",
       [&] {
         publish(program, key, key);
         // With the .minisig gone, the server answers 404, and check must fail rather than take an
         // unsigned manifest.
         server.forget(std::string(kManifestPath) + ".minisig");
       },
       "/updates/latest.json.minisig: The requested URL returned error: 404"},
      {"tampered program", [&] { publish(tampered, key, key); },
       "Refused the update to 0.3.0: its signature does not match its content."},
      {"program signed by another key", [&] { publish(program, key, other); },
       "Refused the update to 0.3.0: it is signed with another key than this build's update key."},
      {"download cut short", [&] { publish(program, key, key, Mode::cut_short); },
       "/updates/velmo-0.3.0: the transfer ended before the whole file arrived"},
      {"server stalls half way", [&] { publish(program, key, key, Mode::stall_midway); },
       "/updates/velmo-0.3.0: the server stopped answering"},
      {"server stalls before answering",
       [&] {
         publish(program, key, key);
         // The manifest path now sends nothing at all, so the stall limit must end the check.
         server.serve(std::string(kManifestPath), "", Mode::stall_before);
       },
       "/updates/latest.json: the server stopped answering"},
  };
  // Cases share one server and one installed file, each setup replacing the routes it needs. After
  // every refusal the program must still hold kOld, with no temporary file beside it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto done = update();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().text.find(c.error), std::string::npos) << done.error().text;
    EXPECT_EQ(velmo_testing::read(installed), kOld);
    EXPECT_EQ(names_in_bin(), std::vector<std::string>{"velmo"});
  }
}

TEST_F(UpdaterTest, FetchesOnlyOverHttps) {
  publish(program, key, key);
  Source plain = source();
  // Replaces "https" with "http"; the fetch must be refused before any download.
  plain.endpoint.replace(0, 5, "http");
  auto found = check(plain, kRunning);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text.starts_with("Couldn't download http://127.0.0.1:")) << found.error().text;
}

TEST_F(UpdaterTest, AServerWithoutATrustedCertificateIsRefused) {
  publish(program, key, key);
  Source untrusted = source();
  // An empty ca_file means the system store, which lacks this self-signed certificate, so the TLS
  // handshake must fail.
  untrusted.ca_file.clear();
  auto found = check(untrusted, kRunning);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text.starts_with("Couldn't download " + server.url(kManifestPath))) << found.error().text;
}

TEST(UpdateKey, TakesOnlyAMinisignPublicKeyFile) {
  Signer signer;
  EXPECT_TRUE(parse_public_key(signer.public_key()));
  // Comment line of 56 characters (39 of text, 16 hex digits, newline) plus 57 for the key line
  // and newline makes 113 bytes, which Base64 turns into 152.
  EXPECT_EQ(signer.public_key().size(), 152u);
  std::string raw_line = to_base64("Ed" + std::string(40, 'x'));
  // An empty string, text that is not Base64, a bare key line without the file around it, and a
  // file whose key line holds only five bytes are all refused.
  for (std::string bad : {std::string(""), std::string("not base64!"), raw_line,
                          to_base64("untrusted comment: minisign public key\n" + to_base64("Ed123") + "\n")})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

// Parts compare as numbers, and a missing part counts as zero, so "0.3.0" equals "0.3". A "v"
// prefix, an "-rc1" suffix, an empty string or an empty part makes the version not newer.
TEST(Versions, CompareByNumberedParts) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"0.3.0", "0.2.6", true},  {"0.10.0", "0.9.9", true}, {"1.0", "0.99.99", true},
      {"0.2.6", "0.2.6", false}, {"0.2.5", "0.2.6", false}, {"0.2.6.1", "0.2.6", true},
      {"0.3.0", "0.3", false},   {"0.3.0.1", "0.3", true},  {"v0.3.0", "0.2.6", false},
      {"0.3.0-rc1", "0.2.6", false}, {"", "0.2.6", false},  {"0..3", "0.2.6", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdaterCalls, ABuildWithoutEndpointAndKeyIsNotSetUp) {
  velmo_testing::FakeApp app;
  // An empty Updater config carries no endpoint or key, so check_call and
  // download_and_install_call fail; install_call fails for an id never downloaded.
  app.config.updater = context::Updater{};
  auto found = check_call(app);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "Updates are not set up in this build.");
  EXPECT_FALSE(download_and_install_call(app, 1));
  auto installed = install_call(12345);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "Update 12345 has not been downloaded.");
}

}  // namespace
}  // namespace velmo_app_lib::updater
