/*
 * Tests the folder operations of core/folders.hpp against throwaway git repositories: the name
 * rule and its order, creating, deleting into the hold area and restoring, renames (including ones
 * that change only letter case or accent typing), refusing names git would ignore, reading a cause
 * from `git show` output, and rescuing stray tasks. FoldersTest gives each test a fresh
 * repository; most tests commit folders first, call one operation, then check the working tree,
 * `git ls-files`, the last commit subject and `git status`. Failure cases also check that HEAD,
 * the index and the files are as they were before the call.
 */
#include "core/folders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/git.hpp"
#include "testing/board.hpp"
#include "testing/clock.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::folders {
namespace {

using velmo_testing::commit_file;
using velmo_testing::init_repo;
using velmo_testing::make_folder;
using velmo_testing::read;
using velmo_testing::refuse_commits;
using velmo_testing::run_git;
using velmo_testing::TempDir;
using velmo_testing::tid;
using velmo_testing::write;
using velmo_testing::write_task;

// The on-disk name of the task written for `tag`: tid(tag) with ".md" appended, so assertions can
// find the files write_task made.
std::string task_file(std::string_view tag) { return tid(tag) + ".md"; }

// The subject of HEAD's commit, with git's trailing newline kept, which is why every expected
// subject below ends in "\n".
std::string last_subject(const fs::path& repo) { return run_git(repo, {"log", "-1", "--format=%s"}); }

// A repository with the committed folders `names` (each with one page file).
class FoldersTest : public ::testing::Test {
 protected:
  // Every test of the fixture starts from a newly initialised repository in its own temporary
  // directory.
  void SetUp() override { init_repo(repo.path()); }

  // A directory holding `.velmo` is what velmo_folders, delete_ and rename treat as a folder, so
  // one committed page file makes one; the commit also puts the `.velmo` into history, which
  // rescue_strays looks for.
  void commit_folder(const std::string& name) {
    commit_file(repo.path(), name + "/.velmo/page-1.toml", "[cells]\n", "add " + name);
  }

  TempDir repo;
};

// ---- The name rule ----

TEST(NameProblem, TheRulesInOrder) {
  // The directory entries the clash rule must match: two directories, a plain file, and names that
  // equal later proposals only after full lower-casing ("İ" becomes "i" plus a combining dot),
  // across a final sigma, or after canonical normalisation in either direction.
  TempDir dir;
  fs::create_directories(dir / "Work");
  fs::create_directories(dir / "home");
  write(dir / "notes.txt", "");
  write(dir / "i\u0307nbox", "");   // "i" and a combining dot: the full lower case of "İ"
  write(dir / "\u03c3\u03b1\u03c2", "");  // "σας", with a final sigma
  write(dir / "Re\u0301sume\u0301", "");  // "Résumé" with its accents typed apart
  write(dir / "na\u00efve", "");           // "naïve" typed whole
  // `current` empty means a new folder; `problem` empty means the name passes.
  struct Case {
    std::string proposed;
    std::optional<std::string> current;
    std::optional<std::string> problem;
  };
  const std::string kSlash = "A folder name cannot have a slash in it.";
  const std::string kClash = "There is already something by that name.";
  const std::string kControl = "A folder name cannot have control characters in it.";
  const std::string kAssets = "assets is where Velmo keeps images. Pick another name.";
  const std::string kLong = "A folder name cannot be longer than 222 bytes.";
  // Builds multi-byte names for the length rule: "字" is three UTF-8 bytes, so 74 copies make 222
  // bytes and pass, while 75 make 225 and fail.
  auto repeated = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Each case shows one rule winning over later ones: " Work " trims to "Work", equal to
  // `current`, so it is "already its name" before any clash; "work" with current "Work" passes
  // because the entry that is exactly `current` clashes with nothing, while "HOME" with current
  // "Work" clashes with "home".
  std::vector<Case> cases = {
      {"", std::nullopt, "Give the folder a name."},
      {" \u3000\t", "Work", "Give the folder a name."},
      {" Work ", "Work", "That is already its name."},
      {"Work/", "Work2", kSlash},
      {".a/b", std::nullopt, kSlash},  // the slash rule comes before the dot rule
      {"a\\b", std::nullopt, kSlash},
      {std::string("a\0b", 3), std::nullopt, kControl},
      {"Plans\nfor May", "Work", kControl},
      {"tab\there", std::nullopt, kControl},
      {"bell\a", std::nullopt, kControl},
      {"del\x7f", std::nullopt, kControl},
      {"next\u0085line", std::nullopt, kControl},
      {"Caf\u00e9 \u2028", std::nullopt, std::nullopt},  // a trailing line separator is trimmed away
      {" .hidden", std::nullopt, "A folder name cannot start with a dot."},
      {".", std::nullopt, "A folder name cannot start with a dot."},
      {"Assets", std::nullopt, kAssets},
      {"ASSETS", std::nullopt, kAssets},
      {"HOME", "Work", kClash},
      {"Notes.TXT", std::nullopt, kClash},
      {"\u0130NBOX", std::nullopt, kClash},
      {"\u03a3\u0391\u03a3", std::nullopt, kClash},
      {"R\u00e9sum\u00e9", std::nullopt, kClash},     // the same letters, each typed whole
      {"RE\u0301SUME\u0301", std::nullopt, kClash},   // and in capitals
      {"Nai\u0308ve", std::nullopt, kClash},          // the same letters, typed apart
      {"Resume", std::nullopt, std::nullopt},          // without accents another name
      {"R\u00e9sum\u00e9", "Re\u0301sume\u0301", std::nullopt},  // retyped, its own name passes
      {std::string(222, 'a'), std::nullopt, std::nullopt},
      {std::string(223, 'a'), std::nullopt, kLong},
      {std::string(254, 'a'), std::nullopt, kLong},
      {repeated("\u5b57", 74), std::nullopt, std::nullopt},  // 222 bytes in 74 letters
      {repeated("\u5b57", 75), std::nullopt, kLong},
      {"work", "Work", std::nullopt},  // a case-only rename passes
      {"Home2", "Work", std::nullopt},
      {"inbox", std::nullopt, std::nullopt},  // "i" alone is not "i" with a dot
      {"assets2", std::nullopt, std::nullopt},
  };
  // The proposed name is printed on failure because the cases carry no label of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(name_problem(dir.path(), c.proposed, c.current), c.problem) << "'" << c.proposed << "'";
  }
  // A directory that does not exist cannot be read, so nothing clashes and the name passes.
  EXPECT_EQ(name_problem(dir / "missing", "Anything", std::nullopt), std::nullopt);
}

// ---- Creating ----

TEST_F(FoldersTest, CreateTrimsTheNameAndGivesTheFolderItsFirstPage) {
  // create returns the trimmed name, which is the directory it made.
  auto made = create(repo.path(), "  Errands ");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, "Errands");
  EXPECT_TRUE(fs::is_regular_file(repo / "Errands" / ".velmo" / "page-1.toml"));
  // The clash is found before any commit: the new, uncommitted "Errands" already blocks "errands",
  // and the refusal is invalid input.
  auto again = create(repo.path(), "errands");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(again.error().text, "There is already something by that name.");
  auto velmo = velmo_folders(repo.path());
  ASSERT_TRUE(velmo);
  EXPECT_EQ(*velmo, std::vector<std::string>{"Errands"});
}

// Folder names reach git as arguments: one that reads as an option, a pattern or pathspec magic
// still names only its own folder when it is made, renamed by case and deleted.
TEST_F(FoldersTest, FolderNamesGitCouldReadOtherwiseNameOnlyTheirFolder) {
  // Work and its committed task stay throughout, so each deletion can be checked to leave another
  // folder's index entries alone.
  commit_folder("Work");
  write_task(repo / "Work", "a");
  run_git(repo.path(), {"add", "-A"});
  run_git(repo.path(), {"commit", "-q", "-m", "task"});
  const std::string work = fmt::format("Work/.velmo/page-1.toml\nWork/{}\n", task_file("a"));
  // Each name is created, committed, renamed to its ASCII upper case when that differs, and
  // deleted. For "W*" the upper case is the same, so no rename; ":(glob)W*" becomes ":(GLOB)W*";
  // "Ümlaut ñ" changes only its ASCII letters.
  for (std::string name : {"-x", "--all", "*", "W*", ":(glob)W*", ":!x", "Ümlaut ñ", "say \"hi\""}) {
    SCOPED_TRACE(name);
    auto made = create(repo.path(), name);
    ASSERT_TRUE(made) << made.error().text;
    // create commits nothing, so the test commits the folder itself so that the rename and the
    // deletion act on tracked files.
    ASSERT_TRUE(git::commit_all(repo.path(), "velmo: create"));
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != name) {
      auto renamed = rename(repo.path(), name, upper);
      ASSERT_TRUE(renamed) << renamed.error().text;
      // The ":(literal)" prefix keeps the test's own git run from reading the name as a pattern;
      // with -z the single page file is listed NUL-terminated under the new spelling.
      EXPECT_EQ(run_git(repo.path(), {"ls-files", "-z", "--", ":(literal)" + upper}),
                upper + "/.velmo/page-1.toml" + std::string(1, '\0'));
      name = upper;
    }
    // A change elsewhere, which the deletion's commit must leave alone.
    write_task(repo / "Work", "b");
    auto deleted = delete_(repo.path(), name);
    ASSERT_TRUE(deleted) << deleted.error().text;
    // After the deletion the index holds exactly Work's two committed files.
    EXPECT_EQ(run_git(repo.path(), {"ls-files"}), work);
    // The pending task stays untracked, so the deletion's commit staged only the deleted folder.
    EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), "?? Work/" + task_file("b") + "\n");
    // Removed so the next name starts from the same status.
    fs::remove(repo / "Work" / task_file("b"));
  }
}

// ---- Deleting and restoring ----

TEST_F(FoldersTest, DeleteHoldsTheFolderCommitsAndCountsItsTasks) {
  // The pinned clock fixes the held directory's suffix, the milliseconds since 1970 checked below.
  velmo_testing::PinnedClock clock{velmo_testing::utc(2024, 5, 1, 7, 30)};
  commit_folder("Home");
  commit_folder("Work");
  // Three tasks beside a file that is not one: the count of 3 shows notes.txt is not counted.
  for (auto tag : {"a", "b", "c"}) write_task(repo / "Work", tag);
  write(repo / "Work" / "notes.txt", "not a task");
  run_git(repo.path(), {"add", "-A"});
  run_git(repo.path(), {"commit", "-q", "-m", "tasks"});

  auto deleted = delete_(repo.path(), "Work");
  ASSERT_TRUE(deleted) << deleted.error().text;
  auto [held, tasks] = *deleted;
  EXPECT_EQ(tasks, 3u);
  EXPECT_EQ(held.name, "Work");
  // The hold area is inside the git directory, and the held name is "{name}-{milliseconds}".
  EXPECT_EQ(held.path, repo / ".git" / "velmo" / "deleted" / "Work-1714548600000");
  EXPECT_TRUE(fs::exists(held.path / task_file("a")));
  EXPECT_FALSE(fs::exists(repo / "Work"));
  EXPECT_EQ(last_subject(repo.path()), "velmo: delete folder Work\n");
  // An empty status shows the commit took the folder's whole removal.
  EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), "");

  // Restoring moves the held directory back, so its held path is gone afterwards.
  ASSERT_TRUE(restore(repo.path(), held));
  EXPECT_EQ(read(repo / "Work" / task_file("b")), "# b\n");
  EXPECT_FALSE(fs::exists(held.path));
}

// With Work as the only folder, deletion is refused as invalid input; Plain has no `.velmo`, so it
// is no folder.
TEST_F(FoldersTest, DeleteActsOnlyOnALiveFolderAndNeverOnTheOnlyOne) {
  commit_folder("Work");
  fs::create_directories(repo / "Plain");
  auto only = delete_(repo.path(), "Work");
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(only.error().text, "Work folder is your only folder. Create another one first.");
  commit_folder("Home");
  // Each name that is not a folder of the repository is refused as not found with the name echoed:
  // a plain directory, the git directory, paths leaving the root, the empty name, an absent one
  // and the repository's absolute path.
  for (const std::string& name : std::vector<std::string>{"Plain", ".git", "..", "../x", "", "Nowhere", repo.path().string()}) {
    auto refused = delete_(repo.path(), name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, ErrorKind::NotFound) << name;
    EXPECT_EQ(refused.error().text, name + " folder is missing");
  }
  // These refusals touched nothing: the git directory and Plain remain, and no hold area was made.
  EXPECT_TRUE(fs::is_directory(repo / ".git" / "objects"));
  EXPECT_TRUE(fs::is_directory(repo / "Plain"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "velmo" / "deleted" ));
}

// The folder holds a task never committed, which must survive the folder being put back after git
// refuses the commit.
TEST_F(FoldersTest, DeleteThatGitDoesNotCommitPutsTheFolderBack) {
  commit_folder("Home");
  commit_folder("Work");
  write_task(repo / "Work", "a");  // pending, never committed
  refuse_commits(repo.path());
  auto refused = delete_(repo.path(), "Work");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Work folder could not be deleted: git did not commit");
  EXPECT_EQ(read(repo / "Work" / task_file("a")), "# a\n");
  // Nothing of the folder stays staged after the failed commit.
  EXPECT_EQ(run_git(repo.path(), {"diff", "--cached", "--name-only"}), "");
  // The hold area exists (fs::is_empty would throw otherwise) but is empty: the folder was moved
  // in and then back out.
  EXPECT_TRUE(fs::is_empty(repo / ".git" / "velmo" / "deleted"));
}

// A folder created as "work" after "Work" was deleted blocks the restore, and the held directory
// keeps its `.velmo`.
TEST_F(FoldersTest, RestoreIsBlockedByTheSameNameInAnyCase) {
  commit_folder("Home");
  commit_folder("Work");
  auto deleted = delete_(repo.path(), "Work");
  ASSERT_TRUE(deleted) << deleted.error().text;
  ASSERT_TRUE(create(repo.path(), "work"));
  auto blocked = restore(repo.path(), deleted->first);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text, "There is already something by that name.");
  EXPECT_TRUE(fs::is_directory(deleted->first.path / ".velmo"));
}

// The git directory is placed on another file system, so moving the folder into the hold area
// fails with the system's cross-device error; without such a file system the test is skipped.
TEST_F(FoldersTest, AHoldAreaOnAnotherFileSystemFailsCleanly) {
  auto git_dir = velmo_testing::git_dir_on_another_file_system(repo.path());
  if (!git_dir) GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  commit_folder("Home");
  commit_folder("Work");
  auto refused = delete_(repo.path(), "Work");
  // Removed before the assertions so that a failing ASSERT, which returns at once, still leaves
  // nothing on the other file system.
  fs::remove_all(*git_dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Invalid cross-device link (os error 18)");
  EXPECT_TRUE(fs::is_regular_file(repo / "Work" / ".velmo" / "page-1.toml"));
}

// ---- Renaming ----

TEST_F(FoldersTest, ACaseOnlyRenameDropsTheOldSpellingFromTheIndex) {
  // Only the letter case changes, and the task is uncommitted: the rename commits everything, so
  // the task is listed under the new spelling.
  commit_folder("Work");
  write_task(repo / "Work", "a");
  auto renamed = rename(repo.path(), "Work", " work ");
  ASSERT_TRUE(renamed) << renamed.error().text;
  EXPECT_EQ(*renamed, "work");
  EXPECT_TRUE(fs::exists(repo / "work" / task_file("a")));
  // The temporary ".{new}.renaming" directory is gone once the rename ends.
  EXPECT_FALSE(fs::exists(repo / ".work.renaming"));
  // The index lists only the new spelling, so the entries under "Work" were dropped.
  EXPECT_EQ(run_git(repo.path(), {"ls-files"}),
            fmt::format("work/.velmo/page-1.toml\nwork/{}\n", task_file("a")));
  EXPECT_EQ(last_subject(repo.path()), "velmo: rename folder Work to work\n");
}

// home.txt only resembles "Home" and does not block the rename.
TEST_F(FoldersTest, RenameChecksBothNames) {
  commit_folder("Work");
  write(repo / "home.txt", "");
  auto home = rename(repo.path(), "Work", "Home");
  ASSERT_TRUE(home) << home.error().text;
  EXPECT_TRUE(fs::is_directory(repo / "Home" / ".velmo"));
  EXPECT_EQ(last_subject(repo.path()), "velmo: rename folder Work to Home\n");

  fs::create_directories(repo / "errands");
  // A plain directory without `.velmo` still clashes with "ERRANDS" under lower-casing.
  auto clash = rename(repo.path(), "Home", "ERRANDS");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text, "There is already something by that name.");
  auto same = rename(repo.path(), "Home", " Home ");
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text, "That is already its name.");
  // "errands" exists but is no folder, so it is missing like the names outside the repository.
  for (std::string name : {".git", "..", "errands", "../x", ""}) {
    auto refused = rename(repo.path(), name, "x");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text, name + " folder is missing");
  }
  EXPECT_TRUE(fs::is_directory(repo / ".git" / "objects"));
  EXPECT_FALSE(fs::exists(repo / "x"));
}

// "Café" is created with é typed whole; later names type it as "e" plus a combining accent.
TEST_F(FoldersTest, NamesEqualAfterNormalisationAreOneName) {
  commit_folder("Work");
  ASSERT_TRUE(create(repo.path(), "Caf\u00e9"));
  ASSERT_TRUE(git::commit_all(repo.path(), "velmo: create"));
  auto created = create(repo.path(), "cafe\u0301");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text, "There is already something by that name.");
  auto renamed = rename(repo.path(), "Work", "CAFE\u0301");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().text, "There is already something by that name.");
  // Retyped, its own name goes through the temporary name as a change of case does.
  auto retyped = rename(repo.path(), "Caf\u00e9", "Cafe\u0301");
  ASSERT_TRUE(retyped) << retyped.error().text;
  // quotepath is off so the non-ASCII path prints unescaped; only the decomposed spelling remains
  // in the index.
  EXPECT_EQ(run_git(repo.path(), {"-c", "core.quotepath=off", "ls-files", "--", ":(literal)Cafe\u0301", ":(literal)Caf\u00e9"}),
            "Cafe\u0301/.velmo/page-1.toml\n");
  EXPECT_TRUE(fs::is_directory(repo / "Work"));
}

// A rename whose commit git does not make was left behind, uncommitted, to be committed later as
// a change made outside Velmo; it is taken back whole instead, and the answer says why.
TEST_F(FoldersTest, ARenameGitDoesNotCommitIsTakenBack) {
  commit_folder("Home");
  commit_folder("Work");
  write_task(repo / "Work", "a");
  run_git(repo.path(), {"add", "-A"});
  run_git(repo.path(), {"commit", "-qm", "task"});
  // HEAD before the attempts, to show that no case made a commit.
  const std::string head = run_git(repo.path(), {"rev-parse", "HEAD"});
  // An existing index.lock keeps git from writing the index, standing for a full disk.
  const fs::path lock = repo / ".git" / "index.lock";
  // Removing this hook and the lock after each case lets the next case start with a git that
  // commits.
  const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
  struct Case {
    std::string obstacle;  // how git fails
    std::string to;
    std::string error_start;
  };
  // A case-only rename to "work" with the lock fails at its first git step, removing the old
  // spelling from the index, so its error is that command's generic failure text, not "could not
  // be renamed".
  const Case cases[] = {
      // The index cannot be written, as on a full disk.
      {"index lock", "Plans", "Work folder could not be renamed: fatal: Unable to create"},
      {"index lock", "work", "git rm -r -q --cached --ignore-unmatch -- Work failed: fatal: Unable to create"},
      // Staged, then refused.
      {"hook", "Plans", "Work folder could not be renamed: refusing: tests failed"},
      {"hook", "work", "Work folder could not be renamed: refusing: tests failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle + " " + c.to);
    // One obstacle per case: a refused commit or a locked index.
    if (c.obstacle == "hook") refuse_commits(repo.path());
    else write(lock, "");
    auto renamed = rename(repo.path(), "Work", c.to);
    // Removed before the assertions so an ASSERT failure does not leave them for the cases after.
    fs::remove(lock);
    fs::remove(hook);
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().text.starts_with(c.error_start)) << renamed.error().text;
    // The rollback: the task is back under Work, neither the new nor the temporary name exists,
    // HEAD is unchanged and nothing is staged or left over.
    EXPECT_EQ(read(repo / "Work" / task_file("a")), "# a\n");
    EXPECT_FALSE(fs::exists(repo / c.to));
    EXPECT_FALSE(fs::exists(repo / ("." + c.to + ".renaming")));
    EXPECT_EQ(run_git(repo.path(), {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), "");
  }
}

// A folder whose tasks git ignores would lose them from git: a rename would commit only their
// removal, a new folder's tasks would never be committed. Such a name is refused, with its rule.
TEST_F(FoldersTest, ANameGitWouldIgnoreIsRefusedNamingTheRule) {
  // The three ignore sources checked: the global excludes file set by core.excludesFile,
  // info/exclude and a committed .gitignore.
  commit_folder("Work");
  write_task(repo / "Work", "a");
  run_git(repo.path(), {"add", "-A"});
  run_git(repo.path(), {"commit", "-qm", "task"});
  TempDir home;
  const fs::path global = home / "ignore";  // the user's own ignore file
  write(global, "# mine\nArchive/\n");
  run_git(repo.path(), {"config", "core.excludesFile", global.string()});
  write(repo / ".git/info/exclude", "Scratch*\n");
  write(repo / ".gitignore", "Drafts/*.md\nKeep/*.md\n!Keep/*.md\n");
  commit_file(repo.path(), ".gitignore", read(repo / ".gitignore"), "ignore");
  const std::string head = run_git(repo.path(), {"rev-parse", "HEAD"});
  struct Case {
    std::string name;
    std::optional<std::string> problem;
  };
  // The cited source is the global file's path as configured, or the path of info/exclude or
  // .gitignore relative to the repository.
  const Case cases[] = {
      {"Archive", fmt::format("Git would ignore the tasks of Archive (rule \"Archive/\" in {}:2), so they would "
                              "never be committed. Pick another name.", global.string())},
      {" Scratch pad ", "Git would ignore the tasks of Scratch pad (rule \"Scratch*\" in .git/info/exclude:1), so "
                        "they would never be committed. Pick another name."},
      {"Drafts", "Git would ignore the tasks of Drafts (rule \"Drafts/*.md\" in .gitignore:1), so they would "
                 "never be committed. Pick another name."},
      {"Keep", std::nullopt},  // un-ignored again
      {"Work", "That is already its name."},  // the other rules come first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // new_name_problem, rename and create must all give the same text for a refused name.
    EXPECT_EQ(new_name_problem(repo.path(), c.name, "Work"), c.problem);
    if (!c.problem) continue;
    auto renamed = rename(repo.path(), "Work", c.name);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().text, *c.problem);
    // create of "Work" would report the clash with the existing folder rather than "already its
    // name", so it is skipped.
    if (c.name == "Work") continue;
    auto created = create(repo.path(), c.name);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text, *c.problem);
  }
  // No refusal changed the tree, HEAD or the index.
  EXPECT_TRUE(fs::exists(repo / "Work" / task_file("a")));
  EXPECT_FALSE(fs::exists(repo / "Archive"));
  EXPECT_EQ(run_git(repo.path(), {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), "");
}

// ---- Rescuing stray tasks ----

TEST(RescueStrays, AHealthyRepositoryRunsNoGit) {
  // rescue_strays succeeds in a directory that is not a repository, so it ran no git: Work has its
  // `.velmo`, the root task is no stray, and Empty holds no task.
  TempDir repo;  // not a repository at all: any git run would fail
  make_folder(repo / "Work");
  write_task(repo / "Work", "a");
  write_task(repo.path(), "b");
  fs::create_directories(repo / "Empty");
  auto rescued = rescue_strays(repo.path());
  ASSERT_TRUE(rescued) << rescued.error().text;
  EXPECT_TRUE(rescued->empty());
}

TEST_F(FoldersTest, TasksOfADeletedFolderGoToTheInboxWithTheirImages) {
  // A name with a quote, double quotes, a tab and a backslash, which git escapes in its plain
  // output, checks that the rescue passes and reads names literally.
  const std::string name = "Tom's \"list\"\tand\\more";
  commit_folder(name);
  commit_folder("Home");
  // The `.velmo` is removed by a commit, as another device might; the tasks are written after it.
  run_git(repo.path(), {"rm", "-r", "-q", "--", name + "/.velmo"});
  run_git(repo.path(), {"commit", "-q", "-m", "deleted elsewhere"});
  write_task(repo / name, "a", "# a\n\n![](assets/pic.png)\n");
  write_task(repo / name, "b");
  write(repo / name / "assets" / "pic.png", "PNG");

  auto rescued = rescue_strays(repo.path());
  ASSERT_TRUE(rescued) << rescued.error().text;
  ASSERT_EQ(rescued->size(), 1u);
  // The cause is read from that commit: a deletion.
  EXPECT_EQ((*rescued)[0], (Rescued{name, 2, Cause{Cause::Deleted{}}}));
  EXPECT_EQ(read(repo / task_file("a")), "# a\n\n![](assets/pic.png)\n");
  EXPECT_EQ(read(repo / "assets" / "pic.png"), "PNG");
  // The directory is removed once the moves leave it empty.
  EXPECT_FALSE(fs::exists(repo / name));
  EXPECT_EQ(last_subject(repo.path()), fmt::format("velmo: move 2 tasks left in {} folder to the Inbox\n", name));
  EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain"}), "");
}

// Task a and its image are committed; `.velmo` leaves the index in a commit and then the disk;
// then an uncommitted task, a non-task file, an image no task links and an image already at the
// root are added.
TEST_F(FoldersTest, ARescueCommitsOnlyWhatItMoved) {
  commit_folder("Work");
  commit_folder("Home");
  write_task(repo / "Work", "a", "# a\n\n![](assets/pic.png)\n");
  write(repo / "Work" / "assets" / "pic.png", "PNG");
  run_git(repo.path(), {"add", "-A"});
  run_git(repo.path(), {"rm", "-r", "-q", "--cached", "--", "Work/.velmo"});
  run_git(repo.path(), {"commit", "-q", "-m", "deleted elsewhere"});
  fs::remove_all(repo / "Work" / ".velmo");
  write_task(repo / "Work", "b");  // never committed
  write(repo / "Work" / "notes.txt", "mine");
  write(repo / "Work" / "assets" / "other.png", "mine");
  write(repo / "assets" / "mine.png", "mine");

  auto rescued = rescue_strays(repo.path());
  ASSERT_TRUE(rescued) << rescued.error().text;
  ASSERT_EQ(rescued->size(), 1u);
  // --no-renames shows each move as an addition and a deletion: both tasks are added at the root,
  // a and its image leave Work, and b appears only as added because it was never tracked.
  EXPECT_EQ(run_git(repo.path(), {"show", "--no-renames", "--name-status", "--format=", "HEAD"}),
            fmt::format("A\t{}\nA\t{}\nD\tWork/{}\nD\tWork/assets/pic.png\nA\tassets/pic.png\n", task_file("a"),
                        task_file("b"), task_file("a")));
  // Files the rescue did not move stay untracked, so its commit held nothing else; Work remains
  // because it is not empty.
  EXPECT_EQ(run_git(repo.path(), {"status", "--porcelain", "-uall"}),
            "?? Work/assets/other.png\n?? Work/notes.txt\n?? assets/mine.png\n");
}

TEST_F(FoldersTest, ARenamedFolderNamesItsNewNameAndATakenTaskStays) {
  commit_folder("Work");
  fs::create_directories(repo / "Job");
  // git mv makes the commit record a rename of the `.velmo` into Job, which cause_of reads as
  // RenamedTo.
  run_git(repo.path(), {"mv", "Work/.velmo", "Job/.velmo"});
  run_git(repo.path(), {"commit", "-q", "-m", "renamed elsewhere"});
  write_task(repo / "Work", "a");
  write_task(repo / "Work", "b", "# b here\n");
  // A task with b's name already sits at the root, so Work's b stays, one task moves, and the
  // subject uses the singular.
  write_task(repo.path(), "b", "# b at the root\n");

  auto rescued = rescue_strays(repo.path());
  ASSERT_TRUE(rescued) << rescued.error().text;
  ASSERT_EQ(rescued->size(), 1u);
  EXPECT_EQ((*rescued)[0], (Rescued{"Work", 1, Cause{Cause::RenamedTo{"Job"}}}));
  EXPECT_EQ(last_subject(repo.path()), "velmo: move 1 task left in Work folder to the Inbox\n");
  EXPECT_EQ(read(repo / "Work" / task_file("b")), "# b here\n");
  EXPECT_EQ(read(repo / task_file("b")), "# b at the root\n");
  EXPECT_TRUE(fs::exists(repo / task_file("a")));
}

TEST_F(FoldersTest, OnlyPlainDirectoriesThatOnceWereFoldersAreRescued) {
  // All four once had a committed `.velmo`; each loses it below in one commit.
  for (std::string name : {"assets", ".hidden", "Gone", "Linked"}) commit_folder(name);
  commit_folder("Home");
  for (std::string name : {"assets", ".hidden", "Gone", "Linked"}) {
    run_git(repo.path(), {"rm", "-r", "-q", "--", name + "/.velmo"});
  }
  run_git(repo.path(), {"commit", "-q", "-m", "gone"});
  TempDir outside;
  fs::remove_all(repo / "Linked");
  // Linked becomes a symbolic link to a directory outside the repository, so its task lives
  // outside.
  fs::create_directory_symlink(outside.path(), repo / "Linked");
  // Never holds a task but was never a folder in history.
  fs::create_directories(repo / "Never");
  for (const fs::path& dir : {repo / "assets", repo / ".hidden", outside.path(), repo / "Never"}) {
    write_task(dir, "x");
  }
  write_task(repo / "Gone", "g");
  // Gone's `.velmo` is now a plain file; Gone is still rescued, so only a `.velmo` directory keeps
  // a directory from being a stray.
  write(repo / "Gone" / ".velmo", "a plain file is no board");

  auto rescued = rescue_strays(repo.path());
  ASSERT_TRUE(rescued) << rescued.error().text;
  ASSERT_EQ(rescued->size(), 1u);
  // Of assets, .hidden, Linked, Never and Gone, only Gone is rescued, and every other task is left
  // where it was.
  EXPECT_EQ((*rescued)[0], (Rescued{"Gone", 1, Cause{Cause::Deleted{}}}));
  for (const fs::path& dir : {repo / "assets", repo / ".hidden", outside.path(), repo / "Never"}) {
    EXPECT_TRUE(fs::exists(dir / task_file("x"))) << dir;
  }
  EXPECT_TRUE(fs::exists(repo / "Gone" / ".velmo"));  // what is not a task stays
}

TEST(CauseOf, ReadsTheFirstDeletionOrRenameOfTheVelmoDirectory) {
  using namespace std::string_literals;
  struct Case {
    std::string output;
    std::optional<Cause> cause;
  };
  // -z output separates status and paths by NUL, with two paths after a rename or copy. A
  // modification is skipped before the deletion; a rename's folder is the part before "/.velmo/",
  // tab included; a rename leaving `.velmo` is skipped so the later deletion counts; "Work2/" does
  // not match "Work/"; a copy and an addition are no cause.
  std::vector<Case> cases = {
      {"M\0Work/a.md\0D\0Work/.velmo/page-1.toml\0"s, Cause{Cause::Deleted{}}},
      {"R100\0Work/.velmo/page-1.toml\0New\tname/.velmo/page-1.toml\0"s, Cause{Cause::RenamedTo{"New\tname"}}},
      {"R090\0Work/.velmo/page-1.toml\0Elsewhere/page-1.toml\0D\0Work/.velmo/x\0"s, Cause{Cause::Deleted{}}},
      {"D\0Work2/.velmo/page-1.toml\0"s, std::nullopt},
      {"C100\0Work/.velmo/a\0B/.velmo/a\0A\0Work/.velmo/b\0"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cause_of(c.output, "Work"), c.cause) << c.output;
}

}  // namespace
}  // namespace velmo_core::folders
