/*
 * Finds, fetches, checks and installs updates. check downloads a release manifest and its minisign
 * signature over HTTPS, verifies them with the configured public key, and picks this machine's
 * build when its version is newer. download fetches that build and verifies it against the
 * manifest's signature, and install writes it over the running program. The page's calls run in
 * the order check_call, download_call, install_call, linked by a release id. A mutex-guarded map
 * holds the latest check's release and, once downloaded, its program; installing removes the
 * entry.
 */
#include "desktop/updater.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/fsio.hpp"
#include "core/text.hpp"
#include "desktop/platform/plugins.hpp"

namespace velmo_app_lib::updater {

using velmo_core::Error;
using velmo_core::fail;
using velmo_core::Result;
using velmo_core::Status;

namespace {

// No manifest comes near this; a program is a few tens of megabytes.
constexpr curl_off_t kManifestLimit = curl_off_t{1} << 20;
// Both limits are in bytes: 1 MiB for a manifest or signature, 512 MiB for a program.
constexpr curl_off_t kProgramLimit = curl_off_t{512} << 20;

// curl's global setup and libsodium's setup run once, from whichever call comes first; the process
// stops if libsodium cannot start.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (sodium_init() < 0) std::abort();
  });
}

std::optional<std::string> from_base64(std::string_view text) {
  // Every 4 base64 characters give at most 3 bytes, so this size has room for any input; the
  // string is then cut to the decoded length. Invalid base64 gives nothing.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The state of one transfer, shared by take and watch: the body so far, why the transfer stopped,
// and when the last byte came.
struct Transfer {
  std::string body;
  curl_off_t limit = 0;
  bool too_large = false;
  std::chrono::seconds stall_limit{0};
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t take(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  // Returning less than offered makes curl stop with a write error, and too_large lets fetch
  // report the size instead. With a 1 MiB limit, a body of exactly 1 MiB is kept and one byte more
  // is refused.
  if (static_cast<curl_off_t>(t->body.size() + n) > t->limit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Called at least once a second; ends a transfer that has had no byte for
// too long, however fast it was before.
int watch(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return aborts the transfer, and stalled tells fetch that this, not another error,
  // ended it.
  t->stalled = std::chrono::steady_clock::now() - t->last_byte > t->stall_limit;
  return t->stalled ? 1 : 0;
}

// The body at `url`, fetched over HTTPS only (redirects included).
Result<std::string> fetch(const Source& source, const std::string& url, curl_off_t limit) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(Error::other("Couldn't start a download."));
  Transfer transfer;
  transfer.limit = limit;
  transfer.stall_limit = std::chrono::seconds(source.stall_seconds);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // HTTP error statuses count as failed transfers instead of returning the error page as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, source.connect_seconds);
  // The progress callback runs only with progress turned on, and it is what watches for stalls.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Refuses at once a file whose announced size is over the limit; take still guards bodies whose
  // size is not announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, limit);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (!source.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, source.ca_file.c_str());
  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return std::move(transfer.body);
  std::string why;
  // A stall ends the transfer through the callback, so its flag is checked before the code.
  // too_large is checked the same way, because the refusal in take surfaces as a write error.
  if (transfer.stalled || code == CURLE_OPERATION_TIMEDOUT) {
    why = "the server stopped answering";
  } else if (code == CURLE_PARTIAL_FILE) {
    why = "the transfer ended before the whole file arrived";
  } else if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    why = fmt::format("the file is larger than {} bytes", limit);
  } else {
    why = error[0] ? error : curl_easy_strerror(code);
  }
  return fail(Error::other(fmt::format("Couldn't download {}: {}", url, why)));
}

Error refused(std::string_view what, std::string_view why) {
  return Error::invalid(fmt::format("Refused {}: {}.", what, why));
}

// The parts of a version, "0.10.1" → {0, 10, 1}, without trailing zeros;
// nothing when it is not one.
std::optional<std::vector<uint64_t>> parts_of(std::string_view version) {
  std::vector<uint64_t> parts;
  while (true) {
    size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Rejects an empty part ("1..2", or a leading or trailing dot), a part that is not all digits
    // ("1.x", "-1"), and a part too big for 64 bits.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) {
      // "0.3" and "0.3.0" are the same version.
      while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
      return parts;
    }
    version.remove_prefix(dot + 1);
  }
}

std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Source> source_of(const context::Context& context) {
  const auto& updater = context.updater;
  // Only the first endpoint is used, and a key of only whitespace counts as none.
  if (!updater || updater->endpoints.empty() || velmo_core::text::trim(updater->pubkey).empty()) return std::nullopt;
  Source source;
  source.endpoint = updater->endpoints.front();
  source.pubkey = updater->pubkey;
  return source;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  init_once();
  auto invalid = [] { return fail(Error::invalid("The update key is not a minisign public key.")); };
  auto file = from_base64(velmo_core::text::trim(base64_file));
  if (!file) return invalid();
  auto lines = velmo_core::text::lines(*file);
  // The configured key is a whole minisign key file in base64. Its second line, decoded again,
  // must hold 2 bytes of algorithm, an 8-byte key id and a 32-byte Ed25519 key.
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return invalid();
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 32 || raw->substr(0, 2) != "Ed") return invalid();
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Status verify(const PublicKey& key, std::string_view data, std::string_view signature_file) {
  init_once();
  auto malformed = [] { return fail(Error::invalid("it is not a minisign signature")); };
  auto lines = velmo_core::text::lines(signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // A signature file has four lines: the untrusted comment, the signature, the trusted comment,
  // and the global signature over the signature and that comment.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
    return malformed();
  auto signature = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The signature decodes to the algorithm, the key id and a 64-byte signature; the global
  // signature decodes to a signature alone.
  if (!signature || signature->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return malformed();
  // "ED" signs the BLAKE2b-512 hash of the file; the legacy "Ed" form, which
  // signs the whole file, is not taken.
  if (signature->substr(0, 2) != "ED") return fail(Error::invalid("its signature is not of the prehashed kind"));
  if (std::memcmp(key.id.data(), signature->data() + 2, key.id.size()) != 0)
    return fail(Error::invalid("it is signed with another key than this build's update key"));
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  // The largest output size with no key gives the 64-byte hash that these signatures cover.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  if (crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data()) != 0)
    return fail(Error::invalid("its signature does not match its content"));
  // The trusted comment is signed together with the signature.
  std::string signed_comment(signature->substr(10));
  signed_comment += lines[2].substr(trusted_prefix.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail(Error::invalid("its trusted comment does not match its signature"));
  return {};
}

bool newer(std::string_view version, std::string_view than) {
  auto a = parts_of(version);
  auto b = parts_of(than);
  // Parts compare as vectors, left to right: "0.10" is newer than "0.9.5", and "1.0" is not newer
  // than "1". If either side is not a version, the result is false.
  return a && b && *a > *b;
}

std::string_view platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this machine"
#endif
}

Result<std::optional<Release>> check(const Source& source, std::string_view current_version) {
  // The key is parsed first, so a bad key fails without any download.
  auto key = parse_public_key(source.pubkey);
  if (!key) return fail(key.error());
  auto manifest = fetch(source, source.endpoint, kManifestLimit);
  if (!manifest) return fail(manifest.error());
  auto signature = fetch(source, source.endpoint + ".minisig", kManifestLimit);
  if (!signature) return fail(signature.error());
  constexpr std::string_view what = "the release manifest";
  // The signature is checked on the raw bytes before any parsing.
  if (auto ok = verify(*key, *manifest, *signature); !ok) return fail(refused(what, ok.error().text));
  auto json = nlohmann::json::parse(*manifest, nullptr, false);
  if (!json.is_object()) return fail(refused(what, "it is not a JSON object"));
  Release release;
  release.version = text_field(json, "version");
  if (!parts_of(release.version))
    return fail(refused(what, fmt::format("its version \"{}\" is not a version number", release.version)));
  // A version that is not newer means no update. This is checked before the platform entry, so a
  // manifest without this machine's build fails only when its build would be installed.
  if (!newer(release.version, current_version)) return std::optional<Release>();
  release.current_version = current_version;
  release.date = text_field(json, "pub_date");
  release.notes = text_field(json, "notes");
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object() || !platforms->contains(platform()))
    return fail(refused(what, fmt::format("it names no build for {}", platform())));
  // The build's signature is kept as the text of a whole minisign signature file, which download
  // later verifies the program with.
  const auto& build = (*platforms)[std::string(platform())];
  release.url = text_field(build, "url");
  release.signature = text_field(build, "signature");
  if (release.url.empty() || release.signature.empty())
    return fail(refused(what, fmt::format("its build for {} lacks a url or a signature", platform())));
  return std::optional<Release>(std::move(release));
}

Result<std::string> download(const Source& source, const Release& release) {
  auto key = parse_public_key(source.pubkey);
  if (!key) return fail(key.error());
  auto program = fetch(source, release.url, kProgramLimit);
  if (!program) return fail(program.error());
  if (auto ok = verify(*key, *program, release.signature); !ok)
    return fail(refused(fmt::format("the update to {}", release.version), ok.error().text));
  // The program is returned only after its signature matches.
  return program;
}

// Writes the whole program over target, keeping the reason write_file gives in the error.
Status install(const std::filesystem::path& target, std::string_view program) {
  if (auto written = velmo_core::fsio::write_file(target, program); !written)
    return fail(Error::other(fmt::format("Couldn't replace {}: {}", target.string(), written.error().text)));
  return {};
}

// ---- The page's calls ----

namespace {

struct Pending {
  Release release;
  std::optional<std::string> program;
};

// Guards both pending and next_rid, which the calls below share.
std::mutex pending_lock;
std::map<uint32_t, Pending> pending;
// Ids start at 1 and grow by one with each check that finds a release.
uint32_t next_rid = 1;

Result<Source> source_or_fail(App& app) {
  auto source = source_of(app.context());
  if (!source) return fail(Error::other("Updates are not set up in this build."));
  return *source;
}

Result<Release> release_of(uint32_t rid) {
  std::lock_guard lock(pending_lock);
  auto it = pending.find(rid);
  if (it == pending.end()) return fail(Error::not_found(fmt::format("No update {} was found by a check.", rid)));
  // Returns a copy of the release, so the download runs without holding the lock.
  return it->second.release;
}

}  // namespace

Result<nlohmann::ordered_json> check_call(App& app) {
  auto source = source_or_fail(app);
  if (!source) return fail(source.error());
  auto found = check(*source, app.context().version);
  if (!found) return fail(found.error());
  // A JSON null tells the page that there is no newer version.
  if (!*found) return nlohmann::ordered_json(nullptr);
  const Release& release = **found;
  // The lock is taken only after the network work, so a slow check does not block the other calls.
  std::lock_guard lock(pending_lock);
  // Only the latest check's release can be installed; older ones are dropped
  // with any program they kept.
  pending.clear();
  uint32_t rid = next_rid++;
  pending[rid] = Pending{release, std::nullopt};
  return nlohmann::ordered_json{{"rid", rid},
                                {"version", release.version},
                                {"currentVersion", release.current_version},
                                {"date", release.date},
                                {"body", release.notes}};
}

Status download_call(App& app, uint32_t rid) {
  auto source = source_or_fail(app);
  if (!source) return fail(source.error());
  auto release = release_of(rid);
  if (!release) return fail(release.error());
  auto program = download(*source, *release);
  if (!program) return fail(program.error());
  std::lock_guard lock(pending_lock);
  auto it = pending.find(rid);
  // The lock was released during the download, so a newer check may have dropped this id
  // meanwhile; in that case the downloaded program is discarded.
  if (it == pending.end()) return fail(Error::not_found(fmt::format("Update {} was replaced by a newer check.", rid)));
  it->second.program = std::move(*program);
  return {};
}

Status install_call(uint32_t rid) {
  std::string program;
  {
    std::lock_guard lock(pending_lock);
    auto it = pending.find(rid);
    if (it == pending.end() || !it->second.program)
      return fail(Error::not_found(fmt::format("Update {} has not been downloaded.", rid)));
    // The program is moved out and the entry erased under the lock, so a second install of this id
    // finds nothing.
    program = std::move(*it->second.program);
    pending.erase(it);
  }
  auto command = plugins::own_command();
  if (!command) return fail(command.error());
  // The target is the program path that own_command reports.
  return install(command->exe, program);
}

Status download_and_install_call(App& app, uint32_t rid) {
  // A failed download stops here and returns its error.
  if (auto downloaded = download_call(app, rid); !downloaded) return downloaded;
  return install_call(rid);
}

}  // namespace velmo_app_lib::updater
