/*
 * Turns a page's call into typed command arguments and turns answers back into JSON text.
 * parse_message builds the call's tree, gathering `args.bytes` into a binary value; member finds
 * one argument, and each read overload converts it through the small converters here, wrapping a
 * converter's bare reason with refuse so the text names the key and command. to_text writes
 * replies with its own escaper, reserved ahead by size_hint, and unless_known wraps a responder so
 * that an unchanged answer goes only as its digest.
 */
#include "desktop/bridge.hpp"

#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "core/text.hpp"

namespace velmo_app_lib::bridge {

namespace {

// For a value of the wrong JSON kind, e.g. a string "a" where u8 is expected gives `invalid type:
// string "a", expected u8`.
std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// For the right kind out of range, e.g. `invalid value: integer `300`, expected u8`.
std::string invalid_value(const json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

// A whole number within [0, max], or the reader's reason.
template <class T>
std::expected<T, std::string> whole(const json& v, std::string_view expected) {
  constexpr auto max = std::numeric_limits<T>::max();
  // Unsigned values are compared with max directly; floats such as 1.0 are not integers here and
  // fall through to invalid type.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return std::unexpected(invalid_value(v, expected));
    return static_cast<T>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) {
    // The sign is checked before the cast, so -1 refuses as invalid value instead of wrapping to a
    // huge unsigned number.
    if (v.get<int64_t>() < 0 || static_cast<uint64_t>(v.get<int64_t>()) > max)
      return std::unexpected(invalid_value(v, expected));
    return static_cast<T>(v.get<int64_t>());
  }
  return std::unexpected(invalid_type(v, expected));
}

std::expected<std::string, std::string> text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<double, std::string> real(const json& v) {
  // Any number kind is accepted, so an integer 3 reads as 3.0.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

// Reads a required member with `convert`, refusing in the common wording.
template <class Convert>
auto required(const Call& call, std::string_view key, Convert convert)
    -> Read<typename std::invoke_result_t<Convert, const json&>::value_type> {
  auto m = member(call, key);
  // A refusal from member (a byte payload) already has the full wording and passes through
  // unchanged.
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::unexpected(refuse(call.name, key, fmt::format("command {} missing required key {}", call.name, key)));
  // A present null reaches the converter and refuses as invalid type, unlike the optional readers,
  // which take null as absent.
  auto value = convert(**m);
  if (!value) return std::unexpected(refuse(call.name, key, value.error()));
  return std::move(*value);
}

template <class Convert>
auto list_of(const json& v, Convert convert)
    -> std::expected<std::vector<typename std::invoke_result_t<Convert, const json&>::value_type>, std::string> {
  std::vector<typename std::invoke_result_t<Convert, const json&>::value_type> out;
  // Stops at the first bad element and returns its reason alone, without its index.
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = convert(e);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

std::expected<startup::WebMark, std::string> web_mark(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct WebMark"));
  startup::WebMark m;
  auto name = v.find("name");
  // `name` and `at` are required; `end` may be absent or null, which leaves `m.end` at its
  // default.
  if (name == v.end()) return std::unexpected(std::string("missing field `name`"));
  auto n = text(*name);
  if (!n) return std::unexpected(n.error());
  m.name = std::move(*n);
  auto at = v.find("at");
  if (at == v.end()) return std::unexpected(std::string("missing field `at`"));
  auto a = real(*at);
  if (!a) return std::unexpected(a.error());
  m.at = *a;
  if (auto end = v.find("end"); end != v.end() && !end->is_null()) {
    auto e = real(*end);
    if (!e) return std::unexpected(e.error());
    m.end = *e;
  }
  return m;
}

// A field of a record: nothing when absent or null, else `convert`'s value.
template <class T, class Convert>
std::expected<std::optional<T>, std::string> field(const json& record, std::string_view key, Convert convert) {
  auto it = record.find(key);
  // Absent and null both give an empty optional; the caller decides whether that is an error.
  if (it == record.end() || it->is_null()) return std::optional<T>();
  auto value = convert(*it);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

std::expected<bool, std::string> boolean(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<plugins::NotifyOptions, std::string> notify_options(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Notification"));
  plugins::NotifyOptions o;
  auto title = field<std::string>(v, "title", text);
  if (!title) return std::unexpected(title.error());
  // Because field maps null to empty, a null title refuses as missing rather than as invalid type.
  if (!*title) return std::unexpected(std::string("missing field `title`"));
  o.title = std::move(**title);
  auto body = field<std::string>(v, "body", text);
  if (!body) return std::unexpected(body.error());
  o.body = std::move(*body);
  auto id = field<int32_t>(v, "id", [](const json& n) -> std::expected<int32_t, std::string> {
    constexpr int64_t min = std::numeric_limits<int32_t>::min(), max = std::numeric_limits<int32_t>::max();
    if (!n.is_number_integer()) return std::unexpected(invalid_type(n, "i32"));
    // Unsigned values are compared as uint64_t so 3000000000 cannot wrap into range; e.g.
    // 2147483648 arrives unsigned and fails, while -2147483648 fits the signed test.
    bool fits = n.is_number_unsigned() ? n.get<uint64_t>() <= static_cast<uint64_t>(max)
                                       : n.get<int64_t>() >= min && n.get<int64_t>() <= max;
    if (!fits) return std::unexpected(invalid_value(n, "i32"));
    return static_cast<int32_t>(n.get<int64_t>());
  });
  if (!id) return std::unexpected(id.error());
  if (*id) o.id = **id;
  if (auto extra = v.find("extra"); extra != v.end() && !extra->is_null()) {
    // Any object is kept whole without looking inside; absent or null leaves `extra` at its
    // default.
    if (!extra->is_object()) return std::unexpected(invalid_type(*extra, "a map"));
    o.extra = *extra;
  }
  return o;
}

std::expected<plugins::DialogFilter, std::string> dialog_filter(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct DialogFilter"));
  plugins::DialogFilter f;
  auto name = v.find("name");
  if (name == v.end()) return std::unexpected(std::string("missing field `name`"));
  auto n = text(*name);
  if (!n) return std::unexpected(n.error());
  f.name = std::move(*n);
  auto extensions = v.find("extensions");
  if (extensions == v.end()) return std::unexpected(std::string("missing field `extensions`"));
  // `extensions` must be an array in which every element is a string.
  auto e = list_of(*extensions, text);
  if (!e) return std::unexpected(e.error());
  f.extensions = std::move(*e);
  return f;
}

// The dialog's options; a save dialog has no `directory` or `multiple`.
std::expected<plugins::DialogOptions, std::string> dialog_options(const json& v, std::string_view name, bool open) {
  // `name` is the expected struct name, so a type error names the open or the save options.
  if (!v.is_object()) return std::unexpected(invalid_type(v, name));
  plugins::DialogOptions o;
  // `title` and `defaultPath` are optional strings; absent or null leaves the optional empty.
  for (auto [key, into] : {std::pair{"title", &o.title}, std::pair{"defaultPath", &o.default_path}}) {
    auto value = field<std::string>(v, key, text);
    if (!value) return std::unexpected(value.error());
    *into = std::move(*value);
  }
  auto filters = field<std::vector<plugins::DialogFilter>>(v, "filters", [](const json& list) {
    return list_of(list, dialog_filter);
  });
  if (!filters) return std::unexpected(filters.error());
  if (*filters) o.filters = std::move(**filters);
  // A save dialog stops here, so `directory` or `multiple` in its JSON are ignored, not refused.
  if (!open) return o;
  for (auto [key, into] : {std::pair{"directory", &o.directory}, std::pair{"multiple", &o.multiple}}) {
    auto value = field<bool>(v, key, boolean);
    if (!value) return std::unexpected(value.error());
    *into = value->value_or(false);
  }
  return o;
}

template <class State>
Read<std::reference_wrapper<State>> state(const Call& call, std::string_view key, State bridge::States::*field) {
  // Fails when the call carries no States; otherwise it returns a reference into `call.states`,
  // valid while that object lives, and `key` only names the field in the message.
  if (!call.states)
    return std::unexpected(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
        call.name));
  return std::ref(call.states->*field);
}

void write_string(std::string_view s, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  // Eight bytes at a time past plain ASCII that needs no escape: no control
  // character, quote, backslash or byte of a multi-byte character in the word
  // (a borrow may flag a clean word, which is then only read byte by byte).
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  // Sets the high bit of each byte that is zero, but a borrow from a lower zero byte can also set
  // it on the byte above, which is the false flag the comment above allows.
  auto zero_byte = [](uint64_t x) { return (x - ones) & ~x & highs; };
  auto needs_look = [&](uint64_t x) {
    // Flags a word with a byte that has its high bit set, is below 0x20, or equals a quote or a
    // backslash; XOR with the repeated character turns a match into a zero byte.
    return (x & highs) | ((x - ones * 0x20) & ~x & highs) | zero_byte(x ^ (ones * '"')) |
           zero_byte(x ^ (ones * '\\'));
  };
  // `run` is the start of the bytes not yet copied; clean bytes are copied in bulk only when an
  // escape is due or at the end.
  const size_t start = out.size();
  bool non_ascii = false;
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The word scan runs only at multiples of 8; after a flagged word the bytes are read one by
    // one until the next multiple, and a tail shorter than 8 is always read byte by byte.
    if ((i & 7) == 0) {
      while (i + 8 <= s.size()) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (needs_look(word)) break;
        i += 8;
      }
      if (i >= s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    // A word holding a byte of 0x80 or above is always flagged, so every such byte passes here and
    // `non_ascii` cannot miss one.
    if (c >= 0x80) non_ascii = true;
    // Bytes of 0x80 and above are copied as they are; only control bytes, quotes and backslashes
    // are escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  // Everything written for this string is dropped back to `start` and the library's dump writes it
  // again with invalid sequences replaced by U+FFFD.
  if (non_ascii && !velmo_core::text::is_utf8(s)) {
    // Rare: let the library do the replacing.
    out.resize(start);
    out += ordered_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

void write_value(const ordered_json& v, std::string& out) {
  // Keys come out in the ordered_json's insertion order, and the recursion is as deep as the
  // value's nesting.
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_string(it.key(), out);
        out += ':';
        write_value(it.value(), out);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(e, out);
      }
      out += ']';
      return;
    }
    case json::value_t::string: write_string(v.get_ref<const std::string&>(), out); return;
    // The library's dump sets up a serializer per call, which a folder's
    // thousands of flags and nulls would pay each time.
    case json::value_t::null: out += "null"; return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<int64_t>()); return;
    case json::value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<uint64_t>()); return;
    // Floats, binary values and any other kind use the library's dump.
    default: out += v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

// Roughly the text's length, so the text is allocated once, not grown by
// copying: what dominates a folder's reply is its long strings.
size_t size_hint(const ordered_json& v) {
  // Counts 2 for braces or brackets, 4 per member for the key's quotes, colon and comma, and 1 per
  // element for its comma; e.g. {"a":"hello"} gives 2 + 1 + 4 + (5 + 0 + 2) = 14 against 13
  // written.
  switch (v.type()) {
    case json::value_t::object: {
      size_t n = 2;
      for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + size_hint(it.value());
      return n;
    }
    case json::value_t::array: {
      size_t n = 2;
      for (const auto& e : v) n += 1 + size_hint(e);
      return n;
    }
    // A sixteenth of the length is added as room for escapes, plus 2 for the quotes.
    case json::value_t::string: return v.get_ref<const std::string&>().size() + v.get_ref<const std::string&>().size() / 16 + 2;
    // A guess for numbers, null and booleans; a longer number only makes the string grow.
    default: return 8;
  }
}

// Builds the DOM as the default parser does, except for `args.bytes`.
class MessageBuilder {
 public:
  explicit MessageBuilder(json& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) {
    // Inside `args.bytes`, 0 to 255 become bytes; anything else, e.g. 256, -1 or 1.5, goes through
    // value, whose spill first turns the gathered bytes into numbers, so the order stays as
    // written.
    if (bytes_ && v >= 0 && v <= 255) return byte(static_cast<uint8_t>(v));
    return value(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (bytes_ && v <= 255) return byte(static_cast<uint8_t>(v));
    return value(v);
  }
  bool number_float(json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(json::binary_t& v) { return value(std::move(v)); }
  bool start_object(std::size_t) {
    // An object inside `args.bytes` spills the bytes gathered so far before it is placed.
    spill();
    json* made = place(json::object());
    stack_.push_back(made);
    return true;
  }
  bool key(std::string& k) {
    // The key is kept until the next place, which puts the value under it.
    key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    // Byte gathering starts only for the array directly under the key "bytes" of the root's "args"
    // object: the stack then holds the root and args, and args must be the recorded `args_`; a
    // nested array inside it fails the `!bytes_` test and spills.
    if (!bytes_ && stack_.size() == 2 && key_ == "bytes" && args_ && stack_[1] == args_) {
      bytes_.emplace();
      // Reserves 64 KiB up front so a large image's bytes are not grown from empty.
      bytes_->reserve(1 << 16);
      // The array is placed empty; its bytes are held aside until end_array or a spill.
      stack_.push_back(place(json::array()));
      return true;
    }
    spill();
    stack_.push_back(place(json::array()));
    return true;
  }
  bool end_array() {
    // Still gathering at the close means every element was a byte, so the node becomes binary;
    // `"bytes":[]` becomes an empty binary value.
    if (bytes_) {
      *stack_.back() = json::binary(std::move(*bytes_));
      bytes_.reset();
    }
    stack_.pop_back();
    return true;
  }
  // Returning false stops sax_parse, which then returns false and parse_message answers with a
  // discarded value.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool byte(uint8_t b) {
    bytes_->push_back(b);
    return true;
  }
  bool value(json v) {
    spill();
    place(std::move(v));
    return true;
  }
  // Something other than a byte value: the array becomes an ordinary one.
  void spill() {
    // Pushes the held bytes as plain numbers into the open array, which is the top of the stack
    // while gathering.
    if (!bytes_) return;
    json& array = *stack_.back();
    for (uint8_t b : *bytes_) array.push_back(b);
    bytes_.reset();
  }
  json* place(json v) {
    // The first value of the text becomes the root itself.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A repeated key lands on the same slot and the last value wins.
    json& slot = parent[key_];
    slot = std::move(v);
    // Only the root's member named "args" is recorded; if it is not an object, the bytes test
    // never matches.
    if (stack_.size() == 1 && key_ == "args") args_ = &slot;
    return &slot;
  }

  json& root_;
  // Pointers to the open containers, innermost last; only the innermost one is changed, so
  // pointers to outer ones and to its open child stay valid.
  std::vector<json*> stack_;
  std::string key_;
  json* args_ = nullptr;
  // Set only while gathering the bytes of `args.bytes`.
  std::optional<std::vector<uint8_t>> bytes_;
};

}  // namespace

std::string to_text(const ordered_json& value) {
  std::string out;
  // Reserving the estimate first avoids most reallocations while a large reply is written.
  out.reserve(size_hint(value));
  write_value(value, out);
  return out;
}

std::string digest(std::string_view text) {
  // Length in hex, then std::hash in 16 hex digits; std::hash values are only guaranteed to agree
  // within one run of the program, and a digest that does not match only means the full value is
  // sent.
  return fmt::format("{:x}-{:016x}", text.size(), std::hash<std::string_view>{}(text));
}

std::function<void(Answer)> unless_known(std::string known, std::function<void(Answer)> respond) {
  return [known = std::move(known), respond = std::move(respond)](Answer answer) {
    // Failures are passed on untouched, with no digest.
    if (!answer.ok) return respond(std::move(answer));
    std::string print = digest(to_text(answer.value));
    // A digest always contains a hyphen, so an empty `known` never matches and the value is always
    // sent.
    const bool same = print == known;
    ordered_json reply = ordered_json::object();
    reply["digest"] = std::move(print);
    if (same)
      reply["same"] = true;
    else
      reply["value"] = std::move(answer.value);
    respond(Answer::success(std::move(reply)));
  };
}

json parse_message(std::string_view text) {
  json root;
  MessageBuilder builder(root);
  // Strict parsing refuses text that follows the value as well as bad JSON.
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) return json(json::value_t::discarded);
  return root;
}

std::optional<std::string> leading_command(std::string_view text) {
  // Matches only this exact start, with no whitespace; e.g. `{"cmd":"list","args":{}}` gives
  // "list", while `{ "cmd":…` gives nothing.
  constexpr std::string_view start = R"({"cmd":")";
  if (!text.starts_with(start)) return std::nullopt;
  text.remove_prefix(start.size());
  auto end = text.find_first_of("\"\\");
  // A name holding an escape gives nothing rather than a name read up to the backslash.
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return std::string(text.substr(0, end));
}

Refusal refuse(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // Strings are shown through dump, so they appear quoted and escaped.
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Binary values land here, as does any other kind not listed above.
    default: return "bytes";
  }
}

Read<const json*> member(const Call& call, std::string_view key) {
  // A byte payload refuses every keyed read, whatever the key.
  if (std::holds_alternative<Bytes>(call.args))
    return std::unexpected(refuse(
        call.name, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.name, key)));
  const auto& args = std::get<json>(call.args);
  // Arguments that are not an object read as absent, so required reports a missing key.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

Read<std::string> read(const param::Text& p, const Call& call) { return required(call, p.key, text); }

Read<std::optional<std::string>> read(const param::OptText& p, const Call& call) {
  auto m = member(call, p.key);
  if (!m) return std::unexpected(m.error());
  if (!*m || (*m)->is_null()) return std::optional<std::string>();
  auto value = text(**m);
  // Null or absent is an empty optional; a present value of another kind refuses.
  if (!value) return std::unexpected(refuse(call.name, p.key, value.error()));
  return std::optional<std::string>(std::move(*value));
}

Read<uint8_t> read(const param::U8& p, const Call& call) {
  // Values above 255 refuse as invalid value; floats and strings as invalid type.
  return required(call, p.key, [](const json& v) { return whole<uint8_t>(v, "u8"); });
}

Read<uint32_t> read(const param::U32& p, const Call& call) {
  return required(call, p.key, [](const json& v) { return whole<uint32_t>(v, "u32"); });
}

Read<std::optional<uint32_t>> read(const param::OptU32& p, const Call& call) {
  auto m = member(call, p.key);
  if (!m) return std::unexpected(m.error());
  // As with OptText, null counts as absent; a present value must still fit u32.
  if (!*m || (*m)->is_null()) return std::optional<uint32_t>();
  auto value = whole<uint32_t>(**m, "u32");
  if (!value) return std::unexpected(refuse(call.name, p.key, value.error()));
  return std::optional<uint32_t>(*value);
}

Read<bool> read(const param::Bool& p, const Call& call) { return required(call, p.key, boolean); }

Read<double> read(const param::F64& p, const Call& call) { return required(call, p.key, real); }

Read<std::vector<std::string>> read(const param::TextList& p, const Call& call) {
  return required(call, p.key, [](const json& v) { return list_of(v, text); });
}

Read<std::vector<uint8_t>> read(const param::ByteList& p, const Call& call) {
  return required(call, p.key, [](const json& v) -> std::expected<std::vector<uint8_t>, std::string> {
    // Byte values that parse_message already gathered.
    if (v.is_binary()) return std::vector<uint8_t>(v.get_binary().begin(), v.get_binary().end());
    // A plain array arrives when gathering spilled, e.g. [1, 300], and the first element that is
    // not a u8 refuses with its own reason.
    return list_of(v, [](const json& e) { return whole<uint8_t>(e, "u8"); });
  });
}

Read<std::vector<startup::WebMark>> read(const param::MarkList& p, const Call& call) {
  return required(call, p.key, [](const json& v) { return list_of(v, web_mark); });
}

Read<plugins::NotifyOptions> read(const param::NotifyOptions& p, const Call& call) {
  return required(call, p.key, notify_options);
}

Read<plugins::DialogOptions> read(const param::OpenOptions& p, const Call& call) {
  // Open options also read `directory` and `multiple`.
  return required(call, p.key, [](const json& v) { return dialog_options(v, "struct OpenDialogOptions", true); });
}

Read<plugins::DialogOptions> read(const param::SaveOptions& p, const Call& call) {
  // Save options skip `directory` and `multiple`.
  return required(call, p.key, [](const json& v) { return dialog_options(v, "struct SaveDialogOptions", false); });
}

Read<std::reference_wrapper<commands::LastAction>> read(const param::Last&, const Call& call) {
  return state(call, "last", &States::last);
}

Read<std::reference_wrapper<commands::Commits>> read(const param::CommitsState&, const Call& call) {
  return state(call, "commits", &States::commits);
}

Read<std::reference_wrapper<commands::Watch>> read(const param::WatchState&, const Call& call) {
  return state(call, "watch", &States::watch);
}

Read<std::reference_wrapper<App>> read(const param::AppHandle&, const Call& call) {
  // A missing app or window refuses with this wording, not through refuse, since there is no
  // argument key to name.
  if (!call.app) return std::unexpected(fmt::format("command {} needs the running application", call.name));
  return std::ref(*call.app);
}

Read<std::reference_wrapper<Window>> read(const param::CallerWindow&, const Call& call) {
  if (!call.window) return std::unexpected(fmt::format("command {} needs the calling window", call.name));
  return std::ref(*call.window);
}

}  // namespace velmo_app_lib::bridge
