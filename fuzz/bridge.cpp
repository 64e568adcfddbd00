// Bridge arguments: any message from the page parses or is discarded, every argument reader
// answers a value or a refusal, and the reply writer agrees with the JSON library's.

#include "desktop/bridge.hpp"
#include "fuzz/fuzz.hpp"

namespace bridge = velmo_app_lib::bridge;
namespace param = bridge::param;

namespace {

// Every reader on each key the arguments have and on one they lack.
void read_all(const bridge::Call& call, const std::vector<std::string>& keys) {
  for (std::string_view key : keys) {
    (void)bridge::read(param::Text{key}, call);
    (void)bridge::read(param::OptText{key}, call);
    (void)bridge::read(param::U8{key}, call);
    (void)bridge::read(param::U32{key}, call);
    (void)bridge::read(param::Bool{key}, call);
    (void)bridge::read(param::F64{key}, call);
    (void)bridge::read(param::TextList{key}, call);
    (void)bridge::read(param::ByteList{key}, call);
    (void)bridge::read(param::MarkList{key}, call);
    (void)bridge::read(param::NotifyOptions{key}, call);
    (void)bridge::read(param::OpenOptions{key}, call);
    (void)bridge::read(param::SaveOptions{key}, call);
  }
}

// `value` with every binary value written as the array of its byte values.
bridge::json unpacked(const bridge::json& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return bridge::json(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  if (!value.is_structured()) return value;
  bridge::json out = value.is_array() ? bridge::json::array() : bridge::json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_array()) {
      out.push_back(unpacked(*it));
    } else {
      out[it.key()] = unpacked(*it);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velmo_fuzz::text_of(data, size);

  bridge::json message = bridge::parse_message(text);
  // The same values as the library's own parser, byte arrays aside.
  bridge::json plain = bridge::json::parse(text, nullptr, false);
  FUZZ_CHECK(message.is_discarded() == plain.is_discarded());
  if (!message.is_discarded()) FUZZ_CHECK(unpacked(message) == plain);
  bridge::Call call;
  call.name = "fuzz";
  std::vector<std::string> keys{"absent"};
  if (!message.is_discarded()) {
    if (message.is_object() && message.contains("args")) call.args = message["args"];
    const auto& args = std::get<bridge::json>(call.args);
    if (args.is_object()) {
      for (const auto& [key, value] : args.items()) keys.push_back(key);
    }
    (void)bridge::describe(message);
  }
  read_all(call, keys);
  call.args = bridge::Bytes{std::vector<uint8_t>(data, data + size)};
  (void)bridge::read(param::Text{"path"}, call);

  // Replies: the fast writer gives the library's text, also for bytes that are not UTF-8.
  auto replace = bridge::ordered_json::error_handler_t::replace;
  auto parsed = bridge::ordered_json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) FUZZ_CHECK(bridge::to_text(parsed) == parsed.dump(-1, ' ', false, replace));
  bridge::ordered_json raw = std::string(text);
  FUZZ_CHECK(bridge::to_text(raw) == raw.dump(-1, ' ', false, replace));
  return 0;
}
