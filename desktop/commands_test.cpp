#include "desktop/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/bridge.hpp"
#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::commands {
namespace {

namespace fs = std::filesystem;

// Points the configuration directory at a temporary one for one test.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELMO_CONFIG_DIR", (dir / "config").c_str(), 1); }
  void TearDown() override { unsetenv("VELMO_CONFIG_DIR"); }
  velmo_testing::TempDir dir;
};

TEST_F(ConfigDirTest, GetConfigReadsTheSettingsAfreshEveryCall) {
  auto defaults = get_config();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(bridge::to_value(*defaults).dump(),
            R"({"gridWidth":960,"fontSize":15,"repo":null,"theme":{},"hasEditor":false,"hardcore":false,"checkUpdates":true})");
  velmo_testing::write(dir / "config/config.toml",
                       "repo = \"/r\"\neditor = \"vi\"\nfont_size = 99\nhardcore = true\n[theme]\nbgSoft = \"#111\"\nbg = 3\n");
  auto read = get_config();
  ASSERT_TRUE(read);
  EXPECT_EQ(bridge::to_value(*read).dump(),
            R"({"gridWidth":960,"fontSize":40,"repo":"/r","theme":{"bgSoft":"#111"},"hasEditor":true,"hardcore":true,"checkUpdates":true})");
  EXPECT_EQ(config_location(), (dir / "config/config.toml").string());
}

// The start clock is process-wide and its own tests drive it, so these run
// with it unset: the report is then empty, and still kept.
TEST_F(ConfigDirTest, StartupReportKeepsTheTextAsStartupLog) {
  velmo_testing::write(dir / "config/startup.log", "an older report");
  auto text = startup_report(0, {{"ui: bundle running", 5, std::nullopt}});
  ASSERT_TRUE(text);
  EXPECT_EQ(velmo_testing::read(dir / "config/startup.log"), *text);
  EXPECT_FALSE(fs::exists(dir / "config/startup.log.partial"));
}

TEST_F(ConfigDirTest, StartupReportFailsWhenTheLogCannotBeWritten) {
  velmo_testing::write(dir / "config", "a file where the directory should be");
  EXPECT_FALSE(startup_report(0, {}));
}

TEST(UpdatesReady, NeedsAnEndpointAndAKey) {
  struct Case {
    std::optional<context::Updater> updater;
    bool ready;
  } cases[] = {
      {std::nullopt, false},
      {context::Updater{{}, "RWQkey"}, false},
      {context::Updater{{"https://velmo.example/updates/latest.json"}, "  "}, false},
      {context::Updater{{"https://velmo.example/updates/latest.json"}, "RWQkey"}, true},
  };
  for (const auto& c : cases) {
    velmo_testing::FakeApp app;
    app.config.updater = c.updater;
    EXPECT_EQ(updates_ready(app), c.ready);
  }
}

TEST(AppReady, ShowsTheWindowOrPassesItsFailureOn) {
  velmo_testing::FakeWindow window;
  EXPECT_TRUE(app_ready(window));
  EXPECT_TRUE(window.shown);
  velmo_testing::FakeWindow gone;
  gone.fail_show = true;
  auto failed = app_ready(gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the window is gone");
}

TEST(AllowAssetsIn, GrantsThePathAsWrittenAndItsCanonicalForm) {
  velmo_testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  velmo_testing::FakeApp app;
  allow_assets_in(app, dir / "link");
  EXPECT_EQ(app.granted, (std::vector<fs::path>{dir / "link", fs::canonical(dir / "real")}));
  velmo_testing::FakeApp missing;
  allow_assets_in(missing, dir / "nowhere");
  EXPECT_EQ(missing.granted, (std::vector<fs::path>{dir / "nowhere"}));
}

TEST(Commits, KeepsTheFirstApplicationHandle) {
  velmo_testing::FakeApp first, second;
  Commits commits;
  EXPECT_EQ(commits.app(), nullptr);
  commits.set_app(&first);
  commits.set_app(&second);
  EXPECT_EQ(commits.app(), &first);
}

}  // namespace
}  // namespace velmo_app_lib::commands
