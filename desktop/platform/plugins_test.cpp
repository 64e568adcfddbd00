#include "desktop/platform/plugins.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/fsio.hpp"
#include "desktop/lib.hpp"
#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::plugins {
namespace {

using bridge::Answer;
using bridge::json;

// The restart test's second run: record how it was started and end before
// any test runs again.
const bool restarted_run = [] {
  if (const char* marker = std::getenv("VELMO_TEST_RESTART_MARKER")) {
    auto self = own_command();
    std::ofstream out(marker);
    if (self) {
      out << self->exe << '\n';
      for (const auto& a : self->argv) out << a << '\n';
    }
    out.close();
    _exit(0);
  }
  return false;
}();

Answer call_plugin(const std::string& name, json args) {
  velmo_testing::FakeApp app;
  bridge::Call c;
  c.name = name;
  c.args = std::move(args);
  c.app = &app;
  c.window = &app.main;
  Answer out = Answer::failure("unanswered");
  c.respond = [&](Answer a) { out = std::move(a); };
  EXPECT_TRUE(lib::dispatch(lib::plugin_routes(), std::move(c))) << name;
  return out;
}

TEST(Plugins, RoutesAreSortedAndGranted) {
  auto table = lib::plugin_routes();
  auto granted = context::build();
  for (size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    EXPECT_TRUE(context::granted(granted, table[i].name)) << table[i].name;
    EXPECT_TRUE(table[i].handler) << table[i].name;
  }
}

TEST(Plugins, RefusesMalformedArgumentsInTheBridgesWords) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"plugin:clipboard|write_text", json::object(),
       "invalid args `text` for command `plugin:clipboard|write_text`: command plugin:clipboard|write_text missing "
       "required key text"},
      {"plugin:clipboard|write_text", {{"text", 5}},
       "invalid args `text` for command `plugin:clipboard|write_text`: invalid type: integer `5`, expected a string"},
      {"plugin:notification|notify", json::object(),
       "invalid args `options` for command `plugin:notification|notify`: command plugin:notification|notify missing "
       "required key options"},
      {"plugin:notification|notify", {{"options", "hi"}},
       "invalid args `options` for command `plugin:notification|notify`: invalid type: string \"hi\", expected struct "
       "Notification"},
      {"plugin:notification|notify", {{"options", {{"body", "b"}}}},
       "invalid args `options` for command `plugin:notification|notify`: missing field `title`"},
      {"plugin:notification|notify", {{"options", {{"title", "t"}, {"body", 1}}}},
       "invalid args `options` for command `plugin:notification|notify`: invalid type: integer `1`, expected a string"},
      {"plugin:dialog|open", json::object(),
       "invalid args `options` for command `plugin:dialog|open`: command plugin:dialog|open missing required key "
       "options"},
      {"plugin:dialog|open", {{"options", json::array()}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: sequence, expected struct "
       "OpenDialogOptions"},
      {"plugin:dialog|open", {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:dialog|open", {{"options", {{"directory", 1}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: integer `1`, expected a boolean"},
      {"plugin:dialog|open", {{"options", {{"defaultPath", false}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: boolean `false`, expected a string"},
      {"plugin:dialog|save", {{"options", 3}},
       "invalid args `options` for command `plugin:dialog|save`: invalid type: integer `3`, expected struct "
       "SaveDialogOptions"},
      {"plugin:dialog|save", {{"options", {{"title", json::array()}}}},
       "invalid args `options` for command `plugin:dialog|save`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call_plugin(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.value, c.error) << c.command << " " << c.args;
  }
}

TEST(Plugins, ReadsDialogOptions) {
  const bridge::param::OpenOptions open_p{"options"};
  const bridge::param::SaveOptions save_p{"options"};
  bridge::Call c;
  c.name = "plugin:dialog|open";
  c.args = json{{"options", {{"title", "Pick"}, {"defaultPath", "/tmp"}, {"directory", true}, {"multiple", nullptr},
                              {"filters", json::array()}}}};
  auto o = bridge::read(open_p, c);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->title, "Pick");
  EXPECT_EQ(o->default_path, "/tmp");
  EXPECT_TRUE(o->directory);
  EXPECT_FALSE(o->multiple);
  // A save dialog neither picks folders nor several files.
  c.name = "plugin:dialog|save";
  c.args = json{{"options", {{"directory", true}, {"multiple", true}}}};
  auto s = bridge::read(save_p, c);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->directory);
  EXPECT_FALSE(s->multiple);
  EXPECT_FALSE(s->title);
}

TEST(Plugins, NotificationsNeedNoPermissionAndAnswerWithoutAServer) {
  EXPECT_EQ(call_plugin("plugin:notification|is_permission_granted", json::object()).value, true);
  EXPECT_EQ(call_plugin("plugin:notification|request_permission", json::object()).value, "granted");
  // No session bus here, so no notification server either.
  velmo_testing::TempDir dir;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  Answer a = call_plugin("plugin:notification|notify", {{"options", {{"title", "Due"}, {"body", "Pay rent"}}}});
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
}

TEST(Plugins, OwnCommandIsThisProgramAndItsArguments) {
  auto self = own_command();
  ASSERT_TRUE(self) << self.error().text;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(self->exe, std::string(exe, static_cast<size_t>(n)));
  ASSERT_FALSE(self->argv.empty());
  EXPECT_EQ(self->argv[0], ::testing::internal::GetArgvs()[0]);
  EXPECT_EQ(self->argv, ::testing::internal::GetArgvs());
}

TEST(Plugins, RestartRunsTheSameCommandAgain) {
  velmo_testing::TempDir dir;
  auto marker = dir.path() / "restarted";
  auto before = own_command();
  ASSERT_TRUE(before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VELMO_TEST_RESTART_MARKER", marker.c_str(), 1);
    auto failed = restart();
    _exit(failed ? 3 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto text = velmo_core::fsio::read_file(marker);
  ASSERT_TRUE(text) << text.error().text;
  std::string expected = before->exe + '\n';
  for (const auto& a : before->argv) expected += a + '\n';
  EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace velmo_app_lib::plugins
