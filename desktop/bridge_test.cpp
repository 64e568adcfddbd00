/*
 * Tests the command bridge. `binding` turns a plain function and one reader per argument into a
 * handler. The handler reads each JSON argument by key, adds managed state or the calling window,
 * and turns the function's result or error into an `Answer`. `BridgeTest::run` builds the `Call` a
 * handler sees: a fake app, its main window and, unless told otherwise, the fixture's `States`.
 * Free tests check the compact JSON writer against the library's dump, the digest wrapper for
 * polled answers, the leading command-name scanner, and the message parser that stores
 * `args.bytes` as binary.
 */
#include "desktop/bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "testing/fake_app.hpp"

namespace velmo_app_lib::bridge {
namespace {

namespace p = param;

// Result of the test command. The `to_json` below writes its keys in a fixed order, so a success
// can be compared as exact dumped text.
struct Filed {
  std::string cell;
  std::optional<std::string> bumped;
};
// An empty `bumped` is written as null, which is why every success case expects `"bumped":null`.
void to_json(ordered_json& j, const Filed& f) {
  j = ordered_json{{"cell", f.cell}, {"bumped", f.bumped ? ordered_json(*f.bumped) : ordered_json(nullptr)}};
}

// Shaped like file_untriaged: five JSON arguments of four types, then a state.
velmo_core::Result<Filed> file_untriaged(const std::string& path, const std::string& folder, const std::string& id,
                                         uint8_t page, bool star, const std::vector<std::string>& keep,
                                         commands::Commits&) {
  // The id "fail" is the only path to an error. The handler answers with the error's own text,
  // with no "invalid args" prefix.
  if (id == "fail") return velmo_core::fail(velmo_core::Error::not_found("no such folder: " + folder));
  // Joins every argument with '|' and uses only the size of `keep`. So `good()` yields
  // "/r/Work|Home|01ABC|2|true|2": the bool prints as true and the uint8_t page as the number 2.
  return Filed{fmt::format("{}|{}|{}|{}|{}|{}", path, folder, id, page, star, keep.size()), std::nullopt};
}

class BridgeTest : public ::testing::Test {
 protected:
  // Passing false for `with_states` leaves `call.states` null, which is how the missing-state
  // refusal is reached. `name` is the command name that error texts quote.
  Answer run(const Handler& handler, std::string name, Payload args, bool with_states = true) {
    Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.app = &app;
    call.window = &app.main;
    call.states = with_states ? &states : nullptr;
    return handler(call);
  }

  // Its `main` window is the caller window that every call points at; `CallerWindow` hands it to
  // the function.
  velmo_testing::FakeApp app;
  // The managed states every call gets unless `run` is told otherwise.
  States states;
};

// A complete argument object for `file_untriaged`. Each case edits its own copy.
json good() {
  return {{"path", "/r/Work"}, {"folder", "Home"}, {"id", "01ABC"}, {"page", 2}, {"star", true}, {"keep", {"x", "y"}}};
}

// A discarded value means "absent": the key is removed instead of set. For example, `with(good(),
// "path", missing)` drops path. Any other value replaces or adds the key.
json with(json args, const std::string& key, json value) {
  if (value.is_discarded()) {
    args.erase(key);
  } else {
    args[key] = std::move(value);
  }
  return args;
}

TEST_F(BridgeTest, ReadsEachArgumentByKeyInDeclarationOrder) {
  // Six JSON readers and one state reader. Their order is both the reading order and the order of
  // the function's parameters.
  auto handler = binding(file_untriaged, p::Text{"path"}, p::Text{"folder"}, p::Text{"id"}, p::U8{"page"},
                      p::Bool{"star"}, p::TextList{"keep"}, p::CommitsState{});
  const std::string lead = "invalid args `";
  // Used only as the marker that makes `with()` remove a key.
  const json missing = json(json::value_t::discarded);
  struct Case {
    json args;
    std::string error;  // empty: success
  } cases[] = {
      {good(), ""},
      // Members no parameter names, injected keys among them, are ignored.
      {with(with(good(), "commits", 1), "app", "x"), ""},
      {with(good(), "path", missing),
       "invalid args `path` for command `file_untriaged`: command file_untriaged missing required key path"},
      {with(good(), "page", 256),
       "invalid args `page` for command `file_untriaged`: invalid value: integer `256`, expected u8"},
      {with(good(), "page", -1),
       "invalid args `page` for command `file_untriaged`: invalid value: integer `-1`, expected u8"},
      {with(good(), "page", 2.5),
       "invalid args `page` for command `file_untriaged`: invalid type: floating point `2.5`, expected u8"},
      {with(good(), "page", "3"),
       "invalid args `page` for command `file_untriaged`: invalid type: string \"3\", expected u8"},
      {with(good(), "star", "true"),
       "invalid args `star` for command `file_untriaged`: invalid type: string \"true\", expected a boolean"},
      {with(good(), "keep", nullptr),
       "invalid args `keep` for command `file_untriaged`: invalid type: null, expected a sequence"},
      {with(good(), "keep", json::array({"a", 1})),
       "invalid args `keep` for command `file_untriaged`: invalid type: integer `1`, expected a string"},
      // The first bad parameter in declaration order decides.
      {with(with(good(), "keep", 5), "page", 300),
       "invalid args `page` for command `file_untriaged`: invalid value: integer `300`, expected u8"},
      // Arguments that are not an object: every required key is missing.
      {json::array({"/r/Work"}),
       "invalid args `path` for command `file_untriaged`: command file_untriaged missing required key path"},
      {with(good(), "id", "fail"), "no such folder: Home"},
  };
  // All success cases keep `good()`'s values for the six read keys, so they share one expected
  // text.
  for (const auto& c : cases) {
    Answer answer = run(handler, "file_untriaged", c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.args << " " << answer.value;
      EXPECT_EQ(answer.value.dump(), R"({"cell":"/r/Work|Home|01ABC|2|true|2","bumped":null})");
    } else {
      EXPECT_FALSE(answer.ok) << c.args;
      // The answer's value on failure is the message as a JSON string, so it compares equal to the
      // plain text.
      EXPECT_EQ(answer.value, c.error) << c.args;
    }
  }
}

// Both refusals come before `file_untriaged` runs. A bytes payload fails on the first reader,
// path. A call without `States` fails on the commits reader even though its JSON is good.
TEST_F(BridgeTest, RefusesABytesPayloadAndAMissingState) {
  auto handler = binding(file_untriaged, p::Text{"path"}, p::Text{"folder"}, p::Text{"id"}, p::U8{"page"},
                      p::Bool{"star"}, p::TextList{"keep"}, p::CommitsState{});
  Answer bytes = run(handler, "file_untriaged", Bytes{{1, 2}});
  EXPECT_EQ(bytes.value,
            "invalid args `path` for command `file_untriaged`: command file_untriaged expected a value for key path "
            "but the IPC call used a bytes payload");
  Answer stateless = run(handler, "file_untriaged", good(), false);
  EXPECT_EQ(stateless.value,
            "state not managed for field `commits` on command `file_untriaged`. You must call `.manage()` before "
            "using this command");
}

TEST_F(BridgeTest, OptionalTextIsNoneWhenMissingOrNull) {
  // The lambda returns the optional itself, so none becomes a JSON null answer.
  auto handler = binding([](const std::optional<std::string>& cell) { return cell; }, p::OptText{"cell"});
  // A missing key and an explicit null both read as none.
  EXPECT_EQ(run(handler, "create_issue", json::object()).value, nullptr);
  EXPECT_EQ(run(handler, "create_issue", json{{"cell", nullptr}}).value, nullptr);
  EXPECT_EQ(run(handler, "create_issue", json{{"cell", "B2"}}).value, "B2");
  EXPECT_EQ(run(handler, "create_issue", json{{"cell", 5}}).value,
            "invalid args `cell` for command `create_issue`: invalid type: integer `5`, expected a string");
  // Even an optional argument cannot be read from raw bytes.
  EXPECT_FALSE(run(handler, "create_issue", Bytes{}).ok);
}

// `U32` accepts 4294967295, the largest uint32_t, and refuses the next integer.
TEST_F(BridgeTest, NumbersListsAndMarks) {
  auto u32 = binding([](uint32_t n) { return n; }, p::U32{"page"});
  EXPECT_EQ(run(u32, "set_state", json{{"page", 4294967295u}}).value, 4294967295u);
  EXPECT_EQ(run(u32, "set_state", json{{"page", 4294967296u}}).value,
            "invalid args `page` for command `set_state`: invalid value: integer `4294967296`, expected u32");

  // `ByteList` checks each element as a u8, so 255 passes and 256 fails.
  auto bytes = binding([](const std::vector<uint8_t>& b) { return b.size(); }, p::ByteList{"bytes"});
  EXPECT_EQ(run(bytes, "add_asset", json{{"bytes", {0, 255, 7}}}).value, 3);
  EXPECT_EQ(run(bytes, "add_asset", json{{"bytes", {0, 256}}}).value,
            "invalid args `bytes` for command `add_asset`: invalid value: integer `256`, expected u8");

  auto real = binding([](double d) { return d; }, p::F64{"origin"});
  // `F64` accepts a JSON integer and reads it as a double.
  EXPECT_EQ(run(real, "startup_report", json{{"origin", 7}}).value, 7.0);
  EXPECT_EQ(run(real, "startup_report", json{{"origin", 1.5}}).value, 1.5);

  auto marks = binding(
      [](const std::vector<startup::WebMark>& m) {
        // Each mark becomes [name, at, end], with end null when absent, so the dump shows exactly
        // what was read.
        ordered_json out = ordered_json::array();
        for (const auto& w : m) out.push_back({w.name, w.at, w.end ? ordered_json(*w.end) : ordered_json(nullptr)});
        return out;
      },
      p::MarkList{"marks"});
  // The second mark has an explicit null `end` and an unknown key `x`; both are accepted. Integer
  // `at` values read as doubles, which is why they dump as 1.0 and 3.0.
  json list = json::array({{{"name", "a"}, {"at", 1}}, {{"name", "b"}, {"at", 2.5}, {"end", nullptr}, {"x", 1}},
                           {{"name", "c"}, {"at", 3}, {"end", 4}}});
  EXPECT_EQ(run(marks, "startup_report", json{{"marks", list}}).value.dump(),
            R"([["a",1.0,null],["b",2.5,null],["c",3.0,4.0]])");
  struct Case {
    json mark;
    const char* reason;
  } bad[] = {
      {{{"name", "a"}}, "missing field `at`"},
      {{{"at", 1}}, "missing field `name`"},
      {{{"name", "a"}, {"at", "1"}}, "invalid type: string \"1\", expected f64"},
      {{{"name", "a"}, {"at", 1}, {"end", true}}, "invalid type: boolean `true`, expected f64"},
      {"mark", "invalid type: string \"mark\", expected struct WebMark"},
  };
  // Each bad mark sits alone in the list. Its reason follows the common prefix that names the
  // `marks` argument.
  for (const auto& c : bad) {
    EXPECT_EQ(run(marks, "startup_report", json{{"marks", json::array({c.mark})}}).value,
              std::string("invalid args `marks` for command `startup_report`: ") + c.reason)
        << c.mark;
  }
}

TEST_F(BridgeTest, ResultsBecomeJson) {
  // A `Status` result answers null on success and its error text on failure.
  auto nothing = binding([]() -> velmo_core::Status { return {}; });
  EXPECT_EQ(run(nothing, "x", Bytes{}).value, nullptr);  // no JSON arguments: any payload
  auto failing = binding([]() -> velmo_core::Status { return velmo_core::fail(velmo_core::Error::other("exact text")); });
  Answer failed = run(failing, "x", json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "exact text");
  auto list = binding([] { return std::vector<std::optional<std::string>>{"a", std::nullopt}; });
  EXPECT_EQ(run(list, "x", json::object()).value.dump(), R"(["a",null])");
  // `CallerWindow` passes the call's window, `app.main`, whose label is "main".
  auto window = binding([](Window& w) { return w.label(); }, p::CallerWindow{});
  EXPECT_EQ(run(window, "app_ready", json::object()).value, "main");
}

// The fast writer gives exactly the library's text, escapes and replaced
// invalid UTF-8 included, wherever in an eight-byte word they fall.
TEST(ToText, MatchesTheLibrarysCompactDump) {
  // Covers every JSON kind, the largest uint64 and smallest int64, control characters that need
  // escaping, multi-byte UTF-8, invalid bytes that replace mode substitutes, and an embedded NUL.
  std::vector<ordered_json> values = {
      nullptr, true, 0, -7, 18446744073709551615u, 0.5, 1e300, "", "plain",
      ordered_json::array(), ordered_json::object(),
      {{"b", 1}, {"a", {1, "two", nullptr, false}}, {"quote\"key", "x"}},
      "tab\there \"quoted\" back\\slash \b\f\n\r \x01\x1f\x7f end",
      "Gr\u00fc\u00dfe \u2014 \U0001F600 caf\u00e9",
      std::string("bad \xff\xfe bytes \xc3"),
      std::string("nul\0inside", 10),
  };
  // An escape at every offset of a long text.
  for (size_t at = 0; at < 20; ++at) {
    // As `at` runs from 0 to 19, the quote walks bytes 0 to 19 and the newline walks bytes 39 down
    // to 30.
    std::string text(40, 'x');
    text[at] = '"';
    text[39 - at / 2] = '\n';
    values.push_back(text);
    // A multi-byte character, and a byte that starts none, at every offset.
    std::string accented(40, 'y');
    // Writes the two-byte é at offset `at`, so it starts at each position in turn.
    accented.replace(at, 2, "\xc3\xa9");
    values.push_back(accented);
    // A second copy gets a 0xff byte at 39 - at, so each offset yields both a valid and an invalid
    // text.
    accented[39 - at] = '\xff';
    values.push_back(accented);
  }
  // The smallest int64, whose magnitude has no positive int64.
  values.push_back(std::numeric_limits<int64_t>::min());
  // `dump(-1, ' ', false, replace)` is the compact form: no indent, non-ASCII left as UTF-8,
  // invalid bytes replaced. `to_text` must match it byte for byte.
  for (const auto& v : values)
    EXPECT_EQ(to_text(v), v.dump(-1, ' ', false, ordered_json::error_handler_t::replace)) << v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A polled answer goes whole with its digest the first time and whenever it
// changed, and as the digest alone while it is the one the page keeps.
TEST(UnlessKnown, SendsAnAnswerOnlyWhenItIsNotTheOneThePageKeeps) {
  // The body holds a multi-byte dash so the digest covers non-ASCII text. `changed` differs only
  // in the case of one letter.
  const ordered_json due = ordered_json::array({{{"id", "01A"}, {"body", "text \u2014 long"}}});
  const std::string print = digest(to_text(due));
  ordered_json changed = due;
  changed[0]["body"] = "text \u2014 lonG";
  // An empty known digest, the digest of a different answer, or a digest-shaped string that
  // matches nothing all get the whole value. A failure passes through unchanged whatever the page
  // knows.
  struct Case {
    std::string known;
    Answer answer;
    Answer expected;
  } cases[] = {
      {"", Answer::success(due), Answer::success({{"digest", print}, {"value", due}})},
      {print, Answer::success(due), Answer::success({{"digest", print}, {"same", true}})},
      {print, Answer::success(changed), Answer::success({{"digest", digest(to_text(changed))}, {"value", changed}})},
      {"2-0000000000000000", Answer::success(due), Answer::success({{"digest", print}, {"value", due}})},
      {print, Answer::failure("no such folder: x"), Answer::failure("no such folder: x")},
  };
  for (auto& c : cases) {
    std::optional<Answer> got;
    // `unless_known` returns a callback that wraps the sink; calling it with the answer must reach
    // the sink.
    unless_known(c.known, [&](Answer a) { got = std::move(a); })(c.answer);
    ASSERT_TRUE(got) << c.known;
    EXPECT_EQ(got->ok, c.expected.ok) << c.known;
    // Compared as `to_text` output, so key order in the expected objects matters.
    EXPECT_EQ(to_text(got->value), to_text(c.expected.value)) << c.known;
  }
  // One differing letter must change the digest, or the changed case would test nothing.
  EXPECT_NE(print, digest(to_text(changed)));
}

}  // namespace
}  // namespace velmo_app_lib::bridge

namespace velmo_app_lib::bridge {
namespace {

// A name is found only when the text begins exactly with `{"cmd":"` and a string with no escapes
// is closed by a quote. Another key first, whitespace, a non-string, an escape, an unclosed string
// or empty text all give none.
TEST(LeadingCommand, ReadsTheNameOnlyWhereThePageWritesIt) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {R"({"cmd":"rewrite_issue","args":{"text":"# T"}})", "rewrite_issue"},
      {R"({"cmd":"plugin:window|show"})", "plugin:window|show"},
      {R"({"cmd":"load_folder)", std::nullopt},
      {R"({"cmd":"a\"b","args":{}})", std::nullopt},
      {R"({"args":{},"cmd":"load_folder"})", std::nullopt},
      {R"({ "cmd":"load_folder"})", std::nullopt},
      {R"({"cmd":5})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading_command(c.text), c.name) << c.text;
}

TEST(ParseMessage, ReadsEveryCallAsTheJsonParserDoes) {
  // Only a valid byte array directly under `args.bytes` becomes binary. So every text here, whose
  // byte-like arrays lie elsewhere or hold something other than integers 0 to 255, must equal
  // `json::parse`'s result.
  for (const char* text : {
           R"({"cmd":"load_folder","args":{"path":"/a"}})",
           R"({"cmd":"x","args":{"ids":["a","b"],"n":[1,[2,3],{"bytes":[4]}],"f":1.5,"t":true,"z":null}})",
           R"({"cmd":"x","bytes":[1,2],"args":{"deep":{"bytes":[1,2]}}})",
           R"({"cmd":"add_asset","args":{"bytes":[1,256]}})",
           R"({"cmd":"add_asset","args":{"bytes":[1,-1,2]}})",
           R"({"cmd":"add_asset","args":{"bytes":[1,"2"]}})",
           R"({"cmd":"add_asset","args":{"bytes":[1,[2]]}})",
           // Found by fuzzing: an object after byte values came first and lost them, and an
           // array in it threw.
           R"({"cmd":"add_asset","args":{"bytes":[1,{"a":2}]}})",
           R"({"cmd":"add_asset","args":{"bytes":[137,80,{"cmd":{"b":[1,2]}}]}})",
           R"({"cmd":"add_asset","args":{"bytes":[0.5]}})",
           R"([1,2,{"args":{"bytes":[1]}}])",
           R"("plain")",
       }) {
    EXPECT_EQ(parse_message(text), json::parse(text)) << text;
  }
  // Malformed input, including trailing text after a value, gives a discarded value instead of
  // throwing.
  for (const char* text : {"", "{", R"({"cmd":"x",})", R"({"args":{"bytes":[1,2})", "[1] 2"})
    EXPECT_TRUE(parse_message(text).is_discarded()) << text;
}

TEST(ParseMessage, ImageBytesArriveAsOneBinaryValueAndReadAsBytes) {
  std::string text = R"({"cmd":"add_asset","args":{"path":"/a","bytes":[0,1,255,137, 80],"id":"x"}})";
  json parsed = parse_message(text);
  // The valid array becomes a single binary value, while the sibling keys stay ordinary JSON.
  ASSERT_TRUE(parsed["args"]["bytes"].is_binary());
  EXPECT_EQ(parsed["args"]["id"], "x");
  Call call;
  call.name = "add_asset";
  call.args = parsed["args"];
  // A `ByteList` reader takes the binary value directly.
  auto bytes = read(param::ByteList{"bytes"}, call);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0, 1, 255, 137, 80}));
  // An empty array becomes binary too.
  EXPECT_TRUE(parse_message(R"({"cmd":"add_asset","args":{"bytes":[]}})")["args"]["bytes"].is_binary());
  // A byte out of range still gets the reader's own refusal.
  call.args = parse_message(R"({"cmd":"add_asset","args":{"bytes":[1,256]}})")["args"];
  // The out-of-range array stayed a JSON array, so the reader's element check gives the u8 error.
  EXPECT_EQ(read(param::ByteList{"bytes"}, call).error(),
            "invalid args `bytes` for command `add_asset`: invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace velmo_app_lib::bridge
