#include "desktop/commands_outside.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "testing/board.hpp"
#include "testing/command_fixture.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace velmo_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bridge::json;
using velmo_testing::eventually;
using velmo_testing::read;
using velmo_testing::TaskCommandTest;
using velmo_testing::write;

// A string in task id form that the commands accept. open_in_editor succeeds with no file for it,
// while add_asset reports the file missing, so tests write its page only where a command needs it.
constexpr const char* kId = "01J00000000000000000000001";

// Commands through the real dispatcher with a board folder "Work" in a
// repository of no commits, a config.toml that names it, and the app handed to
// the commit workers.
class OutsideTest : public velmo_testing::CallTest {
 protected:
  // The order matters: the base fixture's setup comes first, then the board folder and the git
  // repository are made. set_app hands app to the commit workers, whose events the tests later
  // read from app.events.
  void SetUp() override {
    CallTest::SetUp();
    fs::create_directories(folder / ".velmo");
    velmo_testing::init_repo(repo);
    states.commits.set_app(&app);
    // Starts from settings that only name the repository, so neither an editor nor a terminal is
    // set until a test configures one.
    configure("");
  }

  // Writes config.toml: `toml`, naming the repository unless it names one.
  void configure(std::string_view toml) {
    // Looks for the literal "repo = " so that a test naming its own repository keeps it. For
    // example, configure("editor = \"x\"\n") writes a repo line for repo followed by that editor
    // line.
    std::string named = toml.find("repo = ") == std::string_view::npos
                            ? fmt::format("repo = {}\n", velmo_core::text::toml_string(repo.native()))
                            : std::string();
    // Replaces the whole file each time, so a setting such as an editor does not carry over to the
    // next configure call.
    write(config / "config.toml", named + std::string(toml));
  }

  // Expects the command to fail and returns its error text. On an unexpected success it records
  // the failure and returns an empty string, so the comparison that follows fails as well.
  std::string error_of(std::string name, json args) {
    auto a = call(std::move(name), std::move(args));
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.ok ? std::string() : a.value.get<std::string>();
  }

  // A program that writes its working directory and arguments, one a line, to
  // `record`, then exits with `status` (or kills itself with `signal`).
  fs::path recorder(const fs::path& record, int status = 0, int signal = 0) {
    // Each call gets a fresh script name, so several scripts in one test (different record files,
    // exit codes or signals) never overwrite one another.
    fs::path script = dir / fmt::format("recorder-{}", ++scripts);
    // With a signal, the script kills its own shell through $$, so the caller sees a death by
    // signal rather than an exit status.
    std::string end = signal ? fmt::format("kill -{} $$", signal) : fmt::format("exit {}", status);
    // The record goes to a .part file that is then renamed, so a test polling with fs::exists only
    // ever sees it complete. Its first line is pwd, so the program's arguments start on the second
    // line.
    write(script, fmt::format("#!/bin/sh\n{{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }} > '{}.part'\n"
                              "mv '{}.part' '{}'\n{}\n",
                              record.native(), record.native(), record.native(), end));
    // owner_all makes the script executable, so it can be launched by its path as the first word
    // of a setting.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // The board folder under test, inside the repository. SetUp gives it a .velmo directory.
  fs::path folder = repo / "Work";
  int scripts = 0;
};

// ---- Shared steps ----

TEST_F(OutsideTest, RepositoryOfAFolder) {
  // The configured repo does not decide the answer. As the cases show, repo_of returns the parent
  // directory of the folder path, even for a folder outside the configured repository.
  configure(fmt::format("repo = \"{}/tasks\"\n", dir.path().native()));
  std::string base = dir.path().native();
  struct Case {
    std::string folder, repo;
  } cases[] = {
      {base + "/tasks/work", base + "/tasks"},
      {base + "/tasks//work/", base + "/tasks"},
      {base + "/tasks2/work", base + "/tasks2"},
      {"/x/y/z", "/x/y"},
      {"/x", "/"},
  };
  // A doubled slash and a trailing slash are dropped before the parent is taken, so
  // "/tasks//work/" gives "/tasks", and "/x" gives "/".
  for (const auto& c : cases) {
    auto found = repo_of(c.folder);
    ASSERT_TRUE(found) << c.folder;
    EXPECT_EQ(found->native(), c.repo) << c.folder;
  }
  // The root and the empty string have no parent. The error text begins with the path as given,
  // which is why the second one starts with a space.
  EXPECT_EQ(repo_of("/").error().text, "/ has no parent directory");
  EXPECT_EQ(repo_of("").error().text, " has no parent directory");
}

// ---- Fingerprint ----

TEST_F(OutsideTest, FingerprintCountsFilesOfTheFolderAndItsVelmo) {
  // Six regular files count here: three directly in the folder and three in .velmo.
  for (const char* name : {"01J00000000000000000000001.md", "01J00000000000000000000002.md", "notes.md"})
    write(folder / name, "x");
  write(folder / ".velmo" / "page-1.toml", "x");
  write(folder / ".velmo" / "page-2.toml", "x");
  write(folder / ".velmo" / "postponed.toml", "x");
  // Neither directories nor links count.
  write(folder / "assets" / "shot.png", "png");
  // The link points at a counted file but must add nothing. Neither may the assets directory nor
  // the file inside it, since only files directly in the two scanned directories count.
  fs::create_symlink(folder / "notes.md", folder / "link.md");
  // Computes the expected newest time the same way the command does: seconds times 1e9 plus
  // nanoseconds, in 128 bits so the product cannot overflow.
  __extension__ unsigned __int128 newest = 0;
  for (const auto& f : {folder / "01J00000000000000000000001.md", folder / "01J00000000000000000000002.md",
                        folder / "notes.md", folder / ".velmo" / "page-1.toml", folder / ".velmo" / "page-2.toml",
                        folder / ".velmo" / "postponed.toml"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    __extension__ unsigned __int128 n = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                                        static_cast<uint64_t>(st.st_mtim.tv_nsec);
    if (n > newest) newest = n;
  }
  auto first = call("folder_fingerprint", {{"path", folder.native()}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  std::string text = first.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("6:")) << text;
  // Reprints the 128-bit value through 64-bit seconds and nanoseconds. That equals the decimal
  // number only while the value fits in 64 bits, as the message says.
  EXPECT_EQ(text, fmt::format("6:{}", static_cast<uint64_t>(newest / 1000000000u) * 1000000000ull +
                                          static_cast<uint64_t>(newest % 1000000000u)))
      << "fits 64 bits today";
  // Calling again with nothing changed gives the same text, so the fingerprint is stable between
  // scans.
  EXPECT_EQ(call("folder_fingerprint", {{"path", folder.native()}}).value, first.value);

  // An outside write changes it; so does a new file with an old time.
  std::this_thread::sleep_for(20ms);
  // The pause before this write gives notes.md a later modification time than the files above, so
  // the newest part of the text moves while the count stays 6.
  write(folder / "notes.md", "changed");
  auto touched = call("folder_fingerprint", {{"path", folder.native()}}).value.get<std::string>();
  EXPECT_NE(touched, text);
  EXPECT_TRUE(touched.starts_with("6:"));
  // old.toml is backdated by a day, so the newest time stays that of notes.md and only the count
  // moves. For example, "6:T" becomes "7:T".
  write(folder / ".velmo" / "old.toml", "x");
  fs::last_write_time(folder / ".velmo" / "old.toml", fs::file_time_type::clock::now() - 24h);
  auto grown = call("folder_fingerprint", {{"path", folder.native()}}).value.get<std::string>();
  EXPECT_EQ(grown.substr(0, 2), "7:");
  EXPECT_EQ(grown.substr(2), touched.substr(2));
}

TEST_F(OutsideTest, FingerprintOfEmptyMissingAndRelativePaths) {
  fs::create_directories(repo / "Empty");
  // An empty folder gives "0:0": no files, and the newest time is 0.
  EXPECT_EQ(call("folder_fingerprint", {{"path", (repo / "Empty").native()}}).value, "0:0");
  write(repo / "Plain" / ".velmo", "a file, not a directory");
  // A `.velmo` that is a file is one more file of the folder, not a directory to scan.
  EXPECT_EQ(call("folder_fingerprint", {{"path", (repo / "Plain").native()}}).value.get<std::string>().substr(0, 2),
            "1:");
  // A missing folder fails with the operating system's text rather than counting zero files.
  EXPECT_EQ(error_of("folder_fingerprint", {{"path", (repo / "Gone").native()}}),
            "No such file or directory (os error 2)");
  // A relative path is refused by the shared path check before any scan.
  EXPECT_EQ(error_of("folder_fingerprint", {{"path", "Work"}}), "Work is not an absolute folder path");
}

// ---- Watch ----

TEST_F(OutsideTest, WatchFolderKeepsOneWatchAndAFailedStartKeepsTheOld) {
  fs::path other = repo / "Other";
  fs::create_directories(other);
  // The second watch replaces the first, so the write to Work that follows must raise no event.
  ASSERT_TRUE(call("watch_folder", {{"path", folder.native()}}).ok);
  ASSERT_TRUE(call("watch_folder", {{"path", other.native()}}).ok);
  write(folder / "a.md", "x");
  // The 400 ms wait gives a stale watch on Work time to report; no event may arrive.
  std::this_thread::sleep_for(400ms);
  {
    std::lock_guard lock(app.mutex);
    EXPECT_TRUE(app.events.empty());
  }
  // A watch that fails to start on a missing folder leaves the watch on Other running, which the
  // write that follows proves.
  EXPECT_EQ(error_of("watch_folder", {{"path", (repo / "Gone").native()}}), "No such file or directory (os error 2)");
  write(other / "b.md", "x");
  // Exactly one event arrives: folder-changed, carrying the path of the watched folder.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(app.mutex);
    return app.events.size() == 1;
  }));
  std::lock_guard lock(app.mutex);
  EXPECT_EQ(app.events[0].first, "folder-changed");
  EXPECT_EQ(app.events[0].second, other.native());
}

// ---- Editor ----

TEST_F(OutsideTest, EditorGetsItsWordsAndTheFileAndIsWaitedFor) {
  fs::path record = dir / "args";
  // The TOML escape puts an ideographic space between --wait and -n. split_words treats it as a
  // separator, so the editor gets two words and then the file.
  configure(fmt::format("editor = \"{} --wait\\u3000-n\"\n", recorder(record).native()));
  auto answer = call("open_in_editor", {{"path", folder.native()}, {"id", kId}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // On success, open_in_editor replies with null.
  EXPECT_TRUE(answer.value.is_null());
  // Replied only after the editor ended, so its record is complete.
  std::string recorded = read(record);
  auto lines = velmo_core::text::lines(recorded);
  // Four lines: the working directory from pwd, then --wait, then -n, then the task's file, which
  // always comes last.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "--wait");
  EXPECT_EQ(lines[2], "-n");
  EXPECT_EQ(lines[3], (folder / (std::string(kId) + ".md")).native());
}

TEST_F(OutsideTest, EditorFailuresInWords) {
  fs::path record = dir / "args";
  // An exit code of 3 becomes "exited with exit status: 3", after the program path as configured.
  fs::path exits = recorder(record, 3);
  configure(fmt::format("editor = \"{}\"\n", exits.native()));
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", kId}}),
            fmt::format("{} exited with exit status: 3", exits.native()));
  // Signal 9 is reported with both its number and its name, through status_words.
  fs::path killed = recorder(record, 0, 9);
  configure(fmt::format("editor = \"{}\"\n", killed.native()));
  EXPECT_EQ(error_of("edit_folder_config", {{"path", folder.native()}}),
            fmt::format("{} exited with signal: 9 (SIGKILL)", killed.native()));
  // A TOML string of spaces and a tab splits into no words, which gives "editor command is empty".
  configure("editor = \" \\t \"\n");
  EXPECT_EQ(error_of("edit_folder_config", {{"path", folder.native()}}), "editor command is empty");
  // The launch error names only the first word of the setting, not the --wait argument.
  configure("editor = \"velmo-no-such-editor --wait\"\n");
  EXPECT_EQ(error_of("edit_folder_config", {{"path", folder.native()}}),
            "could not launch velmo-no-such-editor: No such file or directory (os error 2)");
  // After these failures no config.toml remains in Work's .velmo, yet the .velmo directory itself
  // is kept.
  EXPECT_FALSE(fs::exists(folder / ".velmo" / "config.toml"));
  EXPECT_TRUE(fs::exists(folder / ".velmo"));
}

// An editor that fails leaves a plain folder plain: no `.velmo` makes it a board.
TEST_F(OutsideTest, AFailedEditorLeavesAPlainFolderPlain) {
  fs::path notes = repo / "Notes";
  fs::create_directories(notes);
  // Three ways to fail: a nonzero exit, a death by signal, and a program that cannot be launched.
  // None of them may leave a .velmo in Notes.
  for (const std::string& editor : {recorder(dir / "args", 3).native(), recorder(dir / "args", 0, 9).native(),
                                    std::string("velmo-no-such-editor")}) {
    SCOPED_TRACE(editor);
    configure(fmt::format("editor = \"{}\"\n", editor));
    EXPECT_FALSE(call("edit_folder_config", {{"path", notes.native()}}).ok);
    EXPECT_FALSE(fs::exists(notes / ".velmo"));
  }
  // What the user wrote before the editor failed is theirs.
  fs::path writes = dir / "writes";
  // This editor writes its own text into the file it is given and then exits with 1. Its content
  // is kept exactly as written, and the header is not put back.
  write(writes, "#!/bin/sh\nprintf 'mine = 1\\n' > \"$1\"\nexit 1\n");
  fs::permissions(writes, fs::perms::owner_all);
  configure(fmt::format("editor = \"{}\"\n", writes.native()));
  EXPECT_FALSE(call("edit_folder_config", {{"path", notes.native()}}).ok);
  EXPECT_EQ(read(notes / ".velmo" / "config.toml"), "mine = 1\n");
}

TEST_F(OutsideTest, WithoutSettingsEveryEditorCommandSaysSoAndEditConfigMakesTheFile) {
  // The text names the fixture's settings file (config) and uses an em dash; every editor command
  // must return it word for word.
  const std::string no_editor = fmt::format(
      "No editor configured. Set `editor` in {}/config.toml \u2014 for example `editor = \"code --wait\"` or "
      "`editor = \"zed --wait\"`.",
      config.native());
  // The page file exists so that edit_page is not refused over a missing page.
  write(folder / ".velmo" / "page-1.toml", "");
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", kId}}), no_editor);
  EXPECT_EQ(error_of("edit_page", {{"path", folder.native()}, {"page", "page-1"}}), no_editor);
  // Refused before anything is written: no directory becomes a board.
  fs::create_directories(repo / "Notes");
  EXPECT_EQ(error_of("edit_folder_config", {{"path", (repo / "Notes").native()}}), no_editor);
  EXPECT_FALSE(fs::exists(repo / "Notes" / ".velmo"));
  // The repository itself is refused for a different reason, and no .velmo is made there.
  EXPECT_EQ(error_of("edit_folder_config", {{"path", repo.native()}}), repo.native() + " is not a folder of the repository");
  EXPECT_FALSE(fs::exists(repo / ".velmo"));
  // With the settings file removed, edit_config still reports that no editor is set, and it leaves
  // an empty settings file behind.
  fs::remove(config / "config.toml");
  EXPECT_EQ(error_of("edit_config", json::object()), no_editor);
  EXPECT_EQ(read(dir / "config" / "config.toml"), "");
}

TEST_F(OutsideTest, FolderConfigIsWrittenOnceThenLeftAsTheUserLeftIt) {
  fs::path record = dir / "args";
  configure(fmt::format("editor = \"{}\"\n", recorder(record).native()));
  fs::path file = folder / ".velmo" / "config.toml";
  // The first call writes the three-line header, because the file is missing, and then runs the
  // editor on it.
  ASSERT_TRUE(call("edit_folder_config", {{"path", folder.native()}}).ok);
  EXPECT_EQ(read(file),
            "# Settings for this folder. Travels with it through git.\n#\n# Nothing is read from here yet.\n");
  // The header's byte count is pinned as well, so any change to its wording shows up here.
  EXPECT_EQ(read(file).size(), 92u);
  // The file's path is the editor's only argument, on the line after pwd in the record.
  EXPECT_EQ(velmo_core::text::lines(read(record))[1], file.native());
  // Once the user has changed the file, a second call leaves it as it is; the header only goes in
  // when the file is missing.
  write(file, "mine = 1\n");
  ASSERT_TRUE(call("edit_folder_config", {{"path", folder.native()}}).ok);
  EXPECT_EQ(read(file), "mine = 1\n");
}

TEST_F(OutsideTest, EditPageOpensOnlyAPageOfTheFolder) {
  fs::path record = dir / "args";
  configure(fmt::format("editor = \"{}\"\n", recorder(record).native()));
  write(folder / ".velmo" / "page-2.toml", "");
  ASSERT_TRUE(call("edit_page", {{"path", folder.native()}, {"page", "page-2"}}).ok);
  EXPECT_EQ(velmo_core::text::lines(read(record))[1], (folder / ".velmo" / "page-2.toml").native());
  // None of these names the page-2.toml written above: a page with no file, numbers in other
  // forms, a relative path and a file name. Each one gets "no such page: {key}".
  for (const char* key : {"page-1", "page-02", "page-0", "../page-2", "page-2.toml"})
    EXPECT_EQ(error_of("edit_page", {{"path", folder.native()}, {"page", key}}), fmt::format("no such page: {}", key));
}

TEST_F(OutsideTest, BadInputNeverReachesTheEditorOrTheDisk) {
  fs::path record = dir / "args";
  configure(fmt::format("editor = \"{}\"\n", recorder(record).native()));
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", "../../etc/passwd"}}),
            "no such task: ../../etc/passwd");
  EXPECT_EQ(error_of("open_in_editor", {{"path", "relative/Work"}, {"id", kId}}),
            "relative/Work is not an absolute folder path");
  EXPECT_EQ(error_of("edit_folder_config", {{"path", (repo / "Nowhere").native()}}),
            (repo / "Nowhere").native() + " is not a folder");
  // Type errors come from the dispatcher, naming both the command and the key.
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", 5}}),
            "invalid args `id` for command `open_in_editor`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of("edit_page", {{"path", folder.native()}}),
            "invalid args `page` for command `edit_page`: command edit_page missing required key page");
  // The missing record shows the editor never ran, and the check for Nowhere did not create it.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(repo / "Nowhere"));
}

// Every file under `root` with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Directories map to "<dir>", so a new empty directory also changes the snapshot.
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    files[it->path().native()] = it->is_regular_file() ? read(it->path()) : "<dir>";
  return files;
}

TEST_F(OutsideTest, EveryCommandRefusesBadArgumentsBeforeTouchingTheDisk) {
  fs::path record = dir / "args";
  // Editor, terminal and repo are all set, so a refusal can only come from the argument checks,
  // not from a missing setting.
  configure(fmt::format("editor = \"{}\"\nterminal = \"{}\"\nrepo = \"{}\"\n", recorder(record).native(),
                        recorder(record).native(), repo.native()));
  // A task file, a page and an unused image exist, so most commands would find work to do with
  // valid arguments; the snapshot proves none was done.
  write(folder / (std::string(kId) + ".md"), "# T\n");
  write(folder / ".velmo" / "page-1.toml", "");
  write(folder / "assets" / "unused.png", "x");
  json image = {1, 2};
  struct Case {
    const char* command;
    json args;  // valid ones; "path" and "id" are spoiled in turn
  } cases[] = {
      {"folder_fingerprint", {{"path", folder.native()}}},
      {"watch_folder", {{"path", folder.native()}}},
      {"edit_page", {{"path", folder.native()}, {"page", "page-1"}}},
      {"edit_folder_config", {{"path", folder.native()}}},
      {"open_in_editor", {{"path", folder.native()}, {"id", kId}}},
      {"open_terminal", {{"path", folder.native()}}},
      {"reveal_folder", {{"path", folder.native()}}},
      {"add_asset", {{"path", folder.native()}, {"id", kId}, {"filename", "a.png"}, {"bytes", image}}},
      {"sweep_assets", {{"path", folder.native()}}},
  };
  auto before = snapshot(dir.path());
  for (const auto& c : cases) {
    std::string name = c.command;
    json args = c.args;
    // Each case spoils path three ways in turn: a wrong type, a missing key, then a relative path.
    args["path"] = 5;
    EXPECT_EQ(error_of(name, args),
              fmt::format("invalid args `path` for command `{}`: invalid type: integer `5`, expected a string", name));
    args.erase("path");
    EXPECT_EQ(error_of(name, args),
              fmt::format("invalid args `path` for command `{}`: command {} missing required key path", name, name));
    args["path"] = "repo/Work";
    EXPECT_EQ(error_of(name, args), "repo/Work is not an absolute folder path") << name;
    // Only commands that take an id also get a traversal id, starting again from the valid
    // arguments.
    if (c.args.contains("id")) {
      args = c.args;
      args["id"] = "../../x";
      EXPECT_EQ(error_of(name, args), "no such task: ../../x") << name;
    }
  }
  EXPECT_EQ(error_of("open_link", {{"url", "file:///etc/passwd"}}), "file:///etc/passwd is not a web link");
  EXPECT_EQ(error_of("open_link", json::array()),
            "invalid args `url` for command `open_link`: command open_link missing required key url");
  // Nothing under dir changed and no event was raised, so every refusal came before any write,
  // commit or watch.
  EXPECT_EQ(snapshot(dir.path()), before);
  std::lock_guard lock(app.mutex);
  EXPECT_TRUE(app.events.empty());
}

TEST(SplitWords, UnicodeWhiteSpaceSeparatesAndNothingElseDoes) {
  EXPECT_EQ(split_words("code --wait"), (std::vector<std::string>{"code", "--wait"}));
  // Tab, no-break space, line separator, ideographic space and newline all separate words.
  // Separators at the start or end leave no empty words.
  EXPECT_EQ(split_words("\t zed\u00a0--wait\u2028-n\u3000\n"), (std::vector<std::string>{"zed", "--wait", "-n"}));
  // Quotes and backslashes stay inside words, so there is no shell-like grouping or escaping.
  EXPECT_EQ(split_words("\"my editor\" a\\ b"), (std::vector<std::string>{"\"my", "editor\"", "a\\", "b"}));
  // Only white space, here an em space between plain spaces, gives no words at all.
  EXPECT_TRUE(split_words(" \u2003 ").empty());
}

// ---- Terminal, file manager, links ----

TEST_F(OutsideTest, TerminalStartsInTheFolderWithItAsLastArgument) {
  fs::path record = dir / "terminal";
  // The terminal is the recorder with one extra word, so the record shows both the word and the
  // folder added after it.
  configure(fmt::format("terminal = \"{} --working-directory\"\n", recorder(record).native()));
  ASSERT_TRUE(call("open_terminal", {{"path", folder.native()}}).ok);
  // open_terminal does not wait, so the test polls for the record, which the rename makes appear
  // whole.
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
  std::string recorded = read(record);
  auto lines = velmo_core::text::lines(recorded);
  // Three lines: the working directory is the folder, then the configured word, then the folder
  // again as the last argument.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], folder.native());
  EXPECT_EQ(lines[1], "--working-directory");
  EXPECT_EQ(lines[2], folder.native());
}

TEST_F(OutsideTest, TerminalRefusals) {
  write(repo / "x.md", "# x\n");
  // A path to a file is refused as not a folder.
  EXPECT_EQ(error_of("open_terminal", {{"path", (repo / "x.md").native()}}), (repo / "x.md").native() + " is not a folder");
  configure("terminal = \"  \"\n");
  // A terminal setting made only of spaces has no words and is refused with its own text.
  EXPECT_EQ(error_of("open_terminal", {{"path", folder.native()}}), "`terminal` in config.toml is empty");
  configure("terminal = \"velmo-no-such-terminal\"\n");
  // A program that cannot start gives a text that points the user at the settings file.
  EXPECT_EQ(error_of("open_terminal", {{"path", folder.native()}}),
            fmt::format("Could not open a terminal (No such file or directory (os error 2)). Set `terminal` in "
                        "{}/config.toml.",
                        config.native()));
}

// The texts name the settings file in use: under the home directory as "~/…".
TEST_F(OutsideTest, TextsNameTheSettingsFileInUse) {
  // Saves XDG_CONFIG_HOME so it can be set back at the end. VELMO_CONFIG_DIR is cleared so the
  // settings file follows XDG_CONFIG_HOME as the test sets it.
  const char* was = std::getenv("XDG_CONFIG_HOME");
  std::string xdg = was ? was : "";
  ::unsetenv("VELMO_CONFIG_DIR");
  fs::path home_config = fs::path(std::getenv("HOME")) / ".config";
  std::string settings = "repo = " + velmo_core::text::toml_string(repo.native()) + "\n";
  // Both candidate directories hold the same settings, which name the repository but no editor.
  write(home_config / "velmo/config.toml", settings);
  write(dir / "xdg/velmo/config.toml", settings);
  ::setenv("XDG_CONFIG_HOME", home_config.c_str(), 1);
  const std::string in_home =
      "No editor configured. Set `editor` in ~/.config/velmo/config.toml \u2014 for example `editor = \"code "
      "--wait\"` or `editor = \"zed --wait\"`.";
  // Pins the byte length of the expected text, em dash included, so a change to its wording or
  // shortening shows up.
  EXPECT_EQ(in_home.size(), 134u);
  // With XDG_CONFIG_HOME under HOME, the text shortens the home prefix to "~".
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", kId}}), in_home);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  // Once XDG_CONFIG_HOME points outside the home directory, the full path appears in the text.
  EXPECT_EQ(error_of("open_in_editor", {{"path", folder.native()}, {"id", kId}}),
            fmt::format("No editor configured. Set `editor` in {}/xdg/velmo/config.toml \u2014 for example `editor = "
                        "\"code --wait\"` or `editor = \"zed --wait\"`.",
                        dir.path().native()));
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  // Removes the settings file the test wrote under the real home directory.
  fs::remove(home_config / "velmo/config.toml");
}

// Stands in for the desktop's handlers: no file manager runs here.
class FakeOpener final : public platform::Opener {
 public:
  // Each call is recorded as "uri …", "dir …" or "show …" and succeeds.
  velmo_core::Status open_uri(const std::string& uri) override {
    calls.push_back("uri " + uri);
    return {};
  }
  velmo_core::Status open_directory(const fs::path& d) override {
    calls.push_back("dir " + d.native());
    return {};
  }
  // done is always called before show_item returns, so tests read the outcome at once. With a file
  // manager it reports success. With no_file_manager it opens the fallback instead, or fails with
  // a fixed text when no_fallback is also set.
  void show_item(const fs::path& item, const fs::path& fallback,
                 std::function<void(velmo_core::Status)> done) override {
    calls.push_back("show " + item.native());
    if (!no_file_manager) return done({});
    done(no_fallback ? velmo_core::fail(velmo_core::Error::other("no handler for directories")) : open_directory(fallback));
  }
  bool no_file_manager = false;
  bool no_fallback = false;
  std::vector<std::string> calls;
};

TEST_F(OutsideTest, RevealOpensTheRepositoryOrShowsTheFolderInItsParent) {
  configure(fmt::format("repo = \"{}\"\n", repo.native()));
  FakeOpener opener;
  // The outcome as one text: "ok" or the error's text.
  auto reveal = [&](const std::string& path) {
    // Starts as "unanswered", so a done that is never called would show up in the comparison.
    std::string outcome = "unanswered";
    reveal_folder(path, opener, [&](velmo_core::Status s) { outcome = s ? "ok" : s.error().text; });
    return outcome;
  };
  // The repository, given with a trailing slash, is opened as a directory rather than shown in its
  // parent.
  EXPECT_EQ(reveal(repo.native() + "/"), "ok");
  EXPECT_EQ(reveal(folder.native()), "ok");
  opener.no_file_manager = true;
  // With no file manager, showing the folder falls back to opening its parent, the repository, and
  // still reports "ok".
  EXPECT_EQ(reveal(folder.native()), "ok");
  // The calls in order: the repository opened, Work shown, then Work shown again with the
  // repository opened as the fallback.
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"dir " + repo.native(), "show " + folder.native(),
                                                    "show " + folder.native(), "dir " + repo.native()}));
  // Neither the file manager nor the fallback: the page hears it.
  opener.no_fallback = true;
  // When both fail, the fallback's error is wrapped in the "could not launch the file manager"
  // text.
  EXPECT_EQ(reveal(folder.native()), "could not launch the file manager: no handler for directories");
  // A path that does not exist is refused, and done is answered at once with the folder text.
  EXPECT_EQ(reveal((repo / "x").native()), (repo / "x").native() + " is not a folder");
  EXPECT_EQ(reveal("Work"), "Work is not an absolute folder path");
}

TEST(OpenLink, OnlyWebAndMailLinksGoOutUnchangedAsOneArgument) {
  FakeOpener opener;
  // The scheme's case does not matter, and the URL goes out unchanged, space included, as a single
  // argument.
  for (const char* url : {"HTTPS://Example.org/A?b=1 c", "http://x", "mailto:me@example.org"})
    EXPECT_TRUE(open_link(url, opener)) << url;
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"uri HTTPS://Example.org/A?b=1 c", "uri http://x",
                                                    "uri mailto:me@example.org"}));
  // Other schemes, plain paths, a leading space and an option-like word are all refused with "is
  // not a web link".
  for (const char* url : {"ftp://example.org", "/etc/passwd", "file:///etc/passwd", "javascript:alert(1)",
                          " https://x", "--help"})
    EXPECT_EQ(open_link(url, opener).error().text, fmt::format("{} is not a web link", url));
  // The refused links never reached the opener; it still has only the three calls.
  EXPECT_EQ(opener.calls.size(), 3u);
}

// ---- Images ----

TEST_F(OutsideTest, AddAssetStoresUniquelyLinksTheTaskAndCommits) {
  write(folder / (std::string(kId) + ".md"), "# Shot\n\nbody\n\n");
  // An existing shot.png forces a new name, so the stored file becomes shot-1.png.
  write(folder / "assets" / "shot.png", "old");
  // Committing first gives the repository a HEAD for the asset's commit to follow.
  velmo_testing::commit_file(repo, "Work/" + std::string(kId) + ".md", "# Shot\n\nbody\n\n", "start");
  auto answer = call("add_asset",
                     {{"path", folder.native()}, {"id", kId}, {"filename", "shot.png"}, {"bytes", {137, 80, 78, 71}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, "shot-1.png");
  // The four bytes are stored exactly as given.
  EXPECT_EQ(read(folder / "assets" / "shot-1.png"), "\x89PNG");
  // The link goes at the end on a line of its own, after the body's existing blank line.
  EXPECT_EQ(read(folder / (std::string(kId) + ".md")), "# Shot\n\nbody\n\n![](assets/shot-1.png)\n");
  // The commit worker's window is two seconds.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(app.mutex);
    return !app.events.empty();
  }));
  // The commit's subject names the stored name, not the name the caller gave.
  EXPECT_EQ(velmo_testing::run_git(repo, {"log", "-1", "--format=%s"}), "velmo: add shot-1.png\n");
}

TEST_F(OutsideTest, OneWorkerPerRepositoryAndAReplacedOneCommitsAtOnce) {
  fs::path other_repo = dir / "other";
  fs::path other = other_repo / "Home";
  velmo_testing::init_repo(other_repo);
  std::string task = std::string(kId) + ".md";
  for (const auto& f : {folder, other}) {
    write(f / task, "# T\n");
    write(f / ".velmo" / "page-1.toml", "");
  }
  velmo_testing::commit_file(repo, "Work/" + task, "# T\n", "start");
  velmo_testing::commit_file(other_repo, "Home/" + task, "# T\n", "start");
  auto image = [&](const fs::path& f, const char* name) {
    return call("add_asset", {{"path", f.native()}, {"id", kId}, {"filename", name}, {"bytes", {1}}}).ok;
  };
  auto subject = [](const fs::path& r) { return velmo_testing::run_git(r, {"log", "-1", "--format=%s"}); };
  // Two changes to one repository: one worker, one commit under the later message.
  ASSERT_TRUE(image(folder, "a.png"));
  ASSERT_TRUE(image(folder, "b.png"));
  // A change to another repository replaces the worker; the old one commits
  // its window at once instead of two seconds after its first message.
  // (The user chose the other repository.)
  configure(fmt::format("repo = {}\n", velmo_core::text::toml_string(other_repo.native())));
  auto switched = std::chrono::steady_clock::now();
  ASSERT_TRUE(image(other, "c.png"));
  // The first repository's commit lands within 1.5 s of the switch, sooner than its two-second
  // window would allow.
  ASSERT_TRUE(eventually([&] { return subject(repo) == "velmo: add b.png\n"; }, 1500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - switched, 1500ms);
  // Two commits: "start" and the single commit for both images.
  EXPECT_EQ(velmo_testing::run_git(repo, {"rev-list", "--count", "HEAD"}), "2\n");
  ASSERT_TRUE(eventually([&] { return subject(other_repo) == "velmo: add c.png\n"; }));
  // Two events, one for each repository's commit.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(app.mutex);
    return app.events.size() == 2;
  }));
}

TEST_F(OutsideTest, AddAssetRefusesBeforeWritingAnything) {
  std::string task = std::string(kId) + ".md";
  // A traversal id is refused before the folder is touched.
  EXPECT_EQ(error_of("add_asset", {{"path", folder.native()}, {"id", "../x"}, {"filename", "a.png"}, {"bytes", {1}}}),
            "no such task: ../x");
  // kId's task file does not exist yet, so the operating system's text comes back.
  EXPECT_EQ(error_of("add_asset", {{"path", folder.native()}, {"id", kId}, {"filename", "a.png"}, {"bytes", {1}}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of("add_asset", {{"path", "Work"}, {"id", kId}, {"filename", "a.png"}, {"bytes", {1}}}),
            "Work is not an absolute folder path");
  // 256 does not fit in a byte, so the dispatcher refuses the bytes before the command runs.
  EXPECT_EQ(error_of("add_asset", {{"path", folder.native()}, {"id", kId}, {"filename", "a.png"}, {"bytes", {1, 256}}}),
            "invalid args `bytes` for command `add_asset`: invalid value: integer `256`, expected u8");
  write(folder / task, "# T\n");
  // One byte over the limit, called directly rather than through JSON; the text gives the image's
  // size and the limit.
  std::vector<uint8_t> huge(kMaxImageBytes + 1, 7);
  EXPECT_EQ(add_asset(folder.native(), kId, "big.png", huge, states.commits).error().text,
            "the image is 32.0 MB; Velmo keeps images up to 32 MB");
  // The oversized image created no assets directory and left the task unchanged.
  EXPECT_FALSE(fs::exists(folder / "assets"));
  EXPECT_EQ(read(folder / task), "# T\n");
}

TEST_F(OutsideTest, SweepActsOnlyOnABoardFolder) {
  // a.md refers to kept.png, so that image must survive the sweep.
  write(folder / "a.md", "![](assets/kept.png)\n");
  for (const char* name : {"kept.png", "one.png", "two.png", "three.png"}) write(folder / "assets" / name, "x");
  write(repo / "assets" / "root.png", "x");
  // A board, but not of the configured repository.
  write(dir / "Loose" / "assets" / "loose.png", "x");
  fs::create_directories(dir / "Loose" / ".velmo");
  // Bare holds images but has no .velmo, so it is not a board folder.
  write(repo / "Bare" / "assets" / "bare.png", "x");
  configure(fmt::format("repo = \"{}\"\n", repo.native()));
  // Refused here: the repository itself with or without a trailing slash, a subdirectory of a
  // board, and a board outside the configured repository.
  for (const std::string& path :
       {repo.native(), repo.native() + "/", (folder / "assets").native(), (dir / "Loose").native()})
    EXPECT_EQ(error_of("sweep_assets", {{"path", path}}), path + " is not a folder of the repository") << path;
  // A folder that is missing and a folder without .velmo both read "{name} folder is missing".
  EXPECT_EQ(error_of("sweep_assets", {{"path", (repo / "Gone").native()}}), "Gone folder is missing");
  EXPECT_EQ(error_of("sweep_assets", {{"path", (repo / "Bare").native()}}), "Bare folder is missing");
  // Paths containing ".." are refused as not absolute folder paths, even when they resolve to
  // Work.
  for (const std::string& path : {(folder / "..").native(), (folder / ".." / "Work").native()})
    EXPECT_EQ(error_of("sweep_assets", {{"path", path}}), path + " is not an absolute folder path") << path;
  EXPECT_EQ(error_of("sweep_assets", {{"path", "Work"}}), "Work is not an absolute folder path");
  // No refused sweep deleted an image anywhere.
  EXPECT_TRUE(fs::exists(repo / "assets" / "root.png"));
  EXPECT_TRUE(fs::exists(dir / "Loose" / "assets" / "loose.png"));
  EXPECT_TRUE(fs::exists(repo / "Bare" / "assets" / "bare.png"));

  // one.png, two.png and three.png are removed; kept.png stays because a.md names it, so the sweep
  // returns 3.
  EXPECT_EQ(call("sweep_assets", {{"path", folder.native()}}).value, 3);
  EXPECT_EQ(read(folder / "assets" / "kept.png"), "x");
  EXPECT_TRUE(fs::exists(folder / "assets" / "kept.png"));
  // A second sweep finds nothing more to remove.
  EXPECT_EQ(call("sweep_assets", {{"path", folder.native()}}).value, 0);
}

// Each case of the table the reference reader and the Markdown view are checked against, through
// the command, in a folder of its own committed with real git: the images its text names stay,
// the others go, in a commit that names as many as went. One case at a time, since a text names
// an image of any folder.
TEST_F(TaskCommandTest, TheSweepKeepsEveryImageATaskNames) {
  auto table = json::parse(read(fs::path(VELMO_TESTING_DIR) / "image_refs.json"));
  // A row without the key reads as an empty set.
  auto names = [](const json& c, const char* key) { return c.value(key, std::set<std::string>()); };
  for (size_t row = 0; row < table.size(); ++row) {
    const auto& c = table[row];
    const std::string text = c["text"];
    // A fresh folder for each row, since one row's text could name another row's images.
    const fs::path folder = repo / fmt::format("Row{}", row);
    velmo_testing::write_page(folder, 1, "A1:a");
    velmo_testing::write_task(folder, "a", "Shots\n\n" + text + "\n");
    for (const char* key : {"kept", "swept"}) {
      // Each image's content is its own name, so every file is distinct.
      for (const auto& name : names(c, key)) write(folder / "assets" / name, name);
    }
    // Committing the board first lets the check below compare the sweep's commit with HEAD~1.
    velmo_testing::run_git(repo, {"add", "-A"});
    velmo_testing::run_git(repo, {"commit", "-qm", "board"});

    auto swept = names(c, "swept");
    EXPECT_EQ(reply("sweep_assets", {{"path", folder.native()}}), std::to_string(swept.size())) << text;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "assets")) left.insert(entry.path().filename());
    EXPECT_EQ(left, names(c, "kept")) << text;
    // A commit is queued only when something was swept.
    EXPECT_EQ(queued(), !swept.empty()) << text;
    if (!swept.empty()) {
      EXPECT_EQ(committed(head()), fmt::format("velmo: reclaim {} unused image(s)", swept.size())) << text;
      std::set<std::string> removed;
      // Lists the files the sweep's commit deleted, separated by NUL so that any file name splits
      // cleanly.
      std::string listed =
          velmo_testing::run_git(repo, {"diff", "--name-only", "-z", "--diff-filter=D", "HEAD~1", "HEAD"});
      for (std::string_view path : velmo_core::text::nul_split(listed)) removed.insert(fs::path(path).filename());
      EXPECT_EQ(removed, swept) << text;
    }
    // A clean status shows the sweep committed every deletion it made.
    EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), "") << text;
    // Removing and committing the row's folder keeps its images from being kept by a later row's
    // text.
    velmo_testing::run_git(repo, {"rm", "-rqf", folder.filename().native()});
    velmo_testing::run_git(repo, {"commit", "-qm", "case done"});
  }
}

}  // namespace
}  // namespace velmo_app_lib::commands
