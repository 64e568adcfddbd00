/*
 * Exercises the first-run commands through the command bridge. The Trash test runs each call in a
 * child process with its own HOME, XDG_DATA_HOME and settings folder on a scratch directory on
 * real disk, then reads the Trash's files and info folders. The other tests use fixtures with a
 * configured repository to check refusals, git detection, a missing repository, identity trimming,
 * folder classification, and how making and choosing a repository rewrite config.toml, state.toml
 * and the page's asset grants.
 */
#include "desktop/first_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/fsio.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "testing/command_fixture.hpp"

namespace velmo_app_lib::first_run {
namespace {

namespace fs = std::filesystem;
using velmo_testing::read;
using velmo_testing::write;

// One call through the real bridge in a process of its own (GLib reads HOME
// and the data directory once per process): its answer line, or "error: ...".
std::string call_alone(const std::vector<std::pair<std::string, std::string>>& env, const std::string& command,
                       const std::string& args = "{}") {
  auto o = velmo_core::process::run({VELMO_CALL, {command, args}, {}, env, {}});
  EXPECT_TRUE(o) << o.error().text;
  // A non-zero exit turns stderr into an "error: ..." text, so callers compare a single string for
  // both outcomes.
  if (!o->status.success()) return "error: " + std::string(velmo_core::text::trim_end(o->err));
  return std::string(velmo_core::text::trim_end(o->out));
}

// A directory on the build tree's file system: the Trash works on real disks,
// and a temporary directory may be a tmpfs.
class OnDisk {
 public:
  OnDisk() {
    // mkdtemp rewrites the trailing XXXXXX in place and so needs a writable buffer, which is why
    // pattern.data() is passed.
    std::string pattern = std::string(VELMO_SCRATCH) + "/trash-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~OnDisk() {
    std::error_code ec;
    // The error_code overload keeps cleanup failures from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(NewFolder, PutsWhatIsThereInTheTrashAndMakesAnEmptyFolder) {
  OnDisk disk;
  fs::path home = disk.path() / "home";
  fs::path trash = home / ".local/share/Trash";
  fs::create_directories(home);
  // Each variable points under the scratch directory, so GLib's Trash lands in
  // home/.local/share/Trash and the settings stay apart from the real user's.
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.native()},
                                                          {"XDG_DATA_HOME", (home / ".local/share").native()},
                                                          {"VELMO_CONFIG_DIR", (disk.path() / "config").native()}};
  fs::path tasks = disk.path() / "tasks";
  write(tasks / "old.md", "# Old\n");
  EXPECT_EQ(call_alone(env, "new_folder", fmt::format(R"({{"path": "{}"}})", tasks.native())),
            "null");
  EXPECT_TRUE(fs::is_directory(tasks));
  EXPECT_TRUE(fs::is_empty(tasks));
  // The Trash keeps the entry under files/ by its name, with a matching .trashinfo record under
  // info/.
  EXPECT_EQ(read(trash / "files/tasks/old.md"), "# Old\n");
  EXPECT_TRUE(fs::exists(trash / "info/tasks.trashinfo"));

  // A link whose target is gone is itself the thing that goes.
  fs::path link = disk.path() / "link";
  fs::create_symlink(disk.path() / "gone", link);
  EXPECT_EQ(call_alone(env, "new_folder", fmt::format(R"({{"path": "{}"}})", link.native())), "null");
  // The link's place now holds a real directory, and the Trash holds the link itself rather than
  // its missing target.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(link)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash / "files/link")));

  // Nothing there and no parent: nothing goes in the Trash, and the creation fails.
  fs::path orphan = disk.path() / "no/such";
  EXPECT_EQ(call_alone(env, "new_folder", fmt::format(R"({{"path": "{}"}})", orphan.native())),
            "error: No such file or directory (os error 2)");
  // Only tasks and link are in the Trash; the failed call added nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(trash / "files"), fs::directory_iterator()), 2);
}

using FirstRunTest = velmo_testing::CallTest;
// With a configured repository.
using NewFolderRefusal = velmo_testing::CommandTest;

TEST_F(NewFolderRefusal, NeverTrashesHomeSettingsOrTheRepo) {
  fs::path home = ::getenv("HOME");
  // Each case is refused with the place it is or holds. The parent of home holds home, and "home/"
  // names home itself. dir.path() holds the settings folder, which is checked before the
  // repository.
  struct Case {
    fs::path path;
    std::string why;
  } cases[] = {
      {home, "your home folder"},
      {home.parent_path(), "your home folder"},
      {home.native() + "/", "your home folder"},
      {config, "Velmo's settings folder"},
      {repo, "your task repo"},
      {dir.path(), "Velmo's settings folder"},
  };
  write(repo / "Work" / ".velmo" / "page-1.toml", "");
  // Through this link, to-repo/Work canonicalises its parent to repo, becomes repo/Work and is
  // refused as inside the repository.
  fs::create_directory_symlink(repo, dir / "to-repo");
  auto before = files();
  for (const auto& c : cases) {
    EXPECT_EQ(reply("new_folder", {{"path", c.path.native()}}),
              fmt::format("error: {} could not go in the Trash: it is or holds {}",
                          velmo_core::fsio::file_name(c.path), c.why))
        << c.path;
  }
  // Anything inside the repository, reached directly or through a link to it.
  for (const fs::path& inside :
       {repo / ".git", repo / "Work", repo / "Work" / ".velmo", repo / "README.md", dir / "to-repo" / "Work"}) {
    EXPECT_EQ(reply("new_folder", {{"path", inside.native()}}),
              fmt::format("error: {} could not go in the Trash: it is inside your task repo",
                          velmo_core::fsio::file_name(inside)))
        << inside;
  }
  EXPECT_EQ(velmo_testing::run_git(repo, {"rev-parse", "--is-inside-work-tree"}), "true\n");
  // Both paths are refused by path validation before any Trash check, as their messages show.
  EXPECT_EQ(reply("new_folder", {{"path", "/"}}), "error: / is not an absolute folder path");
  EXPECT_EQ(reply("new_folder", {{"path", "tasks"}}), "error: tasks is not an absolute folder path");
  // An unchanged files() snapshot shows that no refusal moved or made anything.
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(fs::is_directory(home));
}

TEST_F(FirstRunTest, DeveloperToolsIsWhetherGitRuns) {
  EXPECT_EQ(reply("developer_tools"), "true");
  velmo_testing::TempDir empty;
  // With PATH naming only an empty directory, the child process cannot find git, so the check
  // answers false.
  EXPECT_EQ(call_alone({{"PATH", empty.path().native()}}, "developer_tools"), "false");
  EXPECT_EQ(reply("install_developer_tools"),
            "error: Velmo cannot install git itself. Install it with your system's package manager (on Debian or "
            "Ubuntu: sudo apt install git), then try again.");
}

TEST_F(FirstRunTest, MissingRepoNamesAConfiguredRepoThatIsGone) {
  EXPECT_EQ(reply("missing_repo"), "null");
  fs::create_directories(repo);
  // missing_repo answers null while the configured directory exists. After the rename, stat fails
  // and the path comes back as a JSON string.
  write(config / "config.toml", "repo = " + velmo_core::text::toml_string(repo.native()) + "\n");
  EXPECT_EQ(reply("missing_repo"), "null");
  fs::rename(repo, dir / "moved");
  EXPECT_EQ(reply("missing_repo"), velmo_app_lib::bridge::json(repo.native()).dump());
}

TEST(IdentityOf, BothTrimmedAndNotBlankOrNone) {
  using O = std::optional<std::string>;
  struct Case {
    O name, email;
    O want_name, want_email;
  } cases[] = {
      {"  Ada Lovelace ", "ada@example.org", "Ada Lovelace", "ada@example.org"},
      {"Ada", "\tada@example.org\n", "Ada", "ada@example.org"},
      {"Ada", std::nullopt, std::nullopt, std::nullopt},
      {"Ada", "", std::nullopt, std::nullopt},
      {"Ada", "   ", std::nullopt, std::nullopt},
      {std::nullopt, "ada@example.org", std::nullopt, std::nullopt},
      {" ", "ada@example.org", std::nullopt, std::nullopt},
  };
  // A missing or blank name or email gives none; trimming removes tabs and newlines as well as
  // spaces.
  for (const auto& c : cases) {
    auto identity = identity_of(c.name, c.email);
    EXPECT_EQ(identity.has_value(), c.want_name.has_value()) << c.name.value_or("-") << "/" << c.email.value_or("-");
    if (identity) {
      EXPECT_EQ(identity->name, *c.want_name);
      EXPECT_EQ(identity->email, *c.want_email);
    }
  }
}

TEST_F(FirstRunTest, InspectsTheChosenFolderAndTheIdentityThatCounts) {
  fs::path empty = dir / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(reply("inspect_folder", {{"path", empty.native()}}),
            R"({"found":{"kind":"empty","isRepo":false},"needsIdentity":false})");
  fs::path project = dir / "project";
  velmo_testing::init_repo(project);
  velmo_testing::commit_file(project, "main.c", "int main;\n");
  fs::create_directories(project / "docs");
  // A subfolder of a repository that is not Velmo's reports that repository's top.
  EXPECT_EQ(reply("inspect_folder", {{"path", (project / "docs").native()}}),
            fmt::format(R"({{"found":{{"kind":"insideOtherRepo","repo":"{}"}},"needsIdentity":false}})",
                        project.native()));
  write(dir / "notes/a.txt", "a\n");
  EXPECT_EQ(reply("inspect_folder", {{"path", (dir / "notes").native()}}),
            R"({"found":{"kind":"notEmpty"},"needsIdentity":false})");
  // A folder that does not exist is an error; only the "error: " prefix is compared.
  EXPECT_EQ(reply("inspect_folder", {{"path", (dir / "none").native()}}).substr(0, 7), "error: ");
  // The name is trimmed and lowercased in the problem text: " ASSETS " is reported as assets.
  EXPECT_EQ(reply("folder_name_problem", {{"path", empty.native()}, {"name", " ASSETS "}}),
            R"("assets is where Velmo keeps images. Pick another name.")");
  EXPECT_EQ(reply("folder_name_problem", {{"path", empty.native()}, {"name", "Work"}}), "null");
}

TEST_F(FirstRunTest, MakeThenChooseAdoptsTheRepoAndForgetsTheOldView) {
  fs::path tasks = dir / "tasks";
  fs::create_directories(tasks);
  write(config / "config.toml", "# mine\ngrid_width = 700\n");
  write(config / "state.toml", "last_folder = \"Old\"\nlast_page = 2\ntabs = [\"Old\"]\nactive_tab = 0\nlast_span = \"3d\"\n");
  // make_repo trims the name before writing it to the repository's local git config.
  EXPECT_EQ(reply("make_repo", {{"path", tasks.native()}, {"folder", "Work"}, {"name", " Ada "}, {"email", "ada@x.org"}}),
            "null");
  EXPECT_TRUE(fs::is_directory(tasks / "Work/.velmo"));
  EXPECT_EQ(velmo_testing::run_git(tasks, {"config", "--local", "user.name"}), "Ada\n");
  // The new repository is recognised as Velmo's, and the local identity just written means none is
  // needed.
  EXPECT_EQ(reply("inspect_folder", {{"path", tasks.native()}}),
            fmt::format(R"({{"found":{{"kind":"velmoRepo","repo":"{}"}},"needsIdentity":false}})", tasks.native()));

  EXPECT_EQ(reply("choose_repo", {{"path", tasks.native()}}), "null");
  // Storing the repository appends a repo line and keeps the existing comment and keys in place.
  EXPECT_EQ(read(config / "config.toml"),
            "# mine\ngrid_width = 700\nrepo = " + velmo_core::text::toml_string(tasks.native()) + "\n");
  auto state = velmo_core::config::State::load(config / "state.toml");
  ASSERT_TRUE(state);
  // Switching repositories clears the folder, page, tabs and active tab, but keeps last_span "3d".
  EXPECT_EQ(*state, (velmo_core::config::State{std::nullopt, 0, std::nullopt, 0, "3d"}));
  {
    std::lock_guard lock(app.mutex);
    EXPECT_EQ(app.granted, std::vector<fs::path>{tasks});  // the page may load its images
  }

  // The same repo again: the remembered view stays.
  write(config / "state.toml", "last_folder = \"Work\"\nlast_page = 1\nactive_tab = 0\n");
  EXPECT_EQ(reply("choose_repo", {{"path", tasks.native()}}), "null");
  // The same path again leaves state.toml with exactly its text.
  EXPECT_EQ(read(config / "state.toml"), "last_folder = \"Work\"\nlast_page = 1\nactive_tab = 0\n");
}

TEST_F(FirstRunTest, ChooseRepoSetsTheIdentityButStopsAtSettingsThatDoNotParse) {
  fs::path tasks = dir / "tasks";
  velmo_testing::init_repo(tasks);
  write(config / "config.toml", "repo = [\n");
  write(config / "state.toml", "last_folder = \"Old\"\n");
  // The identity is written even though adoption then stops on the unparseable config.toml; both
  // settings files keep their text.
  auto answer = reply("choose_repo", {{"path", tasks.native()}, {"name", "Ada"}, {"email", " ada@x.org "}});
  EXPECT_TRUE(answer.starts_with(fmt::format("error: {} does not parse: ", (config / "config.toml").native()))) << answer;
  EXPECT_EQ(velmo_testing::run_git(tasks, {"config", "--local", "user.email"}), "ada@x.org\n");
  EXPECT_EQ(read(config / "config.toml"), "repo = [\n");
  EXPECT_EQ(read(config / "state.toml"), "last_folder = \"Old\"\n");
}

}  // namespace
}  // namespace velmo_app_lib::first_run
