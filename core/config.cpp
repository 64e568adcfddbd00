#include "core/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fsio.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::config {
namespace {

// The variable's value; an empty value counts as unset, so an exported-but-empty variable
// never turns into a relative path or a bare root.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::optional<toml::table> parse_text(std::string_view text) {
  auto parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).table();
}

// The file's text; an unreadable file reads as an empty one, which gives the defaults.
std::string text_of(const fs::path& path) { return fsio::read_text(path).value_or(std::string()); }

std::optional<std::string> string_at(const toml::table& t, std::string_view key) {
  if (auto* s = t.get_as<std::string>(key)) return s->get();
  return std::nullopt;
}

// TOML integers are 64-bit; the 32-bit fields keep the low 32 bits.
std::optional<int32_t> low32_at(const toml::table& t, std::string_view key) {
  if (auto* i = t.get_as<int64_t>(key)) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i->get())));
  }
  return std::nullopt;
}

std::string expand_tilde(std::string repo) {
  const char* home = env("HOME");
  if (repo.empty() || repo.front() != '~' || !home) return repo;
  return text::lossy_utf8(home) + repo.substr(1);
}

std::string display(const fs::path& path) { return text::lossy_utf8(path.native()); }

// "{path} does not parse: {parser's message} (line {l}, column {c})".
std::string parse_failure(const fs::path& path, const toml::parse_error& err) {
  return fmt::format("{} does not parse: {} (line {}, column {})", display(path), err.description(),
                     err.source().begin.line, err.source().begin.column);
}

// The settings a parsed file gives.
Config settings_of(const toml::table& t) {
  Config c;
  c.editor = string_at(t, "editor");
  c.terminal = string_at(t, "terminal");
  if (auto repo = string_at(t, "repo")) c.repo = fs::path(expand_tilde(std::move(*repo)));
  if (auto* theme = t.get_as<toml::table>("theme"); theme && !theme->is_inline()) {
    for (auto&& [key, value] : *theme) {
      if (auto* s = value.as_string()) c.theme.emplace(std::string(key.str()), s->get());
    }
  }
  if (auto w = low32_at(t, "grid_width")) c.grid_width = *w;
  if (auto* f = t.get_as<int64_t>("font_size")) {
    c.font_size = static_cast<int32_t>(std::clamp<int64_t>(f->get(), 8, 40));
  }
  if (auto* b = t.get_as<bool>("hardcore")) c.hardcore = b->get();
  if (auto* b = t.get_as<bool>("check_updates")) c.check_updates = b->get();
  return c;
}

// The settings last read from each settings file that parsed, which stay in force while it does
// not. Never destroyed: worker threads may read settings while the process exits.
struct LastRead {
  std::mutex mutex;
  std::map<fs::path, Config> by_path;
};

LastRead& last_read() {
  static auto* kept = new LastRead;
  return *kept;
}

// --- Format-keeping edits -------------------------------------------------------------------

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Byte offset of a parser position (1-based line, 1-based column in code points). The parser
// does not count a leading byte-order mark.
size_t offset_of(std::string_view text, const toml::source_position& pos) {
  size_t at = text.starts_with(kBom) ? kBom.size() : 0;
  for (uint32_t line = 1; line < pos.line && at < text.size(); ++line) {
    size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  for (uint32_t col = 1; col < pos.column && at < text.size(); ++col) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Offsets at which each line starts.
std::vector<size_t> line_starts(std::string_view text) {
  std::vector<size_t> starts{text.starts_with(kBom) ? kBom.size() : 0};
  for (size_t i = starts[0]; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
  }
  return starts;
}

std::string_view line_at(std::string_view text, const std::vector<size_t>& starts, size_t i) {
  size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
  return text.substr(starts[i], end - starts[i]);
}

std::string_view strip_blank(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// True when a line starting at `at` starts at the top level of the document, not inside a
// multi-line string or array: the text before it parses on its own.
bool top_level(std::string_view text, size_t at) {
  return static_cast<bool>(toml::parse(text.substr(0, at)));
}

// Where a new root key goes: after the last line of the root table's own content, i.e. before
// the first table header and the blank and comment lines above it. With nothing but comments
// above the first header, just above the header's own comment lines, so a leading comment
// stays on top. Returns npos when the document has no table header (append at the end).
size_t root_insert_point(std::string_view text) {
  auto starts = line_starts(text);
  auto is = [&](size_t i, bool blank_ok) {
    auto s = strip_blank(line_at(text, starts, i));
    return (s.empty() && blank_ok) || s.starts_with('#');
  };
  size_t header = starts.size();
  for (size_t i = 0; i < starts.size(); ++i) {
    if (strip_blank(line_at(text, starts, i)).starts_with('[') && top_level(text, starts[i])) {
      header = i;
      break;
    }
  }
  if (header == starts.size()) return std::string_view::npos;
  size_t at = header;
  while (at > 0 && is(at - 1, true) && top_level(text, starts[at - 1])) --at;
  if (at == 0) {
    at = header;
    while (at > 0 && is(at - 1, false)) --at;
  }
  return starts[at];
}

// `text` with the root key `repo` set to the TOML value `value`.
Result<std::string> with_repo(const Document& doc, std::string_view value,
                              const fs::path& path) {
  const std::string& text = doc.text;
  if (auto* node = doc.table.get("repo")) {
    if (node->is_table() && !node->as_table()->is_inline()) {
      return fail(Error::other(fmt::format("{} has a [repo] table; remove it first", display(path))));
    }
    size_t b = offset_of(text, node->source().begin);
    size_t e = offset_of(text, node->source().end);
    return text.substr(0, b) + std::string(value) + text.substr(e);
  }
  std::string_view nl = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string line = fmt::format("repo = {}{}", value, nl);
  size_t at = root_insert_point(text);
  if (at != std::string_view::npos) return text.substr(0, at) + line + text.substr(at);
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += nl;
  return out + line;
}

}  // namespace

fs::path config_dir() {
  if (const char* dir = env("VELMO_CONFIG_DIR")) return fs::path(dir);
  if (const char* xdg = env("XDG_CONFIG_HOME")) return fs::path(xdg) / "velmo";
  if (const char* home = env("HOME")) return fs::path(home) / ".config" / "velmo";
  return fs::path(".velmo-config");
}

fs::path config_path() { return config_dir() / "config.toml"; }

fs::path folder_config_path(const fs::path& folder) { return paths::velmo_dir(folder) / "config.toml"; }

Result<Config> Config::load(const fs::path& path) { return read_settings(path).config; }

Config Config::parse(std::string_view text) {
  auto table = parse_text(text);
  return table ? settings_of(*table) : Config{};
}

SettingsRead read_settings(const fs::path& path) {
  SettingsRead read;
  auto parsed = toml::parse(text_of(path));
  LastRead& last = last_read();
  std::lock_guard lock(last.mutex);
  if (!parsed) {
    read.broken = true;
    auto kept = last.by_path.find(path);
    if (kept != last.by_path.end()) read.config = kept->second;
    read.problem = fmt::format("{}. Until it does, Velmo {}.", parse_failure(path, parsed.error()),
                               kept != last.by_path.end() ? "keeps the settings it read before"
                                                          : "uses its default settings");
    return read;
  }
  read.config = settings_of(parsed.table());
  if (auto* f = parsed.table().get_as<int64_t>("font_size"); f && f->get() != read.config.font_size) {
    read.problem = fmt::format("{}, line {}: font_size = {} is {} than {}, so Velmo uses {}.", display(path),
                               f->source().begin.line, f->get(), f->get() > read.config.font_size ? "more" : "less",
                               read.config.font_size, read.config.font_size);
  }
  last.by_path.insert_or_assign(path, read.config);
  return read;
}

Result<State> State::load(const fs::path& path) { return parse(text_of(path)); }

State State::parse(std::string_view text) {
  State s;
  auto table = parse_text(text);
  if (!table) return s;
  const toml::table& t = *table;
  s.last_folder = string_at(t, "last_folder");
  s.last_page = low32_at(t, "last_page").value_or(0);
  if (auto* tabs = t.get_as<toml::array>("tabs")) {
    s.tabs.emplace();
    for (auto&& tab : *tabs) {
      if (auto* name = tab.as_string()) s.tabs->push_back(name->get());
    }
  }
  s.active_tab = low32_at(t, "active_tab").value_or(0);
  s.last_span = string_at(t, "last_span");
  return s;
}

std::string State::to_toml() const {
  std::string out;
  if (last_folder) out += fmt::format("last_folder = {}\n", text::toml_string(*last_folder));
  out += fmt::format("last_page = {}\n", last_page);
  if (tabs) {
    std::vector<std::string> quoted;
    for (const auto& tab : *tabs) quoted.push_back(text::toml_string(tab));
    out += fmt::format("tabs = [{}]\n", fmt::join(quoted, ", "));
  }
  out += fmt::format("active_tab = {}\n", active_tab);
  if (last_span) out += fmt::format("last_span = {}\n", text::toml_string(*last_span));
  return out;
}

Status State::save(const fs::path& path) const {
  if (path.has_parent_path()) {
    if (auto made = fsio::create_dirs(path.parent_path()); !made) return made;
  }
  return fsio::write_file(path, to_toml());
}

Result<Document> editable(const fs::path& path) {
  Document doc;
  auto text = fsio::read_text(path);
  if (!text) {
    if (text.error().is_not_found()) return doc;
    return fail(text.error());
  }
  doc.text = std::move(*text);
  auto parsed = toml::parse(doc.text, std::string_view(path.native()));
  if (!parsed) return fail(Error::other(parse_failure(path, parsed.error())));
  doc.table = std::move(parsed).table();
  return doc;
}

Status set_repo(const fs::path& config_path, const fs::path& repo) {
  auto doc = editable(config_path);
  if (!doc) return fail(doc.error());
  std::string repo_text = text::lossy_utf8(repo.native());
  auto out = with_repo(*doc, text::toml_string(repo_text), config_path);
  if (!out) return fail(out.error());

  // The edit works on raw text, so check it did exactly what was meant before the user's file
  // is replaced: the new text must parse to the old settings with only `repo` changed.
  toml::table expected = doc->table;
  expected.insert_or_assign("repo", repo_text);
  auto reparsed = toml::parse(*out);
  if (!reparsed || reparsed.table() != expected) {
    return fail(Error::other(fmt::format("{} could not be edited safely", display(config_path))));
  }

  if (config_path.has_parent_path()) {
    if (auto made = fsio::create_dirs(config_path.parent_path()); !made) return made;
  }
  return fsio::write_file(config_path, *out);
}

}  // namespace velmo_core::config
