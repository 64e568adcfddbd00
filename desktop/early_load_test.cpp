#include "desktop/early_load.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "testing/board.hpp"
#include "testing/command_fixture.hpp"

namespace velmo_app_lib::early_load {
namespace {

using velmo_testing::TaskCommandTest;

class EarlyLoadTest : public TaskCommandTest {
 protected:
  void save_tabs(std::optional<std::vector<std::string>> tabs, int active) {
    velmo_core::config::State state;
    state.tabs = std::move(tabs);
    state.active_tab = active;
    ASSERT_TRUE(state.save(commands::state_path()));
  }
};

TEST_F(EarlyLoadTest, TheFirstFolderIsTheSavedActiveTabElseTheTarget) {
  velmo_testing::make_folder(work);
  velmo_testing::make_folder(repo / "Home");
  struct Case {
    std::optional<std::vector<std::string>> tabs;
    int active;
    std::optional<std::string> first;
  };
  const Case cases[] = {
      {std::vector<std::string>{"Work", "Home"}, 1, (repo / "Home").native()},
      {std::vector<std::string>{"Work", "Home"}, 2, std::nullopt},
      {std::vector<std::string>{}, 0, std::nullopt},
      // No tabs saved: the target, here the first folder by name.
      {std::nullopt, 0, (repo / "Home").native()},
  };
  for (const auto& c : cases) {
    save_tabs(c.tabs, c.active);
    EXPECT_EQ(first_folder(), c.first) << c.active;
  }
  velmo_testing::write(config / "config.toml", "");
  EXPECT_EQ(first_folder(), std::nullopt);
}

// The page's first load finds the early one done; a change made on disk after
// it was read answers as the disk has it, never as the early load found it.
TEST_F(EarlyLoadTest, ThePagesFirstLoadAnswersWhatTheDiskHoldsNow) {
  velmo_testing::write_page(work, 1, "A1:a");
  save_tabs(std::vector<std::string>{"Work"}, 0);
  for (bool changed : {false, true}) {
    start(states.commits);
    wait();
    if (changed) velmo_testing::write_page(work, 1, "B2:b");
    auto view = call("load_folder", {{"path", w}});
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.value["pages"][0]["cells"][changed ? 5 : 0]["title"], changed ? "b" : "a") << changed;
  }
}

}  // namespace
}  // namespace velmo_app_lib::early_load
