/*
 * Drives the desktop command layer through gtest and checks its answers, the files it leaves on
 * disk and the git history it makes. ConfigDirTest points the VELMO_CONFIG_DIR environment
 * variable at a temporary directory, so the settings and state readers see only what each test
 * writes there. The CommandTest and TaskCommandTest fixtures run commands by name: call gives an
 * ok flag and a JSON value, and reply gives the answer as text, with "error: " before a failure's
 * text. Refusal tests take a files() snapshot before a command and compare it afterwards, and they
 * use queued() to show that no commit was asked for.
 */
#include "desktop/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/git.hpp"
#include "core/page.hpp"
#include "core/postponed.hpp"
#include "desktop/bridge.hpp"
#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/command_fixture.hpp"
#include "testing/fake_app.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using bridge::json;
using velmo_core::cell::Cell;
using velmo_core::paths::PageId;
using velmo_testing::CommandTest;
using velmo_testing::TaskCommandTest;

// Points the configuration directory at a temporary one for one test.
class ConfigDirTest : public ::testing::Test {
 protected:
  // The final 1 replaces any value already in the environment, so a real settings directory is
  // never read; dir/config need not exist yet, and get_config then answers defaults.
  void SetUp() override { setenv("VELMO_CONFIG_DIR", (dir / "config").c_str(), 1); }
  // Removed after every test so a later plain TEST, which has no such fixture, does not read a
  // directory that belonged to an earlier one.
  void TearDown() override { unsetenv("VELMO_CONFIG_DIR"); }
  velmo_testing::TempDir dir;
};

// The defaults come first, then a file whose values are clamped or dropped, then a file that does
// not parse, so each step depends on the state the previous one left.
TEST_F(ConfigDirTest, GetConfigReadsTheSettingsAfreshEveryCall) {
  // No config.toml exists yet, so this is the default record; repo and problem are null and the
  // theme is empty.
  auto defaults = get_config();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(bridge::to_value(*defaults).dump(),
            R"({"gridWidth":960,"fontSize":15,"repo":null,"theme":{},"hasEditor":false,"hardcore":false,)"
            R"("checkUpdates":true,"problem":null,"broken":false})");
  const std::string file = (dir / "config/config.toml").string();
  velmo_testing::write(file,
                       "repo = \"/r\"\neditor = \"vi\"\nfont_size = 99\nhardcore = true\n[theme]\nbgSoft = \"#111\"\nbg = 3\n");
  auto read = get_config();
  ASSERT_TRUE(read);
  const std::string settings =
      R"({"gridWidth":960,"fontSize":40,"repo":"/r","theme":{"bgSoft":"#111"},"hasEditor":true,"hardcore":true,)"
      R"("checkUpdates":true,)";
  // The only problem reported is the clamp of 99 down to 40; the dropped numeric theme entry adds
  // no problem text, and a set editor shows only as hasEditor true.
  EXPECT_EQ(bridge::to_value(*read).dump(),
            settings + R"("problem":")" + file +
                R"(, line 3: font_size = 99 is more than 40, so Velmo uses 40.","broken":false})");
  // config_location names the same file whose path appears in the problem text.
  EXPECT_EQ(config_location(), file);

  // A slip in the editor leaves the settings last read in force, and says where it is.
  velmo_testing::write(file, "repo = \"/r\"\neditor = \"vi\n");
  auto broken = get_config();
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->repo, "/r");
  EXPECT_EQ(broken->font_size, 40);
  EXPECT_TRUE(broken->broken);
  ASSERT_TRUE(broken->problem);
  EXPECT_TRUE(broken->problem->starts_with(file + " does not parse: ")) << *broken->problem;
  // Only the line of the parse error is checked; the column is left open because its text is not
  // fixed here.
  EXPECT_NE(broken->problem->find("(line 2, column "), std::string::npos) << *broken->problem;
  // repo_of still uses the kept repository while the file is broken: /r/Work lies below /r, so /r
  // is answered.
  EXPECT_EQ(repo_of("/r/Work").value(), "/r");
}

// The start clock is process-wide and its own tests drive it, so these run
// with it unset: the report is then empty, and still kept.
TEST_F(ConfigDirTest, StartupReportKeepsTheTextAsStartupLog) {
  // An earlier log must be replaced, not appended to: the read below compares the whole file with
  // the new text.
  velmo_testing::write(dir / "config/startup.log", "an older report");
  // Origin 0 and one mark holding a label, a number and no third value.
  auto text = startup_report(0, {{"ui: bundle running", 5, std::nullopt}});
  ASSERT_TRUE(text);
  EXPECT_EQ(velmo_testing::read(dir / "config/startup.log"), *text);
  // No .partial file may remain beside the log once the report has been written.
  EXPECT_FALSE(fs::exists(dir / "config/startup.log.partial"));
}

TEST_F(ConfigDirTest, StartupReportFailsWhenTheLogCannotBeWritten) {
  // A regular file sits where the config directory should be, so the log's directory cannot be
  // made and startup_report returns an error rather than text.
  velmo_testing::write(dir / "config", "a file where the directory should be");
  EXPECT_FALSE(startup_report(0, {}));
}

// The updater must have at least one endpoint and a key that is not blank: an empty endpoint list
// fails, and a key of two spaces counts as no key.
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
    // A new FakeApp for each case, so an updater set by one case cannot carry into the next.
    velmo_testing::FakeApp app;
    app.config.updater = c.updater;
    EXPECT_EQ(updates_ready(app), c.ready);
  }
}

// app_ready shows the window when it can; when showing fails, the window's own error text is
// passed on unchanged as the failure.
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

// A link is granted both as written and in canonical form, so link/x and real/x both reach the
// assets.
TEST(AllowAssetsIn, GrantsThePathAsWrittenAndItsCanonicalForm) {
  velmo_testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  velmo_testing::FakeApp app;
  allow_assets_in(app, dir / "link");
  // The form as written comes first, then the canonical one; the vector comparison also checks
  // that order.
  EXPECT_EQ(app.granted, (std::vector<fs::path>{dir / "link", fs::canonical(dir / "real")}));
  velmo_testing::FakeApp missing;
  // A path that does not exist has no canonical form, so only the path as written is granted and
  // no error is raised.
  allow_assets_in(missing, dir / "nowhere");
  EXPECT_EQ(missing.granted, (std::vector<fs::path>{dir / "nowhere"}));
}

// The handle starts null, and once set it stays fixed: a second set_app is ignored.
TEST(Commits, KeepsTheFirstApplicationHandle) {
  velmo_testing::FakeApp first, second;
  Commits commits;
  EXPECT_EQ(commits.app(), nullptr);
  commits.set_app(&first);
  commits.set_app(&second);
  EXPECT_EQ(commits.app(), &first);
}

// ---- Helpers of every command ----

TEST_F(ConfigDirTest, RepoOfComparesWholeComponentsAndFallsBackToTheParent) {
  // With a repository configured, a path equal to it or below it, compared component by component,
  // answers that repository. tasks2 and task share only a string prefix with tasks, so they fall
  // back to their parent directory. Doubled and trailing slashes are ignored, so /x/y/z/ has
  // parent /x/y. Only / and the empty path have no parent.
  struct Case {
    std::string path;
    std::string repo;  // "error: ..." for a failure
  } with_repo[] = {
      {"/Users/me/tasks/work", "/Users/me/tasks"},
      {"/Users/me/tasks", "/Users/me/tasks"},
      {"/Users/me/tasks//work/", "/Users/me/tasks"},
      {"/Users/me/tasks2/work", "/Users/me/tasks2"},
      {"/Users/me/task", "/Users/me"},
      {"/x/y/z/", "/x/y"},
      {"/x", "/"},
      {"/", "error: / has no parent directory"},
      {"", "error:  has no parent directory"},
  };
  // Only repo is set here; for paths outside /Users/me/tasks the parent rule applies.
  velmo_testing::write(dir / "config/config.toml", "repo = \"/Users/me/tasks\"\n");
  for (const auto& c : with_repo) {
    auto repo = repo_of(c.path);
    // Success and failure are folded into one string so one table column can hold both. The empty
    // path gives two spaces, because its name is printed as empty before "has no parent".
    EXPECT_EQ(repo ? repo->string() : "error: " + repo.error().text, c.repo) << c.path;
  }
  // With no settings file, every path answers its parent: /Users/me/tasks/work now gives
  // /Users/me/tasks through that rule, not through a configured repository.
  fs::remove(dir / "config/config.toml");
  EXPECT_EQ(repo_of("/x/y/z").value(), "/x/y");
  EXPECT_EQ(repo_of("/Users/me/tasks/work").value(), "/Users/me/tasks");
}

// A key is "page-" and a decimal number from 1 to 255 with no leading zero, in lower case, with
// nothing after it; page_key and page_from_key invert each other for 12.
TEST(PageKeys, OnlyCanonicalKeysOfPagesOneTo255) {
  EXPECT_EQ(page_key(PageId(12)), "page-12");
  EXPECT_EQ(page_from_key("page-12")->number(), 12);
  EXPECT_EQ(page_from_key("page-255")->number(), 255);
  // Each bad key, the empty one included, is quoted exactly in "no such page: ..." so the caller
  // sees what it sent.
  for (const char* bad : {"page-012", "page-0", "page-256", "Page-3", "3", "page-3.toml", "page-", ""}) {
    auto page = page_from_key(bad);
    ASSERT_FALSE(page) << bad;
    EXPECT_EQ(page.error().text, fmt::format("no such page: {}", bad));
  }
}

// A cell is an upper-case column A to D and a single row digit 1 to 4, a 4×4 grid, mapped to
// zero-based column and row: B3 gives column 1 and row 2, and D4 gives 3 and 3.
TEST(CellTexts, AreExactlyAColumnLetterAndARowDigit) {
  EXPECT_EQ(cell_of("A1"), (Cell{0, 0}));
  EXPECT_EQ(cell_of("B3"), (Cell{1, 2}));
  EXPECT_EQ(cell_of("D4"), (Cell{3, 3}));
  // Lower case, row 5, column E, two row digits, surrounding spaces, row 0, the empty text and a
  // lone letter are all refused.
  for (const char* bad : {"a1", "A5", "E1", "A10", " A1", "A1 ", "A0", "", "A"}) EXPECT_FALSE(cell_of(bad)) << bad;
}

// A folder path must be absolute and not the root, and it may hold no .. component; doubled
// slashes, a trailing slash and a . component are accepted.
TEST(FolderPaths, MustBeAbsoluteWithoutDotComponents) {
  for (const char* good : {"/r/Work", "/r//Work/", "/r/./Work", "/Work"}) EXPECT_TRUE(folder_path(good)) << good;
  // Every refusal gives the same "is not an absolute folder path" text, whatever the reason,
  // including the empty path and /.
  for (const char* bad : {"r/Work", "", "/", "/r/../etc", "/r/Work/..", "..", "./Work", "/r/Work/../Home"}) {
    auto p = folder_path(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().text, fmt::format("{} is not an absolute folder path", bad));
  }
  // The string is built with an explicit length of 10 so the embedded NUL stays in it; a path
  // holding a NUL byte is refused.
  EXPECT_FALSE(folder_path(std::string("/r/Work\0/x", 10)));
}

// Only real directories are listed: the link Linked, the dot-directories .git and .hidden, assets
// and the file 0123.md are all left out.
TEST(FoldersIn, ListsDirectoriesButNotLinksHiddenOnesOrAssets) {
  velmo_testing::TempDir dir;
  for (const char* d : {"Work", "Home", ".git", ".hidden", "assets"}) fs::create_directories(dir / d);
  fs::create_directory_symlink(dir / "Home", dir / "Linked");
  velmo_testing::write(dir / "0123.md", "# a capture\n");
  fs::create_directories(dir / "Caf\xE9");  // Latin-1, not UTF-8: no path could name it as text
  auto names = folders_in(dir.path());
  ASSERT_TRUE(names);
  // folders_in gives no fixed order, so the names are sorted before they are compared.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Home", "Work"}));
  // A directory that does not exist is an error, not an empty list.
  EXPECT_FALSE(folders_in(dir / "missing"));
}

// One worker per repository: messages within the window make one commit under
// the latest, and a command for another repository makes the old worker commit
// at once.
TEST_F(CommandTest, RecordSharesOneWorkerPerRepositoryAndReplacesItForAnother) {
  // A second repository with its own first commit, so that a worker for it can be told apart from
  // the configured one.
  velmo_testing::TempDir other_dir;
  fs::path other = velmo_testing::init_repo(other_dir / "other");
  velmo_testing::commit_file(other, "README.md", "x\n", "start");
  velmo_testing::write(repo / "Work/a.md", "a\n");
  // Work and Home both resolve to the configured repository, so the two messages share one worker,
  // and only the later message appears in the log.
  record(states.commits, (repo / "Work").native(), "velmo: first");
  velmo_testing::write(repo / "Work/b.md", "b\n");
  record(states.commits, (repo / "Home").native(), "velmo: second");
  velmo_testing::write(other / "Work/c.md", "c\n");
  // other lies outside the configured repository, so repo_of falls back to its parent, the other
  // repository. That replaces the worker, and the replaced worker commits at once.
  record(states.commits, (other / "Work").native(), "velmo: third");  // not in the configured repository
  {
    // The worker is read under its mutex, which the commit thread may hold; its first member is
    // the repository it serves.
    std::lock_guard lock(states.commits.mutex);
    EXPECT_EQ(states.commits.worker->first, other);
  }
  // The replaced worker committed once, under the latest message.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The commit runs off this thread, so this polls every 20 ms, for up to 10 seconds, until HEAD
  // moves past "start".
  while (head() == "start" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // a.md and b.md went into one commit under the second message, and the clean status shows that
  // nothing was left out.
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "--format=%s"}), "velmo: second\nstart\n");
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
  std::string last;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The other repository's commit waits for its own window, so this polls for up to 10 seconds
  // until its subject changes.
  while ((last = velmo_testing::run_git(other, {"log", "-1", "--format=%s"})) == "start\n" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(last, "velmo: third\n");
}

TEST_F(CommandTest, RecordForAPathWithoutARepositoryQueuesNothing) {
  // / has no parent, so repo_of fails and record gives up without queuing a commit.
  record(states.commits, "/", "velmo: nowhere");
  EXPECT_FALSE(queued());
}

// ---- Folder view and loading ----

std::string empty_cells(std::initializer_list<const char*> cells) {
  // Builds the JSON of unoccupied cells, each with a leading comma so it can follow a cell already
  // written; the doubled braces are fmt's escaped literal braces. For {"A2"} it gives
  // ,{"cell":"A2","id":null,"title":null,"star":false,"body":""}.
  std::string out;
  for (const char* c : cells) out += fmt::format(R"(,{{"cell":"{}","id":null,"title":null,"star":false,"body":""}})", c);
  return out;
}

TEST_F(CommandTest, LoadFolderGivesTheWholeBoardAsOneRecord) {
  fs::path work = repo / "Work";
  velmo_testing::write_task(work, "a", "# Buy milk\n");
  velmo_testing::write_task(work, "b", "Call Bo\n\nabout the \"roof\"\n");
  velmo_testing::write_task(work, "c", "# b\n");
  velmo_testing::write_task(work, "d", "# a\n");
  velmo_testing::write_task(work, "e", "# c\n");
  velmo_core::page::Page page;
  page.name = "Today";
  // A1 holds task a without a star; B2 holds task b with one.
  page.set(Cell{0, 0}, {velmo_testing::tid("a"), false});
  page.set(Cell{1, 1}, {velmo_testing::tid("b"), true});
  velmo_testing::write(work / ".velmo/page-1.toml", page.to_toml());
  velmo_core::postponed::Postponed waiting;
  // The four fields become date, star, bumped and exact in the reply, as the expected record shows
  // for c, d and e.
  waiting.set(velmo_testing::tid("c"), {"2025-03-01", false, false, true});
  waiting.set(velmo_testing::tid("d"), {"2025-03-01", true, false, true});
  waiting.set(velmo_testing::tid("e"), {"2025-02-28T17:00", false, true, false});
  ASSERT_TRUE(waiting.save(work));

  // All 16 cells are listed, down each column before the next: A1 to A4, then B1. A task with no
  // heading takes its first line as title. In the waiting list e, which has the earlier time,
  // comes first; d and c share a date and are listed d first.
  std::string expected =
      R"({"pages":[{"id":"page-1","name":"Today","cells":[)"
      R"({"cell":"A1","id":"A0000000000000000000000000","title":"Buy milk","star":false,"body":"# Buy milk\n"})" +
      empty_cells({"A2", "A3", "A4", "B1"}) +
      R"(,{"cell":"B2","id":"B0000000000000000000000000","title":"Call Bo","star":true,"body":"Call Bo\n\nabout the \"roof\"\n"})" +
      empty_cells({"B3", "B4", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"}) +
      R"(]}],"problems":[],"waiting":[)"
      R"({"id":"E0000000000000000000000000","title":"c","date":"2025-02-28T17:00","star":false,"bumped":true,"body":"# c\n","exact":false},)"
      R"({"id":"D0000000000000000000000000","title":"a","date":"2025-03-01","star":true,"bumped":false,"body":"# a\n","exact":true},)"
      R"({"id":"C0000000000000000000000000","title":"b","date":"2025-03-01","star":false,"bumped":false,"body":"# b\n","exact":true}],)"
      R"("frozen":[]})";
  EXPECT_EQ(reply("load_folder", {{"path", work.native()}}), expected);
  // Loading a board with nothing to repair asks for no commit.
  EXPECT_FALSE(queued());  // the load changed nothing
}

TEST_F(CommandTest, LoadFolderListsRepairsAndUnreadablePages) {
  fs::path work = repo / "Work";
  velmo_core::page::Page page;
  // Cell A1 names a task whose file is absent; the load clears that cell and reports it as a
  // problem.
  page.set(Cell{0, 0}, {velmo_testing::tid("x"), false});  // no such task file
  velmo_testing::write(work / ".velmo/page-1.toml", page.to_toml());
  velmo_testing::write_page(work, 5, "");
  // A page holding conflict markers is frozen, reported and left byte for byte as it was.
  velmo_testing::write(work / ".velmo/page-2.toml", "<<<<<<< ours\n");
  // A page that does not parse is also frozen, but it adds no entry at the end of problems: the
  // last entry belongs to page-1.
  velmo_testing::write(work / ".velmo/page-10.toml", "name = \n");
  auto view = call("load_folder", {{"path", work.native()}});
  ASSERT_TRUE(view.ok) << view.value;
  std::vector<std::string> keys;
  for (const auto& p : view.value["pages"]) keys.push_back(p["id"]);
  // Pages come in numeric order, page-10 after page-5, while the frozen list is in string order,
  // page-10 before page-2.
  EXPECT_EQ(keys, (std::vector<std::string>{"page-1", "page-2", "page-5", "page-10"}));
  // A page whose file sets no name answers null for its name.
  EXPECT_EQ(view.value["pages"][0]["name"], nullptr);
  EXPECT_EQ(view.value["frozen"].dump(), R"(["page-10","page-2"])");
  EXPECT_EQ(view.value["problems"][0].dump(),
            R"({"id":null,"page":"page-2","reason":"page file has unresolved conflict markers"})");
  EXPECT_EQ(view.value["problems"].back().dump(),
            R"({"id":"X0000000000000000000000000","page":"page-1","reason":"cell points at a file that no longer exists"})");
  // The load wrote the cleared cell back, and that write is what produced the commit.
  EXPECT_EQ(committed(), "velmo: open folder");  // the cleared cell was written back
  EXPECT_EQ(velmo_testing::read(work / ".velmo/page-2.toml"), "<<<<<<< ours\n");
}

TEST_F(CommandTest, LoadFolderQueuesTheRepairOfAStrayTaskOnce) {
  fs::path work = repo / "Work";
  // A board with one empty page and a task file that no cell names.
  velmo_testing::write_page(work, 1, "");
  velmo_testing::write_task(work, "s", "# stray\n");
  auto view = call("load_folder", {{"path", work.native()}});
  ASSERT_TRUE(view.ok);
  // The stray task is placed in the first cell, A1, which is cells[0].
  EXPECT_EQ(view.value["pages"][0]["cells"][0]["id"], velmo_testing::tid("s"));
  EXPECT_EQ(committed(), "velmo: open folder");
  // A single commit sits on top of start, so the repair was queued once, not once per read.
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "--format=%s"}), "velmo: open folder\nstart\n");
}

TEST_F(CommandTest, AFolderThatLostItsBoardFailsToLoadAndOpensAgain) {
  // A lower-case folder name; the error text below names only the folder's last component.
  fs::path work = repo / "work";
  velmo_testing::write_task(work, "a", "# kept\n");
  auto before = files();
  // A folder with no .velmo board is refused by load_folder, and no file is created.
  EXPECT_EQ(reply("load_folder", {{"path", work.native()}}), "error: work folder is missing");
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());

  // open_folder answers null once it has made .velmo with a first page and committed it.
  EXPECT_EQ(reply("open_folder", {{"path", work.native()}}), "null");
  EXPECT_TRUE(fs::is_directory(work / ".velmo"));
  EXPECT_TRUE(fs::exists(work / ".velmo/page-1.toml"));
  EXPECT_EQ(committed(), "velmo: open folder");
  auto view = call("load_folder", {{"path", work.native()}});
  // After opening, the load places the existing task in the first cell with its heading as title.
  EXPECT_EQ(view.value["pages"][0]["cells"][0]["title"], "kept");
}

TEST_F(CommandTest, OpenFolderActsOnlyOnATopLevelDirectoryOfTheRepository) {
  velmo_testing::TempDir outside;
  fs::create_directories(outside / "Elsewhere");
  fs::create_directories(repo / "Work/deeper");
  fs::create_directories(repo / "assets");
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {repo.native(), fmt::format("error: {} is not a folder of the repository", repo.native())},
      {(repo / ".git").native(), fmt::format("error: {}/.git is not a folder of the repository", repo.native())},
      {(repo / "assets").native(), fmt::format("error: {}/assets is not a folder of the repository", repo.native())},
      {(repo / "Work/deeper").native(), fmt::format("error: {}/Work/deeper is not a folder of the repository", repo.native())},
      {(outside / "Elsewhere").native(),
       fmt::format("error: {}/Elsewhere is not a folder of the repository", outside.path().native())},
      {(repo / "Work/../../x").native(),
       fmt::format("error: {}/Work/../../x is not an absolute folder path", repo.native())},
      {"Work", "error: Work is not an absolute folder path"},
      {(repo / "Gone").native(), "error: Gone folder is missing"},
  };
  auto before = files();
  for (const auto& c : cases) EXPECT_EQ(reply("open_folder", {{"path", c.path}}), c.answer) << c.path;
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());

  // Without a repository in the settings nothing is a folder of it.
  velmo_testing::write(config / "config.toml", "");
  before = files();
  EXPECT_EQ(reply("open_folder", {{"path", (repo / "Work").native()}}),
            fmt::format("error: {}/Work is not a folder of the repository", repo.native()));
  EXPECT_EQ(files(), before);
}

// ---- Start-up ----

// A folder that is a link, or whose `.velmo` is one, would carry writes out
// of the repository: every command refuses it, the folder list leaves it out,
// and nothing where the links point changes (`outside` is among the files
// that the refusals check).
TEST_F(TaskCommandTest, LinksOutOfTheRepositoryAreRefused) {
  const fs::path outside = dir / "outside";
  // The linked-to folder holds a page naming task x, so a read through the link could place x or
  // write into it.
  velmo_testing::write(outside / "Evil" / ".velmo" / "page-1.toml", "A1 = \"" + velmo_testing::tid("x") + "\"\n");
  velmo_testing::write(outside / "Evil" / "assets" / "unused.png", "x");
  velmo_testing::write(outside / "board" / "page-1.toml", "precious = true\n");
  // repo/Evil is itself a link to a folder outside the repository.
  fs::create_directory_symlink(outside / "Evil", repo / "Evil");
  velmo_testing::write_task(work, "a");
  // The real folder Work has its .velmo replaced by a link to the board outside.
  fs::create_directory_symlink(outside / "board", work / ".velmo");
  velmo_testing::write(repo / "Home" / ".velmo" / "page-1.toml", "");

  const std::string evil = (repo / "Evil").native();
  const std::string evil_link = evil + " is a link; Velmo writes only inside the repository";
  const std::string velmo_link = (work / ".velmo").native() + " is a link; Velmo writes only inside the repository";
  const std::string a = velmo_testing::tid("a");
  // Refusals name the link itself, the folder or its .velmo. Both Evil and Work count as no such
  // folder when they are targets of move_to_folder, because neither has a board inside the
  // repository.
  velmo_testing::Refused cases[] = {
      {"load_folder", {{"path", evil}}, evil_link},
      {"open_folder", {{"path", evil}}, evil_link},
      {"create_issue", {{"path", evil}, {"title", "x"}}, evil_link},
      {"sweep_assets", {{"path", evil}}, evil_link},
      {"add_asset", {{"path", evil}, {"id", a}, {"filename", "a.png"}, {"bytes", {1}}}, evil_link},
      {"delete_page", {{"path", evil}, {"n", 1}}, evil_link},
      {"load_folder", {{"path", w}}, velmo_link},
      {"open_folder", {{"path", w}}, velmo_link},
      {"create_issue", {{"path", w}, {"title", "x"}}, velmo_link},
      {"edit_folder_config", {{"path", w}}, velmo_link},
      {"move_to_folder", {{"path", (repo / "Home").native()}, {"to", "Evil"}, {"id", a}}, "no such folder: Evil"},
      {"move_to_folder", {{"path", (repo / "Home").native()}, {"to", "Work"}, {"id", a}}, "no such folder: Work"},
  };
  expect_refused(cases);
  // list_folders keeps Work, a real directory, and drops Evil, a link; list_velmo_folders keeps
  // only Home, the one board whose .velmo is not a link.
  EXPECT_EQ(reply("list_folders", {{"path", w}}), R"(["Home","Work"])");
  EXPECT_EQ(reply("list_velmo_folders", {{"path", w}}), R"(["Home"])");
}

TEST_F(CommandTest, OpenTargetPrefersTheRememberedFolderByItsExactName) {
  // A repository holding only .git, then only .git and assets, has no folder to open, so the
  // answer is null.
  EXPECT_EQ(reply("open_target", {}), "null");  // only .git in the repository
  fs::create_directories(repo / "assets");
  EXPECT_EQ(reply("open_target", {}), "null");
  fs::create_directories(repo / "Work");
  fs::create_directories(repo / "Home");
  struct Case {
    std::string state;
    std::string folder;
  } cases[] = {
      {"last_folder = \"Work\"\n", "Work"},
      {"last_folder = \"Archive\"\n", "Home"},
      {"last_folder = \"work\"\n", "Home"},
      {"", "Home"},
      {"not toml at all [", "Home"},
  };
  for (const auto& c : cases) {
    velmo_testing::write(config / "state.toml", c.state);
    EXPECT_EQ(call("open_target", {}).value, (repo / c.folder).native()) << c.state;
  }
  velmo_testing::write(config / "config.toml", "editor = \"vi\"\n");
  // Without a repository in the settings, and with one that does not exist, there is nothing to
  // open.
  EXPECT_EQ(reply("open_target", {}), "null");  // no repository set
  velmo_testing::write(config / "config.toml", "repo = \"/nowhere/at/all\"\n");
  EXPECT_EQ(reply("open_target", {}), "null");
}

// ---- Settings and view state ----

TEST_F(ConfigDirTest, AnEmptyEditorStillCountsAsSet) {
  // A key present with an empty string still makes has_editor true, so presence of the key decides
  // it, not its content.
  velmo_testing::write(dir / "config/config.toml", "editor = \"\"\n");
  EXPECT_TRUE(get_config()->has_editor);
}

TEST_F(CommandTest, SetStateThenGetStateGivesTheSameValues) {
  // The reply keys are camelCase, while the file below uses snake_case, last_page, tabs and
  // active_tab.
  EXPECT_EQ(reply("get_state", {}), R"({"lastFolder":null,"lastPage":0,"tabs":null,"activeTab":0,"lastSpan":null})");
  EXPECT_EQ(reply("set_state", {{"folder", "Work"}, {"page", 3}, {"tabs", {"Work", "Home"}}, {"activeTab", 1}, {"span", "2w"}}),
            "null");
  EXPECT_EQ(reply("get_state", {}),
            R"({"lastFolder":"Work","lastPage":3,"tabs":["Work","Home"],"activeTab":1,"lastSpan":"2w"})");
  // Absent and null optional values leave their keys out of the file.
  EXPECT_EQ(reply("set_state", {{"folder", nullptr}, {"page", 0}, {"tabs", json::array()}, {"activeTab", 0}}), "null");
  EXPECT_EQ(velmo_testing::read(config / "state.toml"), "last_page = 0\ntabs = []\nactive_tab = 0\n");
  EXPECT_EQ(reply("get_state", {}), R"({"lastFolder":null,"lastPage":0,"tabs":[],"activeTab":0,"lastSpan":null})");
  // Numbers beyond the signed range are kept as their 32-bit signed values.
  EXPECT_EQ(reply("set_state", {{"page", 4294967295u}, {"tabs", json::array()}, {"activeTab", 2147483648u}}), "null");
  EXPECT_EQ(reply("get_state", {}),
            R"({"lastFolder":null,"lastPage":-1,"tabs":[],"activeTab":-2147483648,"lastSpan":null})");
}

TEST_F(CommandTest, ABrokenStateFileReadsAsDefaultsAndIsReplacedWhole) {
  // An unclosed array makes the state file unparseable, so get_state answers the defaults.
  velmo_testing::write(config / "state.toml", "last_page = [\n");
  EXPECT_EQ(reply("get_state", {}), R"({"lastFolder":null,"lastPage":0,"tabs":null,"activeTab":0,"lastSpan":null})");
  EXPECT_EQ(reply("set_state", {{"page", 2}, {"tabs", {"Work"}}, {"activeTab", 0}}), "null");
  // set_state writes the whole file from its arguments, so the broken line does not survive into
  // the new file.
  EXPECT_EQ(velmo_testing::read(config / "state.toml"), "last_page = 2\ntabs = [\"Work\"]\nactive_tab = 0\n");
}

TEST_F(CommandTest, SetStateFailsWithTheSystemsTextWhenTheDirectoryCannotBeMade) {
  fs::remove_all(config);
  // A regular file stands where the config directory must go, so creating it fails.
  velmo_testing::write(config, "a file where the directory should be");
  auto answer = call("set_state", {{"page", 2}, {"tabs", json::array()}, {"activeTab", 0}});
  EXPECT_FALSE(answer.ok);
  // The system's error number ends the text: 17 (file exists) or 20 (not a directory), depending
  // on how the platform reports this clash.
  EXPECT_TRUE(answer.value.get<std::string>().ends_with("(os error 17)") ||
              answer.value.get<std::string>().ends_with("(os error 20)"))
      << answer.value;
}

// ---- Tasks and the grid ----

TEST_F(TaskCommandTest, CreateReadEditAndChangedOutside) {
  // Page 1 holds task a at A1; creating at A1 pushes a down to A2.
  velmo_testing::write_page(work, 1, "A1:a");
  // The reply gives the new id, its page and cell, whether it overflowed, and a bumped task, null
  // here.
  auto created = call("create_issue", {{"path", w}, {"title", "Buy milk"}, {"cell", "A1"}, {"page", "page-1"}, {"body", "2 l"}});
  ASSERT_TRUE(created.ok) << created.value;
  std::string id = created.value["id"];
  EXPECT_EQ(created.value.dump(),
            fmt::format(R"({{"id":"{}","page":"page-1","cell":"A1","overflowed":false,"bumped":null}})", id));
  EXPECT_EQ(velmo_testing::grid_of(work, 1), fmt::format("A1:{} A2:a", velmo_testing::tag_of(id)));
  EXPECT_EQ(committed(), "velmo: create A1");

  // The stored text is the title as a heading, a blank line, then the body.
  EXPECT_EQ(call("read_issue", {{"path", w}, {"id", id}}).value, "# Buy milk\n\n2 l\n");
  // The same text as opened and as on disk answers "unchanged".
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", id}, {"text", "# Buy milk\n\n2 l\n"}, {"opened", "# Buy milk\n\n2 l\n"}}),
            R"("unchanged")");
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", id}, {"text", "# Buy oat milk  \n"}, {"opened", "# Buy milk\n\n2 l\n"}}),
            R"("written")");
  // Trailing spaces after the heading are trimmed before the text is written.
  EXPECT_EQ(velmo_testing::read(work / (id + ".md")), "# Buy oat milk\n");
  EXPECT_EQ(committed("velmo: create A1"), "velmo: edit");

  // Changed on disk since the editor opened it: nothing is written.
  velmo_testing::write(work / (id + ".md"), "# Edited elsewhere\n");
  // The disk no longer matches what the editor opened, so the answer is "changed" and the file
  // keeps the other edit.
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", id}, {"text", "# Mine\n"}, {"opened", "# Buy oat milk\n"}}),
            R"("changed")");
  EXPECT_EQ(velmo_testing::read(work / (id + ".md")), "# Edited elsewhere\n");
  // Text holding only blank lines has no title and is refused, here and in create_issue_text.
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", id}, {"text", "\n\n"}, {"opened", "# Edited elsewhere\n"}}),
            "error: a task needs a title");
  EXPECT_EQ(reply("create_issue_text", {{"path", w}, {"text", "  \n"}}), "error: a task needs a title");
}

// A save carries the whole text twice and waits for the working tree, which a
// commit or a sync may hold for long: the channel hands the call to a worker
// and returns at once, so the window's loop keeps turning; the answer and the
// whole text follow once the tree is free.
TEST_F(TaskCommandTest, ALongSaveLeavesTheCallingThreadWhileItWaitsForTheTree) {
  velmo_testing::write_page(work, 1, "A1:a");
  const std::string id = velmo_testing::tid("a");
  const std::string opened = velmo_testing::read(work / (id + ".md"));
  // The text grows to at least 8 MiB (8 << 20 is 8388608 bytes), so the call carries a large
  // payload in both text and opened.
  std::string text = "# Long notes\n\n";
  while (text.size() < (8u << 20)) text += "Notes on the long review, kept as one paragraph of lines.\n";

  std::promise<void> locked;
  std::promise<void> release;
  std::atomic<bool> released_by_test{false};
  // The holder takes the working-tree lock, signals that it holds it, and waits for at most 10
  // seconds for the test's release before dropping it.
  std::thread holder([&, freed = release.get_future()] {
    auto tree = velmo_core::git::lock_tree(work);
    locked.set_value();
    // Dispatching on the calling thread would wait here for good: give up
    // after a while, so that such a save fails the test rather than hangs it.
    released_by_test = freed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  // The save is sent only once the lock is held, so it must wait for the tree.
  locked.get_future().wait();

  std::promise<std::pair<bridge::Answer, std::thread::id>> answered;
  bridge::Call save;
  save.app = &app;
  save.window = &app.main;
  save.states = &states;
  // The answer is recorded with the thread that delivered it, to show that it came from a worker.
  save.respond = [&](bridge::Answer a) { answered.set_value({std::move(a), std::this_thread::get_id()}); };
  auto answer = answered.get_future();
  json message = {{"cmd", "rewrite_issue"}, {"args", {{"path", w}, {"id", id}, {"text", text}, {"opened", opened}}}};
  // receive must return while the tree is still locked; if it waited on this thread, release below
  // would run only after the holder's 10-second timeout, and released_by_test would be false.
  lib::receive(message.dump(), "velmo://localhost/index.html", std::move(save));
  // The lock is freed only after receive has returned.
  release.set_value();
  holder.join();
  EXPECT_TRUE(released_by_test) << "the dispatcher waited for the tree on the calling thread";

  // Up to 30 seconds are allowed for the 8 MiB write and its answer once the tree is free.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [reply, thread] = answer.get();
  EXPECT_EQ(reply.value, "written");
  // The answer arrives on a different thread from the one that called receive.
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(velmo_testing::read(work / (id + ".md")), text);
}

// A repository whose attributes check text out with CRLF line ends: the board reads, stars, edits
// and names pages as with LF, and its files rewritten in LF commit only what changed, so no
// commit is made of line ends alone.
TEST_F(TaskCommandTest, ABoardCheckedOutWithCrlfLineEnds) {
  using velmo_testing::run_git;
  // Task a at A1 and a starred task b at B1.
  velmo_testing::write_page(work, 1, "A1:a B1:b*");
  velmo_testing::write_task(work, "a", "# Call Ann\n\nabout the plan\n");
  velmo_testing::write(repo / ".gitattributes", "* text=auto eol=crlf\n");
  // The first load writes the page file in its own form, so that the committed page already
  // matches what later writes produce.
  ASSERT_TRUE(call("load_folder", {{"path", w}}).ok);  // the page file in Velmo's own form
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "board"});
  fs::remove_all(work);
  // Removing Work and checking it out again rewrites its files with CRLF line ends, as the
  // attributes require.
  run_git(repo, {"checkout", "--", "Work"});
  const std::string a = velmo_testing::tid("a");
  ASSERT_EQ(velmo_testing::read(work / (a + ".md")), "# Call Ann\r\n\r\nabout the plan\r\n");
  auto porcelain = [&] { return run_git(repo, {"status", "--porcelain"}); };

  auto loaded = call("load_folder", {{"path", w}});
  ASSERT_TRUE(loaded.ok) << loaded.value;
  const auto& a1 = loaded.value["pages"][0]["cells"][0];
  EXPECT_EQ(a1["title"], "Call Ann");
  // Cells run down each column, so cells[4] is B1, the starred b, after A1 to A4.
  EXPECT_EQ(loaded.value["pages"][0]["cells"][4]["star"], true);

  EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", a}}), "true");
  EXPECT_EQ(committed("board"), "velmo: star");
  // Starring rewrote only one line of the page file; line ends alone produced no difference.
  EXPECT_EQ(run_git(repo, {"show", "--format=", "--stat=80", "HEAD"}),
            " Work/.velmo/page-1.toml | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n");
  EXPECT_EQ(porcelain(), "");
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "A1:a* B1:b*");
  EXPECT_EQ(reply("rename_page", {{"path", w}, {"n", 1}, {"name", "Now"}}), "null");
  EXPECT_EQ(head(), "velmo: rename page 1 of Work to Now");
  // opened is the body as loaded from the CRLF file, and the rewrite accepts it as unchanged on
  // disk.
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", a}, {"text", "# Call Ann today\n"}, {"opened", a1["body"]}}),
            R"("written")");
  EXPECT_EQ(committed("velmo: rename page 1 of Work to Now"), "velmo: edit");
  EXPECT_EQ(porcelain(), "");
  // The committed blob holds LF line ends.
  EXPECT_EQ(run_git(repo, {"show", "HEAD:Work/" + a + ".md"}), "# Call Ann today\n");
}

// A page file and a task file that git records as links to files elsewhere: Velmo writes real
// files in their place, and they are committed as the regular files they are, so that a clone
// gets the board's text and not a link named by it.
TEST_F(TaskCommandTest, FilesWrittenOverLinksAreCommittedAsRegularFiles) {
  using velmo_testing::run_git;
  velmo_testing::TempDir elsewhere;
  const fs::path other = elsewhere / "Other";
  velmo_testing::write_page(other, 1, "A1:a");
  velmo_testing::write_task(other, "b", "# Buy milk\n");
  velmo_testing::write_task(work, "a", "# Call Ann\n");
  const std::string a = velmo_testing::tid("a"), b = velmo_testing::tid("b");
  const std::string page = "Work/.velmo/page-1.toml", task = "Work/" + b + ".md";
  fs::create_directories(work / ".velmo");
  // The page file in the repository is a link to the board outside.
  fs::create_symlink(other / ".velmo/page-1.toml", repo / page);
  // Task b's file is likewise a link to a task file outside.
  fs::create_symlink(other / (b + ".md"), repo / task);
  run_git(repo, {"add", "-A"});
  run_git(repo, {"commit", "-q", "-m", "links"});

  // Starring a rewrites page-1, the page reached through the link.
  EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", a}}), "true");
  EXPECT_EQ(committed("links"), "velmo: star");
  EXPECT_EQ(reply("rewrite_issue", {{"path", w}, {"id", b}, {"text", "# Buy oat milk\n"}, {"opened", "# Buy milk\n"}}),
            R"("written")");
  EXPECT_EQ(committed("velmo: star"), "velmo: edit");
  for (const std::string& path : {page, task}) {
    SCOPED_TRACE(path);
    // Mode 100644 means a regular file blob, not a link.
    EXPECT_EQ(run_git(repo, {"ls-tree", "HEAD", "--", path}).substr(0, 12), "100644 blob ");
    // The committed content equals the file now on disk.
    EXPECT_EQ(run_git(repo, {"show", "HEAD:" + path}), velmo_testing::read(repo / path));
  }
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "A1:a*");
  EXPECT_EQ(velmo_testing::read(work / (b + ".md")), "# Buy oat milk\n");
  EXPECT_EQ(run_git(repo, {"status", "--porcelain"}), "");
}

TEST_F(TaskCommandTest, CreateIgnoresACellThatIsNotOneAndOverflowsAFullFolder) {
  velmo_testing::write_page(work, 1, "A1:a");
  // "b2" is not a cell because of its lower-case letter, so it is ignored and the task lands where
  // a load places a new task: A2, since a holds A1.
  auto lower = call("create_issue_text", {{"path", w}, {"text", "# lower\n"}, {"cell", "b2"}, {"page", nullptr}});
  ASSERT_TRUE(lower.ok) << lower.value;
  EXPECT_EQ(lower.value["cell"], "A2");  // where the load put it, as if no cell were asked for
  // A page key with a leading zero is refused.
  EXPECT_EQ(reply("create_issue", {{"path", w}, {"title", "x"}, {"page", "page-01"}}), "error: no such page: page-01");

  fs::path busy = repo / "Busy";
  velmo_testing::write_page(busy, 1, "", "f");
  // Creating on a full page still answers A1 with overflowed true.
  auto full = call("create_issue", {{"path", busy.native()}, {"title", "one more"}});
  ASSERT_TRUE(full.ok) << full.value;
  EXPECT_EQ(full.value.dump(), fmt::format(R"({{"id":"{}","page":"page-1","cell":"A1","overflowed":true,"bumped":null}})",
                                           full.value["id"].get<std::string>()));
  // The overflowing task is listed with the waiting tasks instead of taking a cell.
  EXPECT_EQ(velmo_testing::waiting_of(busy), velmo_testing::tag_of(full.value["id"].get<std::string>()) + "@2024-05-01T09:30+");
  EXPECT_EQ(committed(), "velmo: create A1");
}

TEST_F(TaskCommandTest, SwapStarAndMoveAboutTheGrid) {
  velmo_testing::write_page(work, 1, "A1:a B1:b*");
  velmo_testing::write_page(work, 2, "", "f");
  auto before = files();
  // An unknown cell, then an unknown page, is refused before anything is written or queued.
  EXPECT_EQ(reply("swap_cells", {{"path", w}, {"page", "page-1"}, {"a", "A1"}, {"b", "Z9"}}), "error: bad cell: Z9");
  EXPECT_EQ(reply("swap_cells", {{"path", w}, {"page", "page-9x"}, {"a", "A1"}, {"b", "C3"}}), "error: no such page: page-9x");
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());

  // Swapping with the empty C3 moves a there and leaves A1 empty.
  EXPECT_EQ(reply("swap_cells", {{"path", w}, {"page", "page-1"}, {"a", "A1"}, {"b", "C3"}}), "null");
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "B1:b* C3:a");
  EXPECT_EQ(committed(), "velmo: swap A1 and C3 on page-1");

  // Each toggle flips b's star and names its commit "star" or "unstar" from the new state.
  EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", velmo_testing::tid("b")}}), "false");
  EXPECT_EQ(committed("velmo: swap A1 and C3 on page-1"), "velmo: unstar");
  EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", velmo_testing::tid("b")}}), "true");
  EXPECT_EQ(committed("velmo: unstar"), "velmo: star");
  EXPECT_EQ(reply("toggle_star", {{"path", w}, {"id", velmo_testing::tid("nobody")}}),
            "error: no such task: " + velmo_testing::tid("nobody"));

  // A full page: null, nothing written, nothing queued; the page it is on: its cell.
  before = files();
  // A full page answers null and changes nothing.
  EXPECT_EQ(reply("move_to_page", {{"path", w}, {"id", velmo_testing::tid("a")}, {"page", "page-2"}}), "null");
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());
  // Moving a task to the page it is already on answers its cell, C3, and still queues a commit.
  EXPECT_EQ(reply("move_to_page", {{"path", w}, {"id", velmo_testing::tid("a")}, {"page", "page-1"}}), R"("C3")");
  EXPECT_TRUE(queued());  // queued, though there is nothing to commit
}

TEST_F(TaskCommandTest, SendToAFullPageBumpsItsLastTaskNotKept) {
  velmo_testing::write_page(work, 1, "A1:a");
  velmo_testing::write_page(work, 2, "", "f");
  // Page 2 is full; the last cell D4 holds fd4, which goes to the waiting list while a takes D4.
  auto sent = reply("send_to_page", {{"path", w}, {"id", velmo_testing::tid("a")}, {"page", "page-2"}, {"keep", json::array()}});
  EXPECT_EQ(sent, fmt::format(R"({{"cell":"D4","bumped":"{}"}})", velmo_testing::tid("fd4")));
  EXPECT_EQ(velmo_testing::waiting_of(work), "fd4@2024-05-01T09:30+");
  EXPECT_EQ(committed(), "velmo: send to page-2 D4, its last task to the inbox");

  // Every task of the full page sent there in this batch: refused, nothing changed.
  std::vector<std::string> keep;
  // 15 fillers plus a make 16, every cell of the 4×4 page 2 after the first send, so no task there
  // may be bumped and the send is refused.
  for (const char* c : {"fa1", "fa2", "fa3", "fa4", "fb1", "fb2", "fb3", "fb4", "fc1", "fc2", "fc3", "fc4", "fd1", "fd2", "fd3"})
    keep.push_back(velmo_testing::tid(c));
  keep.push_back(velmo_testing::tid("a"));
  velmo_testing::write_task(work, "z");
  // A new task z on page 1 is the one being sent.
  velmo_testing::write_page(work, 1, "A1:z");
  auto before = files();
  EXPECT_EQ(reply("send_to_page", {{"path", w}, {"id", velmo_testing::tid("z")}, {"page", "page-2"}, {"keep", keep}}),
            "error: that page is full of tasks just sent there");
  EXPECT_EQ(files(), before);
}

TEST_F(TaskCommandTest, MoveToFolderCarriesTheTaskToAnotherBoardFolder) {
  velmo_testing::write_page(work, 1, "A1:a* B1:b");
  fs::path home = repo / "Home";
  velmo_testing::write_page(home, 1, "A1:h");
  // Task a, starred, moves to Home's first free cell, A2, and keeps its star.
  EXPECT_EQ(reply("move_to_folder", {{"path", w}, {"to", "Home"}, {"id", velmo_testing::tid("a")}}), R"("A2")");
  EXPECT_EQ(velmo_testing::grid_of(work, 1), "B1:b");
  EXPECT_EQ(velmo_testing::grid_of(home, 1), "A1:h A2:a*");
  EXPECT_EQ(committed(), "velmo: move to Home");
  // The move leaves nothing uncommitted in either folder.
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

// Its images are read from its text once it has moved: a text that is not UTF-8 answered an
// error with the task already in Home and nothing committed.
TEST_F(TaskCommandTest, MoveToFolderOfATaskItCannotReadIsRefusedBeforeAnythingMoves) {
  velmo_testing::write_page(work, 1, "A1:a*");
  // The byte \xE9 alone is not valid UTF-8, so the task's text cannot be read.
  velmo_testing::write_task(work, "a", "# caf\xE9\n");
  velmo_testing::write_page(repo / "Home", 1, "A1:h");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "board"});
  auto before = files();
  EXPECT_EQ(reply("move_to_folder", {{"path", w}, {"to", "Home"}, {"id", velmo_testing::tid("a")}}),
            fmt::format("error: {}.md cannot be read (stream did not contain valid UTF-8), so its images could not "
                        "go with it",
                        velmo_testing::tid("a")));
  // The refusal comes before the task leaves Work: no file differs and the status is clean.
  EXPECT_EQ(files(), before);
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "");
}

TEST_F(TaskCommandTest, PlanRoomPreviewsWithoutChangingTheBoard) {
  velmo_testing::write_page(work, 1, "A1:a A2:b");
  velmo_testing::write_page(work, 2, "", "f");
  auto before = files();
  // An empty C3 needs no moves. Occupied A1 would move a to B1, occupied A2 would move b to A3,
  // and the full page 2 would bump a task instead.
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-1"}, {"cell", "C3"}}), R"({"moves":[],"bumps":false})");
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-1"}, {"cell", "A1"}}),
            R"({"moves":[{"from":"A1","to":"B1"}],"bumps":false})");
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-1"}, {"cell", "A2"}}),
            R"({"moves":[{"from":"A2","to":"A3"}],"bumps":false})");
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-2"}, {"cell", "B2"}}), R"({"moves":[],"bumps":true})");
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-3"}, {"cell", "B2"}}), "error: no such page: page-3");
  EXPECT_EQ(reply("plan_room", {{"path", w}, {"page", "page-1"}, {"cell", "b2"}}), "error: no such cell: b2");
  // Previews write no file and queue no commit.
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());
}

// ---- Bad input ----

// A board nested below a folder shares its last name with a top-level folder:
// no command acts on either through the nested path.
TEST_F(CommandTest, EveryCommandRefusesABoardThatIsNotATopLevelFolder) {
  std::string id = velmo_testing::tid("a");
  // Boards at repo/a and repo/x/a share the last name a, and Home is a top-level board.
  for (const fs::path& board : {repo / "a", repo / "x" / "a", repo / "Home"}) {
    velmo_testing::write_page(board, 1, "A1:a");
  }
  auto outside = velmo_testing::TempDir();
  velmo_testing::write_page(outside / "a", 1, "A1:a");
  auto before = files();
  // The nested board, a board outside, .git and a board's .velmo are each passed to every command.
  for (const fs::path& path : {repo / "x" / "a", outside / "a", repo / ".git", repo / "a" / ".velmo"}) {
    std::string p = path.native();
    const std::vector<std::pair<std::string, json>> calls = {
        {"load_folder", {{"path", p}}},
        {"open_folder", {{"path", p}}},
        {"create_issue", {{"path", p}, {"title", "x"}}},
        {"create_issue_text", {{"path", p}, {"text", "# x"}}},
        {"read_issue", {{"path", p}, {"id", id}}},
        {"rewrite_issue", {{"path", p}, {"id", id}, {"text", "# b\n"}, {"opened", "# a\n"}}},
        {"swap_cells", {{"path", p}, {"page", "page-1"}, {"a", "A1"}, {"b", "B1"}}},
        {"toggle_star", {{"path", p}, {"id", id}}},
        {"move_to_page", {{"path", p}, {"id", id}, {"page", "page-1"}}},
        {"send_to_page", {{"path", p}, {"id", id}, {"page", "page-1"}, {"keep", json::array()}}},
        {"move_to_folder", {{"path", p}, {"to", "Home"}, {"id", id}}},
        {"plan_room", {{"path", p}, {"page", "page-1"}, {"cell", "A1"}}},
        {"folder_fingerprint", {{"path", p}}},
        {"watch_folder", {{"path", p}}},
        {"edit_page", {{"path", p}, {"page", "page-1"}}},
        {"edit_folder_config", {{"path", p}}},
        {"open_in_editor", {{"path", p}, {"id", id}}},
        {"open_terminal", {{"path", p}}},
        {"reveal_folder", {{"path", p}}},
        {"add_asset", {{"path", p}, {"id", id}, {"filename", "a.png"}, {"bytes", {1}}}},
        {"sweep_assets", {{"path", p}}},
    };
    for (const auto& [command, args] : calls) {
      // Each command refuses with the same text naming the full path, so none acts on the
      // top-level a through the nested path.
      EXPECT_EQ(reply(command, args), "error: " + p + " is not a folder of the repository") << command;
    }
  }
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(queued());
}

// Every refused call answers with its reason and leaves every file as it was.
TEST_F(CommandTest, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  // Work holds task a and an empty page, so a load that got as far as placing tasks would change
  // files.
  fs::path work = repo / "Work";
  velmo_testing::write_task(work, "a", "# a\n");
  velmo_testing::write_page(work, 1, "");  // the task is a stray: any load would place it
  // Plain is a directory with no board, so it is not a folder that move_to_folder can send to.
  fs::create_directories(repo / "Plain");
  velmo_testing::TempDir outside;
  fs::create_directories(outside / "Elsewhere");
  std::string w = work.native();
  std::string r = repo.native();
  // Wrong types and missing keys fail in argument decoding with "invalid args `key` for command
  // `name`". Bad paths fail as not absolute or not in the repository. Ids holding path separators
  // or .. are unknown tasks, and folder names other than top-level boards are unknown folders.
  velmo_testing::Refused cases[] = {
      {"load_folder", json::object(),
       "invalid args `path` for command `load_folder`: command load_folder missing required key path"},
      {"load_folder", {{"path", 5}}, "invalid args `path` for command `load_folder`: invalid type: integer `5`, expected a string"},
      {"load_folder", {{"path", nullptr}}, "invalid args `path` for command `load_folder`: invalid type: null, expected a string"},
      {"load_folder", {{"path", "Work"}}, "Work is not an absolute folder path"},
      {"load_folder", {{"path", w + "/../Work"}}, w + "/../Work is not an absolute folder path"},
      {"load_folder", {{"path", (outside / "Elsewhere").native()}},
       (outside / "Elsewhere").native() + " is not a folder of the repository"},
      {"open_folder", {{"path", json::array()}}, "invalid args `path` for command `open_folder`: invalid type: sequence, expected a string"},
      {"open_folder", {{"path", r + "/Work/.."}}, r + "/Work/.. is not an absolute folder path"},
      {"open_folder", {{"path", (outside / "Elsewhere").native()}},
       (outside / "Elsewhere").native() + " is not a folder of the repository"},
      {"set_state", {{"page", "3"}, {"tabs", json::array()}, {"activeTab", 0}},
       "invalid args `page` for command `set_state`: invalid type: string \"3\", expected u32"},
      {"set_state", {{"page", -1}, {"tabs", json::array()}, {"activeTab", 0}},
       "invalid args `page` for command `set_state`: invalid value: integer `-1`, expected u32"},
      {"set_state", {{"page", 1}, {"activeTab", 0}},
       "invalid args `tabs` for command `set_state`: command set_state missing required key tabs"},
      {"set_state", {{"page", 1}, {"tabs", {1}}, {"activeTab", 0}},
       "invalid args `tabs` for command `set_state`: invalid type: integer `1`, expected a string"},
      {"set_state", {{"folder", 7}, {"page", 1}, {"tabs", json::array()}, {"activeTab", 0}},
       "invalid args `folder` for command `set_state`: invalid type: integer `7`, expected a string"},
      {"startup_report", {{"origin", "now"}, {"marks", json::array()}},
       "invalid args `origin` for command `startup_report`: invalid type: string \"now\", expected f64"},
      {"create_issue", {{"path", w}, {"title", 5}},
       "invalid args `title` for command `create_issue`: invalid type: integer `5`, expected a string"},
      {"create_issue", {{"path", w}}, "invalid args `title` for command `create_issue`: command create_issue missing required key title"},
      {"create_issue", {{"path", w}, {"title", "x"}, {"cell", 11}},
       "invalid args `cell` for command `create_issue`: invalid type: integer `11`, expected a string"},
      {"create_issue", {{"path", (outside / "Elsewhere").native()}, {"title", "x"}},
       (outside / "Elsewhere").native() + " is not a folder of the repository"},
      {"create_issue", {{"path", r}, {"title", "x"}}, r + " is not a folder of the repository"},
      {"create_issue_text", {{"path", w + "/../../x"}, {"text", "# x"}}, w + "/../../x is not an absolute folder path"},
      {"read_issue", {{"path", w}, {"id", "../../config/config"}}, "no such task: ../../config/config"},
      {"read_issue", {{"path", w}, {"id", "/etc/passwd"}}, "no such task: /etc/passwd"},
      {"read_issue", {{"path", w}}, "invalid args `id` for command `read_issue`: command read_issue missing required key id"},
      {"rewrite_issue", {{"path", w}, {"id", "../README"}, {"text", "# x"}, {"opened", "tasks\n"}}, "no such task: ../README"},
      {"rewrite_issue", {{"path", w}, {"id", velmo_testing::tid("a")}, {"text", "# x"}, {"opened", false}},
       "invalid args `opened` for command `rewrite_issue`: invalid type: boolean `false`, expected a string"},
      {"swap_cells", {{"path", w}, {"page", "page-1"}, {"a", "A1"}},
       "invalid args `b` for command `swap_cells`: command swap_cells missing required key b"},
      {"toggle_star", {{"path", w}, {"id", "../" + velmo_testing::tid("a")}}, "no such task: ../" + velmo_testing::tid("a")},
      {"move_to_page", {{"path", w}, {"id", velmo_testing::tid("a")}, {"page", 1}},
       "invalid args `page` for command `move_to_page`: invalid type: integer `1`, expected a string"},
      {"send_to_page", {{"path", w}, {"id", velmo_testing::tid("a")}, {"page", "page-1"}, {"keep", "A"}},
       "invalid args `keep` for command `send_to_page`: invalid type: string \"A\", expected a sequence"},
      {"send_to_page", {{"path", w}, {"id", "a/../b"}, {"page", "page-1"}, {"keep", json::array()}}, "no such task: a/../b"},
      {"move_to_folder", {{"path", w}, {"to", "Home/.."}, {"id", velmo_testing::tid("a")}}, "no such folder: Home/.."},
      {"move_to_folder", {{"path", w}, {"to", ".."}, {"id", velmo_testing::tid("a")}}, "no such folder: .."},
      {"move_to_folder", {{"path", w}, {"to", "/tmp"}, {"id", velmo_testing::tid("a")}}, "no such folder: /tmp"},
      {"move_to_folder", {{"path", w}, {"to", ""}, {"id", velmo_testing::tid("a")}}, "no such folder: "},
      {"move_to_folder", {{"path", w}, {"to", "Plain"}, {"id", velmo_testing::tid("a")}}, "no such folder: Plain"},
      {"move_to_folder", {{"path", w}, {"to", "Home"}, {"id", "../x"}}, "no such task: ../x"},
      {"plan_room", {{"path", "Work"}, {"page", "page-1"}, {"cell", "A1"}}, "Work is not an absolute folder path"},
      {"plan_room", {{"path", w}, {"page", "page-1"}, {"cell", nullptr}},
       "invalid args `cell` for command `plan_room`: invalid type: null, expected a string"},
  };
  // Each case must answer its reason and leave the files as they were.
  expect_refused(cases);
}

}  // namespace
}  // namespace velmo_app_lib::commands
