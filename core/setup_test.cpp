/*
 * Tests setup against real git in temporary directories after isolating git in SetUp. The tests
 * cover classification, the new repository and its single commit, the refusals, and the undo after
 * a failed commit. Many cases compare a recursive listing of the directory taken before and after,
 * to show that a refusal or failure leaves the tree unchanged.
 */
#include "core/setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include "core/folder.hpp"
#include "core/process.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::setup {
namespace {

using velmo_testing::commit_file;
using velmo_testing::init_repo;
using velmo_testing::run_git;
using velmo_testing::TempDir;
using velmo_testing::write;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Git is isolated before any call is made. `top` is the canonical temporary path because
    // inspect and make_repo return canonical paths, so expectations compare equal even when the
    // temporary directory is reached through a link.
    velmo_testing::isolate_git();
    top = fs::canonical(dir.path());
  }
  // Everything under `d`, relative, sorted; `.git` left out.
  static std::vector<std::string> listing(const fs::path& d) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename() == ".git") {
        // Stops the walk from entering `.git`, whose contents change with every git call.
        it.disable_recursion_pending();
        continue;
      }
      names.push_back(fs::relative(it->path(), d).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  fs::path top;
};

// Builds one directory per kind. It then checks that each classifies as expected, and that a link
// to a repository is resolved to its canonical top.
TEST_F(SetupTest, InspectTellsTheKinds) {
  // An empty directory and one holding only .DS_Store can take a new repository.
  fs::create_directories(top / "empty");
  write(top / "ds" / ".DS_Store", "x");
  write(top / "full" / "notes.txt", "x");
  // A repository with a folder, and one of its folders chosen directly.
  fs::path velmo = init_repo(top / "velmo");
  write(velmo / "Work" / ".velmo" / "page-1.toml", "");
  // A repository without folders: its top with an untracked file, and a directory inside it.
  fs::path other = init_repo(top / "other");
  write(other / "notes.txt", "x");
  fs::create_directories(other / "sub");
  // A fresh clone whose only content is a committed README, and one with only a stray .DS_Store.
  fs::path clone = init_repo(top / "clone");
  commit_file(clone, "README.md", "# Tasks\n");
  fs::path clone_ds = init_repo(top / "clone-ds");
  write(clone_ds / "deep" / ".DS_Store", "x");

  struct Case {
    fs::path path;
    Inspection want;
  };
  const Case cases[] = {
      {top / "empty", {Inspection::Empty{false}}},
      {top / "ds", {Inspection::Empty{false}}},
      {top / "full", {Inspection::NotEmpty{}}},
      {velmo, {Inspection::VelmoRepo{velmo}}},
      {velmo / "Work", {Inspection::InsideVelmoRepo{velmo}}},
      {other, {Inspection::InsideOtherRepo{other}}},
      {other / "sub", {Inspection::InsideOtherRepo{other}}},
      {clone, {Inspection::Empty{true}}},
      {clone_ds, {Inspection::InsideOtherRepo{clone_ds}}},  // `deep` is a folder candidate
  };
  for (const auto& c : cases) {
    auto got = inspect(c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.path;
  }
  // A link to the directory is made canonical first.
  fs::create_directory_symlink(velmo, top / "link");
  EXPECT_EQ(inspect(top / "link"), (Inspection{Inspection::VelmoRepo{velmo}}));
}

TEST_F(SetupTest, MakesANewRepositoryWithSixStarterTasksInOneCommit) {
  write(top / ".DS_Store", "x");
  ASSERT_EQ(inspect(top), (Inspection{Inspection::Empty{false}}));
  auto made = make_repo(top, "  Learn  ", std::nullopt);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, top / "Learn");

  EXPECT_EQ(run_git(top, {"branch", "--show-current"}), "main\n");
  EXPECT_EQ(velmo_testing::read(top / ".gitignore"), ".DS_Store\n");
  EXPECT_EQ(run_git(top, {"log", "--format=%s"}), "velmo: first folder\n");
  EXPECT_EQ(run_git(top, {"status", "--porcelain", "--ignored"}), "!! .DS_Store\n");

  auto f = folder::Folder::load(*made);
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_EQ(f->pages.size(), 1u);
  const auto& page = f->pages.begin()->second;
  EXPECT_FALSE(page.name);
  const std::pair<std::string, std::string> want[] = {
      {"A1", "1. Move with h j k l, or arrows"},
      {"B1", "2. Press d to delete selected task"},
      {"C1", "3. Press i to write a new task"},
      {"D1", "4. Press s to star selected task"},
      {"A2", "5. Press space to postpone selected task"},
      {"B2", "6. Press ? to see all the hotkeys"},
  };
  size_t placed = 0;
  // Walks the cells in scan order, so each occupied cell must appear among the six expected cells
  // with its title, and exactly six are occupied.
  for (const auto& cell : cell::kScanOrder) {
    const auto& slot = page.cells[cell.index()];
    if (!slot.id) continue;
    ++placed;
    std::string at = cell::to_string(cell);
    auto w = std::find_if(std::begin(want), std::end(want), [&](auto& p) { return p.first == at; });
    ASSERT_NE(w, std::end(want)) << "a task in " << at;
    EXPECT_EQ(f->titles.at(*slot.id), w->second);
  }
  EXPECT_EQ(placed, 6u);
  // A created task file is "# " plus the title, a blank line, then the body and a newline.
  EXPECT_EQ(f->texts.at(*page.cells[0].id),
            "# 1. Move with h j k l, or arrows\n\n"
            "`Alt+J` and `Alt+K` turn the page. A page holds sixteen tasks.\n");
}

// An existing clone with a clean README needs no init and gets no .gitignore. The new commit
// carries the given identity, while the earlier commit keeps the fixture's identity.
TEST_F(SetupTest, AddsTheFolderToAnEmptyCloneWithoutInitOrGitignore) {
  fs::path clone = init_repo(top / "clone");
  commit_file(clone, "README.md", "# Tasks\n", "first");
  auto made = make_repo(clone, "Work", Identity{"Ann Example", "ann@example.org"});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_FALSE(fs::exists(clone / ".gitignore"));
  EXPECT_EQ(run_git(clone, {"log", "--format=%s|%an|%ae"}),
            "velmo: first folder|Ann Example|ann@example.org\nfirst|Velmo Test|test@velmo.invalid\n");
  EXPECT_EQ(run_git(clone, {"status", "--porcelain"}), "");
}

// Each refusal returns its text and leaves the directory's listing as it was; only the velmo
// repository has a `.git`. "ASSETS" shows the reserved name is matched without regard to case.
TEST_F(SetupTest, RefusesWhatCannotTakeANewRepository) {
  fs::path velmo = init_repo(top / "velmo");
  write(velmo / "Work" / ".velmo" / "page-1.toml", "");
  write(top / "full" / "notes.txt", "x");
  fs::create_directories(top / "empty");
  struct Case {
    fs::path dir;
    std::string name, want;
  };
  const Case cases[] = {
      {velmo, "Home", "Velmo keeps its tasks in a repo of their own."},
      {top / "full", "Home", "Velmo keeps its tasks in a repo of their own."},
      {top / "empty", "assets", "assets is where Velmo keeps images. Pick another name."},
      {top / "empty", "ASSETS", "assets is where Velmo keeps images. Pick another name."},
      {top / "empty", " ", "Give the folder a name."},
      {top / "full", "notes.txt", "There is already something by that name."},
  };
  for (const auto& c : cases) {
    auto before = listing(c.dir);
    auto made = make_repo(c.dir, c.name, std::nullopt);
    ASSERT_FALSE(made) << c.dir << " " << c.name;
    EXPECT_EQ(made.error().text, c.want);
    EXPECT_EQ(listing(c.dir), before);
    EXPECT_EQ(fs::exists(c.dir / ".git"), c.dir == velmo);
  }
}

// A `.git` file pointing nowhere makes inspect fail with git's message, and make_repo returns that
// same text. The directory then still holds only that untouched file.
TEST_F(SetupTest, AGitThatCannotBeReadIsNotAnEmptyDirectory) {
  write(top / ".git", "gitdir: /nowhere\n");
  auto got = inspect(top);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("fatal: not a git repository")) << got.error().text;
  auto made = make_repo(top, "Work", std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, got.error().text);
  EXPECT_EQ(listing(top), std::vector<std::string>{});
  EXPECT_EQ(velmo_testing::read(top / ".git"), "gitdir: /nowhere\n");
}

// Commits refused by a pre-commit hook, through git's environment configuration.
class RefusingHook {
 public:
  // Writes a pre-commit hook that prints `says` to standard error and exits 1. It points
  // core.hooksPath at it through GIT_CONFIG_COUNT, GIT_CONFIG_KEY_0 and GIT_CONFIG_VALUE_0, which
  // every git run started afterwards inherits.
  explicit RefusingHook(const fs::path& hooks, std::string_view says = "refused by the hook") {
    write(hooks / "pre-commit", fmt::format("#!/bin/sh\nprintf '{}' >&2\nexit 1\n", says));
    fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
    ::setenv("GIT_CONFIG_COUNT", "1", 1);
    ::setenv("GIT_CONFIG_KEY_0", "core.hooksPath", 1);
    ::setenv("GIT_CONFIG_VALUE_0", hooks.c_str(), 1);
  }
  ~RefusingHook() {
    // Clearing the variables keeps later tests' commits from running the hook.
    for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"}) ::unsetenv(v);
  }
};

// The hook refuses the commit in both a new directory and an existing clone. Each directory's
// listing is then unchanged, the new one has no `.git`, and the clone's status is clean because
// the staged add was reset.
TEST_F(SetupTest, AFailedCommitUndoesEverything) {
  fs::create_directories(top / "new");
  fs::path clone = init_repo(top / "clone");
  commit_file(clone, "README.md", "# Tasks\n", "first");
  RefusingHook hook(top / "hooks");
  for (const fs::path& d : {top / "new", clone}) {
    auto before = listing(d);
    auto made = make_repo(d, "Work", Identity{"Ann", "ann@example.org"});
    ASSERT_FALSE(made) << d;
    EXPECT_EQ(made.error().text, "refused by the hook");
    EXPECT_EQ(listing(d), before) << d;
  }
  EXPECT_FALSE(fs::exists(top / "new" / ".git"));
  EXPECT_EQ(run_git(clone, {"status", "--porcelain"}), "");
  // The identity set in the repository that existed before stays.
  EXPECT_EQ(run_git(clone, {"config", "--local", "user.name"}), "Ann\n");
}

TEST_F(SetupTest, AHookThatFailsSilentlyIsNamedByItsStep) {
  fs::create_directories(top / "new");
  // An empty message makes the hook fail silently, so run names the failed step from its
  // arguments.
  RefusingHook hook(top / "hooks", "");
  auto made = make_repo(top / "new", "Work", std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "git commit failed with exit status 1 and said nothing");
  EXPECT_FALSE(fs::exists(top / "new" / ".git"));
}

TEST_F(SetupTest, IdentityNeedsANameAndAnEmailThatAreNotBlank) {
  fs::path repo = init_repo(top / "repo");
  // No identity but the repository's own: the user's configuration is hidden.
  const Env no_global = {{"GIT_CONFIG_GLOBAL", "/dev/null"}};
  EXPECT_TRUE(has_identity(repo));
  EXPECT_FALSE(has_identity_with_env(repo, no_global));
  run_git(repo, {"config", "user.name", "Ann"});
  EXPECT_FALSE(has_identity_with_env(repo, no_global));
  // An e-mail of only blanks does not count as set.
  run_git(repo, {"config", "user.email", " \t"});
  EXPECT_FALSE(has_identity_with_env(repo, no_global));
  ASSERT_TRUE(set_identity(repo, {"Ann Example", "ann@example.org"}));
  EXPECT_TRUE(has_identity_with_env(repo, no_global));
  EXPECT_EQ(run_git(repo, {"config", "--local", "user.email"}), "ann@example.org\n");
}

TEST_F(SetupTest, AnIdentityGitRefusesIsNotStored) {
  fs::path repo = init_repo(top / "repo");
  // Each name is refused by `git var` with git's own message, and afterwards `config --local
  // user.name` prints nothing, showing no name was stored.
  for (std::string name : {"<>", ".", "<.>"}) {
    auto r = set_identity(repo, {name, "ann@example.org"});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "fatal: name consists only of disallowed characters: " + name);
  }
  auto o = velmo_core::process::run({"git", {"config", "--local", "user.name"}, repo, {}, {}});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->out, "");
  // A refused identity stops make_repo before the folder exists.
  fs::create_directories(top / "new");
  // A refused identity stops make_repo before the folder is made, so the directory stays empty.
  auto made = make_repo(top / "new", "Work", Identity{"<>", "x@y"});
  ASSERT_FALSE(made);
  EXPECT_EQ(listing(top / "new"), std::vector<std::string>{});
}

TEST_F(SetupTest, FolderNameProblemAndDeveloperTools) {
  write(top / "Work" / "x", "");
  // An existing "Work" blocks the name "work", so the clash is found without regard to case.
  EXPECT_EQ(folder_name_problem(top, "work"), "There is already something by that name.");
  EXPECT_EQ(folder_name_problem(top, "Home"), std::nullopt);
  EXPECT_TRUE(developer_tools());
}

TEST_F(SetupTest, RunReportsGitsOwnError) {
  // Run in a directory that is not a repository, the error text is git's standard error with its
  // trailing newline trimmed.
  auto r = run(top, {"rev-parse", "--verify", "nothing"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "fatal: not a git repository (or any of the parent directories): .git");
}

}  // namespace
}  // namespace velmo_core::setup
