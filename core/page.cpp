#include "core/page.hpp"

#include <cassert>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/issue.hpp"
#include "core/text.hpp"

namespace velmo_core::page {
namespace {

std::unexpected<PageError> toml_error(std::string text) {
  return std::unexpected(PageError{PageError::Kind::Toml, std::move(text)});
}

bool is_cell_address(std::string_view key) {
  return key.size() == 2 && key[0] >= 'A' && key[0] <= 'D' && key[1] >= '1' && key[1] <= '8';
}

void append_id(std::string& out, const std::string& id) {
  // Real ids are digits and capitals; only a hand-edited file can hold one needing escapes.
  if (issue::is_issue_id(id)) {
    out += '"';
    out += id;
    out += '"';
  } else {
    out += text::toml_basic_string(id);
  }
}

// Reads a file in the exact layout `to_toml` writes, without a TOML parser: nearly every page
// file is one we wrote, and a folder load parses every page on every operation. The reading
// is loose; it is trusted only when writing the result gives back the very same text, since
// then a TOML reader would find the same page. Anything else goes to the full reader, which
// also refuses what is not UTF-8.
std::optional<Page> parse_own_layout(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  Page page;
  std::string_view rest = text;
  auto take_line = [&]() -> std::optional<std::string_view> {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return line;
  };
  if (rest.starts_with("name = ")) {
    auto line = take_line();
    if (!line || line->size() < 9) return std::nullopt;
    page.name = std::string(line->substr(8, line->size() - 9));
    if (!take_line()) return std::nullopt;
  }
  if (take_line() != "[cells]") return std::nullopt;
  for (size_t col = 0; col < 4; ++col) {
    for (size_t row = 0; row < 8; ++row) {
      auto line = take_line();
      if (!line) return std::nullopt;
      Slot& slot = row < 4 ? page.cells[col * 4 + row] : page.below[col * 4 + row - 4];
      constexpr std::string_view kId = "= { id = \"";
      if (size_t at = line->find(kId); at != std::string_view::npos) {
        std::string_view id = line->substr(at + kId.size());
        id = id.substr(0, id.find('"'));
        slot.id = std::string(id);
      }
      slot.star = line->ends_with("star = true }");
    }
  }
  if (!rest.empty() || page.to_toml() != text) return std::nullopt;
  return page;
}

}  // namespace

std::expected<Page, PageError> Page::parse(std::string_view text) {
  if (auto own = parse_own_layout(text)) return std::move(*own);
  // Before TOML, so a file with markers is never reported as malformed.
  if (text::has_conflict_markers(text)) return std::unexpected(PageError{PageError::Kind::Conflict, {}});

  toml::parse_result doc = toml::parse(text);
  if (!doc) {
    const toml::parse_error& err = doc.error();
    return toml_error(fmt::format("{} at line {}, column {}", err.description(), err.source().begin.line,
                                  err.source().begin.column));
  }
  toml::table& root = doc.table();

  Page page;
  // The parsed document is ours to consume: move its strings instead of copying them.
  if (auto* name = root.get_as<std::string>("name")) page.name = std::move(name->get());

  toml::table* cells = root.get_as<toml::table>("cells");
  if (cells == nullptr || cells->is_inline()) return page;

  // The table is sorted by key; a refusal names the first bad entry in file order.
  const toml::key* bad = nullptr;
  bool bad_address = false;
  for (auto&& [key, node] : *cells) {
    bool address = is_cell_address(key.str());
    toml::table* slot_table = node.as_table();
    if (!address || slot_table == nullptr || !slot_table->is_inline()) {
      if (bad == nullptr || key.source().begin < bad->source().begin) {
        bad = &key;
        bad_address = !address;
      }
      continue;
    }
    if (bad != nullptr) continue;

    std::size_t col = static_cast<std::size_t>(key.str()[0] - 'A');
    std::size_t row = static_cast<std::size_t>(key.str()[1] - '1');
    Slot& slot = row < 4 ? page.cells[col * 4 + row] : page.below[col * 4 + row - 4];
    if (auto* id = slot_table->get_as<std::string>("id")) slot.id = std::move(id->get());
    if (auto* star = slot_table->get_as<bool>("star")) slot.star = star->get();
  }
  if (bad != nullptr) {
    return toml_error(bad_address ? fmt::format("bad cell address: {}", bad->str())
                                  : fmt::format("cell {} is not a table", bad->str()));
  }
  return page;
}

std::string Page::to_toml() const {
  std::string out;
  // One allocation for a full page of starred tasks.
  out.reserve(2048 + (name ? name->size() + 16 : 0));
  if (name) {
    out += "name = ";
    out += text::toml_string(*name);
    out += "\n\n";
  }
  out += "[cells]\n";
  for (std::size_t col = 0; col < 4; ++col) {
    for (std::size_t row = 0; row < 8; ++row) {
      const Slot& slot = row < 4 ? cells[col * 4 + row] : below[col * 4 + row - 4];
      out += static_cast<char>('A' + col);
      out += static_cast<char>('1' + row);
      if (!slot.id && !slot.star) {
        out += " = { }\n";
        continue;
      }
      out += " = { ";
      if (slot.id) {
        out += "id = ";
        append_id(out, *slot.id);
        if (slot.star) out += ", ";
      }
      if (slot.star) out += "star = true";
      out += " }\n";
    }
  }
  return out;
}

void Page::set(cell::Cell cell, Slot slot) {
  assert(cell.col < 4 && cell.row < 4);
  cells[cell.index()] = std::move(slot);
}

std::optional<cell::Cell> Page::first_free() const {
  for (cell::Cell c : cell::kScanOrder) {
    if (cells[c.index()].is_free()) return c;
  }
  return std::nullopt;
}

std::vector<CellSlot> Page::occupied() const {
  std::vector<CellSlot> out;
  out.reserve(cells.size());
  for (cell::Cell c : cell::kScanOrder) {
    const Slot& slot = cells[c.index()];
    if (!slot.is_free()) out.push_back(CellSlot{c, slot});
  }
  return out;
}

std::vector<std::string_view> Page::below_the_fold() const {
  std::vector<std::string_view> out;
  for (const Slot& slot : below) {
    if (slot.id) out.push_back(*slot.id);
  }
  return out;
}

}  // namespace velmo_core::page
