#pragma once
// How a page's call reaches a command: the call as delivered, the readers of
// each argument type, and `binding`, which reads a command's parameters strictly
// in declaration order and answers with its result or the first refusal.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "desktop/platform/plugins.hpp"
#include "desktop/startup.hpp"

namespace velmo_app_lib::bridge {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A call's answer: success with a JSON value, or failure with a JSON string;
// or, from a handler, word that it answers later through the call's responder.
struct Answer {
  bool ok = true;
  ordered_json value;
  bool later = false;
  static Answer success(ordered_json v) { return {true, std::move(v)}; }
  static Answer failure(std::string text) { return {false, ordered_json(std::move(text))}; }
  static Answer deferred() { return {true, nullptr, true}; }
};

// Arguments that came as raw bytes rather than JSON.
struct Bytes {
  std::vector<uint8_t> data;
};
using Payload = std::variant<json, Bytes>;

// The shared states of the commands, registered once before any call.
struct States {
  commands::LastAction last;
  commands::Commits commits;
  commands::Watch watch;
};

struct Call {
  std::string name;
  Payload args = json::object();
  App* app = nullptr;
  Window* window = nullptr;  // the calling page's window
  States* states = nullptr;
  // Answers the call exactly once; may be used from any thread.
  std::function<void(Answer)> respond;
};

using Refusal = std::string;
template <class T>
using Read = std::expected<T, Refusal>;

// The compact JSON text of `value`, exactly as nlohmann's dump(-1) with
// invalid UTF-8 replaced by U+FFFD gives it, but several times faster on long
// strings: a folder's reply carries every task's whole text.
std::string to_text(const ordered_json& value);

// Names a reply's JSON text: its length and a hash of it, so that a page that
// keeps an answer can say which one it keeps.
std::string digest(std::string_view text);

// `respond` for a call whose page keeps an earlier answer of the command, named
// `known` by its digest (empty for none): a successful answer goes as
// {"digest": the digest of its text, "value": the answer}, or as {"digest": …,
// "same": true} when that digest is `known`, so that a polled answer that did
// not change is not sent and read again; a failure goes as it is.
std::function<void(Answer)> unless_known(std::string known, std::function<void(Answer)> respond);

// Parses the page's call {"cmd", "args"}; a discarded value when it is not
// JSON. An image's `args.bytes`, an array of byte values, is read straight
// into a binary value instead of one JSON node per byte, so a large image does
// not hold the window up; any other array stays as it is.
json parse_message(std::string_view text);

// The command a page's call names, read from its start alone, where the page
// writes it: {"cmd":"{name}", …}. Nothing when the text starts otherwise.
std::optional<std::string> leading_command(std::string_view text);

// "invalid args `{key}` for command `{command}`: {reason}"
Refusal refuse(std::string_view command, std::string_view key, std::string_view reason);

// The JSON reader's description of a value ("integer `5`", "string \"a\"").
std::string describe(const json& value);

// The member `key` of the arguments: null when absent or when the arguments
// are not an object; a refusal for a raw byte payload.
Read<const json*> member(const Call& call, std::string_view key);

// Parameters. Each reads its value from the call or refuses with the full text.
namespace param {
struct Text { std::string_view key; using type = std::string; };
struct OptText { std::string_view key; using type = std::optional<std::string>; };
struct U8 { std::string_view key; using type = uint8_t; };
struct U32 { std::string_view key; using type = uint32_t; };
struct OptU32 { std::string_view key; using type = std::optional<uint32_t>; };
struct Bool { std::string_view key; using type = bool; };
struct F64 { std::string_view key; using type = double; };
struct TextList { std::string_view key; using type = std::vector<std::string>; };
struct ByteList { std::string_view key; using type = std::vector<uint8_t>; };
struct MarkList { std::string_view key; using type = std::vector<startup::WebMark>; };
struct NotifyOptions { std::string_view key; using type = plugins::NotifyOptions; };
struct OpenOptions { std::string_view key; using type = plugins::DialogOptions; };
struct SaveOptions { std::string_view key; using type = plugins::DialogOptions; };
// Injected values, never read from the JSON.
struct Last { using type = std::reference_wrapper<commands::LastAction>; };
struct CommitsState { using type = std::reference_wrapper<commands::Commits>; };
struct WatchState { using type = std::reference_wrapper<commands::Watch>; };
struct AppHandle { using type = std::reference_wrapper<App>; };
struct CallerWindow { using type = std::reference_wrapper<Window>; };
}  // namespace param

Read<std::string> read(const param::Text& p, const Call& call);
Read<std::optional<std::string>> read(const param::OptText& p, const Call& call);
Read<uint8_t> read(const param::U8& p, const Call& call);
Read<uint32_t> read(const param::U32& p, const Call& call);
Read<std::optional<uint32_t>> read(const param::OptU32& p, const Call& call);
Read<bool> read(const param::Bool& p, const Call& call);
Read<double> read(const param::F64& p, const Call& call);
Read<std::vector<std::string>> read(const param::TextList& p, const Call& call);
Read<std::vector<uint8_t>> read(const param::ByteList& p, const Call& call);
Read<std::vector<startup::WebMark>> read(const param::MarkList& p, const Call& call);
Read<plugins::NotifyOptions> read(const param::NotifyOptions& p, const Call& call);
Read<plugins::DialogOptions> read(const param::OpenOptions& p, const Call& call);
Read<plugins::DialogOptions> read(const param::SaveOptions& p, const Call& call);
Read<std::reference_wrapper<commands::LastAction>> read(const param::Last& p, const Call& call);
Read<std::reference_wrapper<commands::Commits>> read(const param::CommitsState& p, const Call& call);
Read<std::reference_wrapper<commands::Watch>> read(const param::WatchState& p, const Call& call);
Read<std::reference_wrapper<App>> read(const param::AppHandle& p, const Call& call);
Read<std::reference_wrapper<Window>> read(const param::CallerWindow& p, const Call& call);

// A command's result as JSON: nothing is null, an optional is its value or
// null, lists are arrays, records use their `to_json`.
inline ordered_json to_value(const ordered_json& v) { return v; }
// A record built as JSON moves into the answer rather than being copied.
inline ordered_json to_value(ordered_json&& v) { return std::move(v); }
inline ordered_json to_value(const std::string& v) { return v; }
inline ordered_json to_value(bool v) { return v; }
template <class T>
  requires std::is_arithmetic_v<T>
ordered_json to_value(T v) { return v; }
template <class T>
ordered_json to_value(const std::optional<T>& v) { return v ? to_value(*v) : ordered_json(nullptr); }
template <class T>
ordered_json to_value(const std::vector<T>& v) {
  ordered_json out = ordered_json::array();
  for (const auto& e : v) out.push_back(to_value(e));
  return out;
}
template <class T>
  requires requires(ordered_json& j, const T& t) { to_json(j, t); }
ordered_json to_value(const T& v) {
  ordered_json out;
  to_json(out, v);
  return out;
}

inline const std::string& error_text(const velmo_core::Error& e) { return e.text; }
inline const std::string& error_text(const std::string& e) { return e; }

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Calls a command and turns what it returns into an answer.
template <class Fn, class... Args>
Answer answer_of(Fn& fn, Args&&... args) {
  using R = std::invoke_result_t<Fn&, Args...>;
  if constexpr (is_expected<R>::value) {
    auto result = std::invoke(fn, std::forward<Args>(args)...);
    if (!result) return Answer::failure(error_text(result.error()));
    if constexpr (std::is_void_v<typename R::value_type>) {
      return Answer::success(nullptr);
    } else {
      return Answer::success(to_value(std::move(*result)));
    }
  } else if constexpr (std::is_void_v<R>) {
    std::invoke(fn, std::forward<Args>(args)...);
    return Answer::success(nullptr);
  } else {
    return Answer::success(to_value(std::invoke(fn, std::forward<Args>(args)...)));
  }
}

using Handler = std::function<Answer(const Call&)>;

// A handler that reads `params` in order, stops at the first refusal, and
// otherwise calls `fn` with every value.
template <class Fn, class... Ps>
Handler binding(Fn fn, Ps... params) {
  return [fn, params...](const Call& call) mutable -> Answer {
    std::tuple<std::optional<typename Ps::type>...> values;
    Refusal refusal;
    auto all = std::tie(params...);
    bool ok = [&]<size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        auto value = read(std::get<I>(all), call);
        if (!value) {
          refusal = std::move(value.error());
          return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
      }() && ...);
    }(std::index_sequence_for<Ps...>{});
    if (!ok) return Answer::failure(std::move(refusal));
    return std::apply([&](auto&... v) { return answer_of(fn, std::move(*v)...); }, values);
  };
}

}  // namespace velmo_app_lib::bridge
