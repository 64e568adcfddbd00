#pragma once
// The self-updater: fetches the release manifest over HTTPS, checks its
// minisign signature against the build's update key, downloads the build it
// names for this machine, checks that signature too, and puts the new
// program in place of the installed one in a single rename. Nothing that
// fails a check is ever written next to the program.
//
// The manifest lives at the build's endpoint, its signature beside it at
// "{endpoint}.minisig". It is JSON:
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...",
//                                   "signature": "<the build's .minisig file>"}}}
// Only minisign's prehashed signatures (BLAKE2b-512, then Ed25519) are taken,
// and their trusted comment must verify as well.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/app.hpp"

namespace velmo_app_lib::updater {

// Where updates come from and how long a transfer may wait.
struct Source {
  std::string endpoint;  // https address of the release manifest
  std::string pubkey;    // Base64 text of a minisign public-key file
  std::string ca_file;   // certificates to trust; empty: the system's store
  long connect_seconds = 15;
  // A transfer that receives nothing for this long is given up.
  long stall_seconds = 30;
};

// The build's source, or nothing when the build carries no endpoint or key.
std::optional<Source> source_of(const context::Context& context);

struct PublicKey {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> key{};
};

// The key of a Base64-encoded minisign public-key file.
velmo_core::Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks `data` against the text of a minisign signature file. The error
// says why it is refused.
velmo_core::Status verify(const PublicKey& key, std::string_view data, std::string_view signature_file);

// "0.10.1" is newer than "0.9.3"; false when either is not a version.
bool newer(std::string_view version, std::string_view than);

// The manifest's key for builds of this machine, "linux-x86_64".
std::string_view platform();

// A release newer than the running one, as its signed manifest describes it.
struct Release {
  std::string version;
  std::string current_version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;
};

// The newer release, or nothing when the running version is the latest.
velmo_core::Result<std::optional<Release>> check(const Source& source, std::string_view current_version);

// The release's program, its signature verified.
velmo_core::Result<std::string> download(const Source& source, const Release& release);

// Replaces `target` with `program`: the bytes go to a temporary file in the
// same directory, are flushed to disk and renamed over `target`, which keeps
// its permissions.
velmo_core::Status install(const std::filesystem::path& target, std::string_view program);

// ---- The page's calls ----

// Checks for a newer release: null, or {rid, version, currentVersion, date,
// body}, `rid` naming it in the calls below.
velmo_core::Result<nlohmann::ordered_json> check_call(App& app);
// Downloads release `rid` and keeps its verified program for `install_call`.
velmo_core::Status download_call(App& app, uint32_t rid);
// Installs the program that `download_call` kept for release `rid`.
velmo_core::Status install_call(uint32_t rid);
// Both at once.
velmo_core::Status download_and_install_call(App& app, uint32_t rid);

}  // namespace velmo_app_lib::updater
