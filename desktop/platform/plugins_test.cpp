/*
 * Tests the plugin calls that the page reaches through lib::dispatch: the route table and its
 * grants, window state, event listeners, notifications, the launcher badge, chooser filters and
 * start folders, queued dialog answers, and restarting. Bus tests serve a fake server on a test
 * session bus, pump the default main context with iterate_until, and skip when no bus can be run.
 * Some tests leave process-wide state behind: the environment, the GSettings backend and the
 * dialog queue. So the chooser test must run before the automation test. The restart test
 * re-executes this binary, and a static initializer catches that second run before any test
 * starts.
 */
#include "desktop/platform/plugins.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/fsio.hpp"
#include "desktop/lib.hpp"
#include "testing/fake_app.hpp"
#include "testing/session_bus.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::plugins {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::json;

// The restart test's second run: record how it was started and end before
// any test runs again.
const bool restarted_run = [] {
  // Runs during static initialization, before gtest starts. When the marker variable is set, this
  // process is the re-executed copy. It writes its executable and arguments to the marker file,
  // one per line, and leaves without running any test.
  if (const char* marker = std::getenv("VELMO_TEST_RESTART_MARKER")) {
    auto self = own_command();
    std::ofstream out(marker);
    if (self) {
      out << self->exe << '\n';
      for (const auto& a : self->argv) out << a << '\n';
    }
    out.close();
    // _exit ends the half-started process at once, skipping exit handlers. Exit code 0 is what the
    // restart test checks for.
    _exit(0);
  }
  return false;
}();

// Builds a bridge call for `name` on `app`'s main window and dispatches it through the real plugin
// route table. `out` starts as the failure "unanswered", so a handler that never responds shows
// up. The respond callback captures `out` by reference, so only an answer given before dispatch
// returns is seen.
Answer call_plugin(velmo_testing::FakeApp& app, const std::string& name, json args = json::object()) {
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

// Gives each call a fresh FakeApp that lives only for the call. Use the other overload when the
// app's state must be checked afterwards.
Answer call_plugin(const std::string& name, json args = json::object()) {
  velmo_testing::FakeApp app;
  return call_plugin(app, name, std::move(args));
}

// Runs the main loop until `done` or 10 s.
template <class Done>
bool iterate_until(Done done) {
  // Pumps the default main context without blocking, so bus replies and timeouts that `done`
  // depends on get delivered. The last call of done() reports whether it held, not whether time
  // ran out.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Every name in the route table must be strictly less than the next, so the table is sorted with
// no duplicates. Every route must be granted by context::build's configuration and have a handler.
// Every grant must name a route with a handler.
TEST(Plugins, EveryGrantedCallHasARouteAndEveryRouteIsGranted) {
  auto table = lib::plugin_routes();
  auto config = context::build();
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  for (const auto& route : table) {
    EXPECT_TRUE(context::granted(config, route.name)) << route.name;
    EXPECT_TRUE(route.handler) << route.name;
  }
  for (const auto& grant : config.grants) {
    auto route = std::find_if(table.begin(), table.end(), [&](const lib::Route& r) { return r.name == grant; });
    EXPECT_TRUE(route != table.end() && route->handler) << grant << " is granted but has no handler";
  }
}

TEST(Plugins, WindowCallsReachTheCallersWindow) {
  velmo_testing::FakeApp app;
  // The cases run in order on this one app's main window, so each query sees what the command
  // before it changed. The window starts iconified, so the first query answers true and unminimize
  // flips it.
  app.main.iconified = true;
  struct Case {
    const char* command;
    json answer;
  } cases[] = {
      {"plugin:window|is_minimized", true},
      {"plugin:window|unminimize", nullptr},
      {"plugin:window|is_minimized", false},
      {"plugin:window|is_visible", false},
      {"plugin:window|show", nullptr},
      {"plugin:window|is_visible", true},
      {"plugin:window|is_focused", false},
      {"plugin:window|set_focus", nullptr},
      {"plugin:window|is_focused", true},
  };
  for (const auto& c : cases) {
    Answer a = call_plugin(app, c.command);
    EXPECT_TRUE(a.ok) << c.command;
    EXPECT_EQ(a.value, c.answer) << c.command;
  }
}

// Two listens on one event get distinct ids. The event stays heard until every id given for it has
// been unlistened.
TEST(Plugins, EventListenersComeAndGoById) {
  velmo_testing::FakeApp app;
  auto& heard = app.listeners();
  EXPECT_FALSE(heard.heard("committed"));
  Answer first = call_plugin(app, "plugin:event|listen", {{"event", "committed"}});
  Answer second = call_plugin(app, "plugin:event|listen", {{"event", "committed"}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value, second.value);
  EXPECT_TRUE(heard.heard("committed"));
  EXPECT_FALSE(heard.heard("show-hotkeys"));
  EXPECT_TRUE(call_plugin(app, "plugin:event|unlisten", {{"event", "committed"}, {"eventId", first.value}}).ok);
  EXPECT_TRUE(heard.heard("committed"));
  // Another event's id, or an id never given, stops nothing.
  EXPECT_TRUE(call_plugin(app, "plugin:event|unlisten", {{"event", "show-hotkeys"}, {"eventId", second.value}}).ok);
  EXPECT_TRUE(call_plugin(app, "plugin:event|unlisten", {{"event", "committed"}, {"eventId", 999}}).ok);
  EXPECT_TRUE(heard.heard("committed"));
  EXPECT_TRUE(call_plugin(app, "plugin:event|unlisten", {{"event", "committed"}, {"eventId", second.value}}).ok);
  EXPECT_FALSE(heard.heard("committed"));
  // Taps are listened for under kNotificationAction, the same event a tapped notification is
  // emitted on.
  Answer taps = call_plugin(app, "plugin:notification|listen");
  ASSERT_TRUE(taps.ok);
  EXPECT_TRUE(heard.heard(kNotificationAction));
  heard.clear();
  EXPECT_FALSE(heard.heard(kNotificationAction));
  // A negative id is refused by the bridge before unlisten runs. The error text names the
  // argument, the command and the expected u32.
  EXPECT_EQ(call_plugin(app, "plugin:event|unlisten", {{"event", "committed"}, {"eventId", -1}}).value,
            "invalid args `eventId` for command `plugin:event|unlisten`: invalid value: integer `-1`, expected u32");
}

// Introspection for the fake notification server. Notify takes the app name, replaces id, icon,
// summary, body, actions, hints and timeout. It returns the id that ActionInvoked and
// NotificationClosed later carry.
constexpr const char* kNotificationsXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification server that records what it was asked to show. A slow one
// holds its answers to Notify until `answer_held` (or, so that a caller that
// waits for it still ends, until 10 s after the first).
struct FakeNotificationServer {
  // What one Notify asked for. The app name, icon, hints and timeout are read but not kept.
  struct Shown {
    std::string summary, body;
    std::vector<std::string> actions;
  };
  // Guards shown, held and answered, which both the handler and the test's polling touch.
  std::mutex mutex;
  std::vector<Shown> shown;
  // When set, Notify replies are parked in `held` instead of sent, until answer_held.
  bool slow = false;
  // Each parked invocation with the id it will be answered with: the notification's 1-based
  // position in `shown`.
  std::vector<std::pair<GDBusMethodInvocation*, guint32>> held;
  // How many Notify calls have been replied to. The slow test checks that it stays 0 while notify
  // returns.
  size_t answered = 0;
  velmo_testing::SessionBus::Handler handler = [this](const std::string& method, GVariant* parameters,
                                                       GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    }
    if (method == "GetServerInformation")
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmo", "1", "1.2"));
    if (method == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The & forms borrow strings from `parameters`. The actions iterator and the hints reference
      // are released right after use.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Shown s{summary, body, {}};
      const gchar* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) s.actions.emplace_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      std::lock_guard lock(mutex);
      shown.push_back(std::move(s));
      if (!slow) {
        ++answered;
        // Ids are 1-based positions in `shown`, so the second notification gets id 2. The tap test
        // relies on that.
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(shown.size())));
      }
      held.emplace_back(invocation, guint32(shown.size()));
      // Only the first parked call starts the 10 s limit. That one timer then answers every call
      // parked by then.
      if (held.size() == 1) {
        GSource* limit = g_timeout_source_new_seconds(10);
        g_source_set_callback(
            limit,
            [](gpointer server) -> gboolean {
              static_cast<FakeNotificationServer*>(server)->answer_held();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // Attaches to the handler's thread-default context, or to the global default context when
        // none was pushed.
        g_source_attach(limit, g_main_context_get_thread_default());
        g_source_unref(limit);
      }
      // Returns without a reply. The invocation stays in `held` until answer_held replies to it.
      return;
    }
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  };
  size_t count() {
    std::lock_guard lock(mutex);
    return shown.size();
  }
  size_t answers() {
    std::lock_guard lock(mutex);
    return answered;
  }
  // Answers every Notify held so far, and those to come at once.
  void answer_held() {
    std::lock_guard lock(mutex);
    // Clearing `slow` first means any Notify that arrives after this is answered at once.
    slow = false;
    // Each parked reply carries the id fixed when its call arrived, so ids follow the order of
    // arrival, not the order of answering.
    for (auto [invocation, id] : held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    answered += held.size();
    held.clear();
  }
};

// The person taps notification `id`: its button for `action` "tap", the
// notification itself for "default". What reached the page by the time
// anything did.
std::vector<std::pair<std::string, json>> tap(velmo_testing::SessionBus& bus, velmo_testing::FakeApp& app, guint32 id,
                                              const char* action) {
  // Emits ActionInvoked on the notification path and interface, as a server would. It then pumps
  // the main loop until the app has recorded any event, or 10 s pass.
  bus.emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
           g_variant_new("(us)", id, action));
  iterate_until([&] {
    std::lock_guard lock(app.mutex);
    return !app.events.empty();
  });
  // Returns every recorded event, so a tap that produced more than one is caught.
  std::lock_guard lock(app.mutex);
  return app.events;
}

// Both notifications carry page id 7 but get server ids 1 and 2. Tapping id 2 must hand back the
// second one's title, so the plugin has to map taps by the server's id, not the page's.
TEST(Plugins, ATappedNotificationReachesThePageWithItsExtraData) {
  velmo_testing::SessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  FakeNotificationServer server;
  ASSERT_TRUE(bus.serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                        &server.handler));
  velmo_testing::FakeApp app;
  ASSERT_TRUE(call_plugin(app, "plugin:notification|listen").ok);
  json extra = {{"kind", "inbox"}, {"folder", "Work"}};
  for (const char* title : {"Captured", "Work (inbox)"}) {
    Answer a = call_plugin(app, "plugin:notification|notify",
                           {{"options", {{"id", 7}, {"title", title}, {"body", "Pay rent"}, {"extra", extra}}}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  // notify returns before the server is asked, so the test waits until both Notify calls have
  // arrived.
  ASSERT_TRUE(iterate_until([&] { return server.count() == 2; }));
  {
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.shown[1].summary, "Work (inbox)");
    EXPECT_EQ(server.shown[1].body, "Pay rent");
    // Two actions are offered, both labelled Open: "default", a click on the notification itself,
    // and a "tap" button.
    EXPECT_EQ(server.shown[1].actions, (std::vector<std::string>{"default", "Open", "tap", "Open"}));
  }
  // Server id 2 is the second Notify. Its payload carries the page's own id 7, not the server's.
  auto events = tap(bus, app, 2, "tap");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kNotificationAction);
  EXPECT_EQ(events[0].second,
            json({{"actionId", "tap"},
                  {"notification", {{"id", 7}, {"title", "Work (inbox)"}, {"body", "Pay rent"}, {"extra", extra}}}}));
}

TEST(Plugins, ANotificationServerSlowToAnswerHoldsNeitherTheCallerNorTheMainLoop) {
  FakeNotificationServer server;
  // Set before the server is served, so even the first Notify is parked.
  server.slow = true;
  velmo_testing::SessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  ASSERT_TRUE(bus.serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                        &server.handler));
  velmo_testing::FakeApp app;
  ASSERT_TRUE(call_plugin(app, "plugin:notification|listen").ok);
  constexpr size_t kBurst = 20;
  for (size_t i = 0; i < kBurst; ++i) {
    Answer a = call_plugin(app, "plugin:notification|notify",
                           {{"options", {{"title", "Captured"}, {"body", fmt::format("capture {}", i)},
                                         {"extra", {{"kind", "captured"}, {"n", i}}}}}});
    ASSERT_TRUE(a.ok) << a.value;
    // answers() still at 0 shows that notify returned while its reply was outstanding.
    ASSERT_EQ(server.answers(), 0u) << "notification " << i << " waited for the server's answer";
  }
  // The window's keys and frames come through the main loop: it goes on
  // while every notification waits for its answer.
  size_t frames = 0;
  // An idle source that counts main-loop turns. A nonzero count shows the loop kept running while
  // every reply was parked.
  guint drawing = g_idle_add(
      [](gpointer count) -> gboolean {
        ++*static_cast<size_t*>(count);
        return G_SOURCE_CONTINUE;
      },
      &frames);
  // Waits until all 20 Notify calls have reached the server. None has been answered yet.
  ASSERT_TRUE(iterate_until([&] { return server.count() == kBurst; }));
  EXPECT_EQ(server.answers(), 0u);
  EXPECT_GT(frames, 0u);
  g_source_remove(drawing);
  // Once answered, a click still reaches the page with its own data.
  server.answer_held();
  // Server id 12 is the twelfth Notify, where i = 11. So its body is "capture 11" and its extra
  // has n = 11.
  auto events = tap(bus, app, 12, "default");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["notification"]["body"], "capture 11");
  EXPECT_EQ(events[0].second["notification"]["extra"], json({{"kind", "captured"}, {"n", 11}}));
}

TEST(Plugins, TheBadgeCountGoesToTheLauncherEntryOfTheDesktopFile) {
  velmo_testing::SessionBus bus;
  if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  // A dock that records what the launcher entries say.
  std::mutex mutex;
  std::vector<std::string> heard;
  // Records each LauncherEntry signal heard on the bus as its member name followed by its printed
  // parameters.
  velmo_testing::SessionBus::SignalHandler dock = [&](const std::string& member, GVariant* parameters) {
    gchar* text = g_variant_print(parameters, FALSE);
    std::lock_guard lock(mutex);
    heard.push_back(member + " " + text);
    g_free(text);
  };
  bus.listen("com.canonical.Unity.LauncherEntry", &dock);
  velmo_testing::FakeApp app;
  // 3 shows the count. A null value and no value both mean no badge, which is sent as count 0 with
  // count-visible false.
  EXPECT_TRUE(call_plugin(app, "plugin:window|set_badge_count", {{"value", 3}}).ok);
  EXPECT_TRUE(call_plugin(app, "plugin:window|set_badge_count", {{"value", nullptr}}).ok);
  EXPECT_TRUE(call_plugin(app, "plugin:window|set_badge_count").ok);
  // -1 is refused by the bridge before set_badge_count runs, so it emits nothing and three signals
  // are expected in all.
  EXPECT_EQ(call_plugin(app, "plugin:window|set_badge_count", {{"value", -1}}).value,
            "invalid args `value` for command `plugin:window|set_badge_count`: invalid value: integer `-1`, expected u32");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls with short sleeps, without pumping the main loop, until three signals have arrived or 10
  // s have passed.
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (heard.size() >= 3 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  const std::string hidden =
      "Update ('application://app.velmo.desktop.desktop', {'count': <int64 0>, 'count-visible': <false>})";
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "Update ('application://app.velmo.desktop.desktop', {'count': <int64 3>, 'count-visible': <true>})",
                       hidden, hidden}));
}

TEST(Plugins, TheBadgeIsSilentWithoutASessionBus) {
  velmo_testing::TempDir dir;
  // The address names a socket that does not exist in a fresh temp dir. The call must still answer
  // ok.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  Answer a = call_plugin("plugin:window|set_badge_count", {{"value", 2}});
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(a.ok) << a.value;
}

// Letters become bracketed lower and upper pairs, digits and dots pass through, and glob syntax is
// bracketed alone. For example, "a[1]" gives *.[aA][[]1[]].
TEST(Plugins, FilterExtensionsMatchInAnyCase) {
  struct Case {
    const char* extension;
    const char* pattern;
  } cases[] = {
      {"png", "*.[pP][nN][gG]"}, {"JPG", "*.[jJ][pP][gG]"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"mp4", "*.[mM][pP]4"},    {"*", "*"},                {"a[1]", "*.[aA][[]1[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_pattern(c.extension), c.pattern) << c.extension;
}

// Each malformed argument is refused, and the error text names the argument, the command and what
// was expected.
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
      {"plugin:dialog|open", {{"options", {{"filters", {{{"name", "Images"}}}}}}},
       "invalid args `options` for command `plugin:dialog|open`: missing field `extensions`"},
      {"plugin:dialog|save", {{"options", {{"filters", {{{"name", "Images"}, {"extensions", "png"}}}}}}},
       "invalid args `options` for command `plugin:dialog|save`: invalid type: string \"png\", expected a sequence"},
      {"plugin:notification|notify", {{"options", {{"title", "t"}, {"extra", "kind"}}}},
       "invalid args `options` for command `plugin:notification|notify`: invalid type: string \"kind\", expected a map"},
      {"plugin:notification|notify", {{"options", {{"title", "t"}, {"id", 4294967296}}}},
       "invalid args `options` for command `plugin:notification|notify`: invalid value: integer `4294967296`, expected "
       "i32"},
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

// Reads the options the way the dialog routes do, without opening a dialog. A null `multiple`
// reads as false.
TEST(Plugins, ReadsDialogOptions) {
  const bridge::param::OpenOptions open_p{"options"};
  const bridge::param::SaveOptions save_p{"options"};
  bridge::Call c;
  c.name = "plugin:dialog|open";
  c.args = json{{"options", {{"title", "Pick"}, {"defaultPath", "/tmp"}, {"directory", true}, {"multiple", nullptr},
                              {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}},
                                           {{"name", "All"}, {"extensions", {"*"}}}}}}}};
  auto o = bridge::read(open_p, c);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->title, "Pick");
  EXPECT_EQ(o->default_path, "/tmp");
  EXPECT_TRUE(o->directory);
  EXPECT_FALSE(o->multiple);
  ASSERT_EQ(o->filters.size(), 2u);
  EXPECT_EQ(o->filters[0].name, "Images");
  EXPECT_EQ(o->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(o->filters[1].extensions, (std::vector<std::string>{"*"}));
  // A save dialog neither picks folders nor several files.
  c.name = "plugin:dialog|save";
  // directory and multiple given to a save are dropped, and a title that was not given stays
  // unset.
  c.args = json{{"options", {{"directory", true}, {"multiple", true}}}};
  auto s = bridge::read(save_p, c);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->directory);
  EXPECT_FALSE(s->multiple);
  EXPECT_FALSE(s->title);
}

TEST(Plugins, QueuedDialogAnswersComeInOrderAndThenCancel) {
  velmo_testing::TempDir dir;
  const auto queue = dir / "answers";
  EXPECT_EQ(take_queued_answer(queue), json(nullptr)) << "no file yet";
  // Four lines, the last without a newline: a path with a space, an explicit null, a line that is
  // not JSON, and another path.
  velmo_testing::write(queue, "\"/home/a b/tasks\"\nnull\nnot json\n\"/x\"");
  // One line comes off per call. The non-JSON line answers null, and once the file is empty every
  // further call answers null too.
  for (json want : {json("/home/a b/tasks"), json(nullptr), json(nullptr), json("/x"), json(nullptr)})
    EXPECT_EQ(take_queued_answer(queue), want);
  // Each take writes the remaining lines back, so after the last one the file still exists but is
  // empty.
  EXPECT_EQ(velmo_core::fsio::read_file(queue).value_or("?"), "");
}

// Where a chooser came up: the folder it showed, and the name a save chooser
// offered.
struct ChooserStart {
  std::string folder;
  std::string name;
  bool operator==(const ChooserStart&) const = default;
  // Lets gtest print a mismatch as the folder and the name, each in quotes.
  friend void PrintTo(const ChooserStart& s, std::ostream* out) { *out << '"' << s.folder << "\" \"" << s.name << '"'; }
};

// Makes the call, which opens a chooser and waits for the person; in their
// place, notes where the chooser came up once it shows a folder (or that it
// shows none, five seconds after it came up: GTK's own choice may be the
// recent files), and cancels it. Null when no chooser came up.
std::optional<ChooserStart> where_chooser_opens(const std::string& command, const json& options) {
  // Shared with the timer: `seen` once a chooser has been read, and how many 20 ms ticks a mapped
  // chooser has shown no folder.
  struct Watch {
    std::optional<ChooserStart> seen;
    int ticks_up = 0;
  } watch;
  // The call blocks inside the dialog run, so the chooser can only be inspected and cancelled from
  // this timer. The dialog run keeps pumping the timer every 20 ms.
  guint source = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto& watch = *static_cast<Watch*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w && !watch.seen; w = w->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
          gchar* folder = gtk_file_chooser_get_current_folder(chooser);
          // While no folder is shown, keep waiting. After 250 ticks of 20 ms, the five seconds are
          // up and "(none)" is recorded.
          if (!folder && ++watch.ticks_up < 250) continue;
          watch.seen = ChooserStart{folder ? folder : "(none)", ""};
          g_free(folder);
          if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            watch.seen->name = name ? name : "";
            g_free(name);
          }
          // Cancelling ends the dialog run, so call_plugin gets back an empty choice and answers
          // null.
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
        }
        g_list_free(windows);
        return watch.seen ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &watch);
  Answer answer = call_plugin(command, {{"options", options}});
  // The timer removes itself once it has seen a chooser. It is still attached only when none came
  // up.
  if (!watch.seen) g_source_remove(source);
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, json(nullptr)) << "cancelled";
  return watch.seen;
}

// Needs a display: ctest runs it under xvfb-run. It opens real choosers, so it
// must come before the test that makes every dialog answer from a queue.
TEST(Choosers, OpenFromTheHomeDirectoryNotWhereTheProgramWasStarted) {
  // gtk_init_check fails when there is no display, and the test is then skipped.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // The chooser keeps its size and such in the settings: in memory here.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  velmo_testing::TempDir dir;
  fs::create_directories(dir / "started here");
  fs::create_directories(dir / "elsewhere" / "sub");
  const std::string home = g_get_home_dir();
  ASSERT_TRUE(fs::is_directory(home)) << home;
  const fs::path was = fs::current_path();
  // The working directory moves to "started here", so a chooser that opened from there would
  // differ from home. The old directory is restored at the end.
  fs::current_path(dir / "started here");
  const std::string elsewhere = (dir / "elsewhere").string();
  struct Case {
    std::string command;
    json options;
    ChooserStart start;
  };
  // A relative defaultPath is taken under home: "tasks" opens a save chooser in home offering the
  // name tasks. A full directory opens there. A full file path opens its parent and offers its
  // file name.
  for (const Case& c : std::vector<Case>{
           // "Use a git repo I have" and "Make a new repo" on the first-run screen.
           {"plugin:dialog|open", {{"directory", true}}, {home, ""}},
           {"plugin:dialog|save", {{"title", "Make a new repo"}, {"defaultPath", "tasks"}}, {home, "tasks"}},
           // A path given in full is where the chooser opens.
           {"plugin:dialog|open", {{"directory", true}, {"defaultPath", elsewhere}}, {elsewhere, ""}},
           {"plugin:dialog|save", {{"defaultPath", elsewhere + "/sub/new.md"}}, {elsewhere + "/sub", "new.md"}},
       }) {
    EXPECT_EQ(where_chooser_opens(c.command, c.options), c.start) << c.command << " " << c.options;
  }
  fs::current_path(was);
}

// The queue stays set for the rest of the process; no test after this one
// opens a dialog.
TEST(Plugins, UnderAutomationTheDialogsAnswerFromTheQueue) {
  velmo_testing::TempDir dir;
  const auto queue = dir / "answers";
  velmo_testing::write(queue, "\"/chosen\"\n\"/saved\"\n");
  // From here on, every open and save in this process reads the queue. The third call finds the
  // file empty and answers null, as a cancel would.
  answer_dialogs_from(queue);
  velmo_testing::FakeApp app;
  Answer open = call_plugin(app, "plugin:dialog|open", {{"options", {{"directory", true}}}});
  Answer save = call_plugin(app, "plugin:dialog|save", {{"options", {{"title", "Make a new repo"}, {"defaultPath", "tasks"}}}});
  Answer cancel = call_plugin(app, "plugin:dialog|open", {{"options", json::object()}});
  EXPECT_EQ(open.value, "/chosen");
  EXPECT_EQ(save.value, "/saved");
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.value, json(nullptr));
}

TEST(Plugins, NotificationsNeedNoPermissionAndAnswerWithoutAServer) {
  EXPECT_EQ(call_plugin("plugin:notification|is_permission_granted", json::object()).value, true);
  EXPECT_EQ(call_plugin("plugin:notification|request_permission", json::object()).value, "granted");
  // No session bus here, so no notification server either.
  velmo_testing::TempDir dir;
  // The address names a socket that does not exist, so no notification server can be reached.
  // notify must still answer ok with null.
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
  // readlink writes no terminating NUL, so only the n bytes it returned make up the path.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(self->exe, std::string(exe, static_cast<size_t>(n)));
  ASSERT_FALSE(self->argv.empty());
  EXPECT_EQ(self->argv[0], ::testing::internal::GetArgvs()[0]);
  // The arguments must match gtest's saved argv exactly, the program name first.
  EXPECT_EQ(self->argv, ::testing::internal::GetArgvs());
}

TEST(Plugins, RestartRunsTheSameCommandAgain) {
  velmo_testing::TempDir dir;
  auto marker = dir.path() / "restarted";
  auto before = own_command();
  ASSERT_TRUE(before);
  // The child sets the marker variable and calls restart. The re-executed copy is caught by
  // restarted_run during static initialization, records its command and exits 0.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VELMO_TEST_RESTART_MARKER", marker.c_str(), 1);
    auto failed = restart();
    // Reached only when exec did not replace the process. Exit 3 means restart reported a failure,
    // exit 2 that it returned success. Either way, the exit status check below fails.
    _exit(failed ? 3 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto text = velmo_core::fsio::read_file(marker);
  ASSERT_TRUE(text) << text.error().text;
  // The re-run must see the same executable and arguments, one per line, that this process had
  // before forking.
  std::string expected = before->exe + '\n';
  for (const auto& a : before->argv) expected += a + '\n';
  EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace velmo_app_lib::plugins
