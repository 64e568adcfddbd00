/*
 * Tests for the settings and state files: how the configuration directory is found, how Config and
 * State read keys, bounds and wrong types, how read_settings holds on to the last good settings of
 * a path, what State::save writes, and how editable and set_repo edit a file while keeping its
 * text. ScopedEnv changes the process environment only for one scope, so the table-driven cases
 * can each set HOME and the XDG variables and leave them as they were. load_from writes text to a
 * file in a TempDir and reads it with T::load. Within one ReadSettings test the writes run in
 * order, because each read depends on what the earlier reads of the same path left behind.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "core/fsio.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::config {
namespace {

using velmo_testing::read;
using velmo_testing::TempDir;
using velmo_testing::write;

// Sets (or unsets, with nullopt) environment variables for one test and puts the previous
// values back afterwards.
class ScopedEnv {
 public:
  // The old value of each variable is saved before that variable is changed. A name listed twice
  // keeps its first saved value, because emplace does not overwrite an existing key, so the
  // destructor still restores the value from before the scope began.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      // The text is copied into a std::string at once, because the pointer getenv returns may not
      // stay valid after setenv or unsetenv change the same variable.
      const char* old = ::getenv(name);
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Restores every saved variable. A saved nullopt means the variable was unset before, so it is
  // unset again rather than set to empty text.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // One entry per variable name, holding its value before this scope, or nullopt when it was
  // unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Each case gets its own ScopedEnv, which is destroyed at the end of its iteration, so every case
// starts from the test's own environment. In the case {"", "/xdg", ...}, an empty VELMO_CONFIG_DIR
// is skipped and the result is /xdg/velmo/config.toml.
TEST(ConfigDir, FirstVariableThatIsSetAndNotEmptyWins) {
  struct Case {
    std::optional<std::string> velmo, xdg, home;
    std::string want;
  };
  const Case cases[] = {
      {"/tmp/x", "/xdg", "/Users/a", "/tmp/x/config.toml"},
      {std::nullopt, "/xdg", "/Users/a", "/xdg/velmo/config.toml"},
      {std::nullopt, std::nullopt, "/Users/a", "/Users/a/.config/velmo/config.toml"},
      {std::nullopt, std::nullopt, std::nullopt, ".velmo-config/config.toml"},
      // An empty variable counts as unset rather than naming the current directory.
      {"", "/xdg", "/Users/a", "/xdg/velmo/config.toml"},
      {"", "", "/Users/a", "/Users/a/.config/velmo/config.toml"},
      {"", "", "", ".velmo-config/config.toml"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"VELMO_CONFIG_DIR", c.velmo}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
    // Comparing native() strings checks the exact text of the path, including the relative
    // fallback that has no leading separator.
    EXPECT_EQ(config_path().native(), c.want)
        << c.velmo.value_or("<unset>") << " " << c.xdg.value_or("<unset>") << " "
        << c.home.value_or("<unset>");
  }
}

TEST(ConfigDir, FolderConfigLivesInItsVelmoDirectory) {
  EXPECT_EQ(folder_config_path("/r/Work").native(), "/r/Work/.velmo/config.toml");
}

// Config or State read from a file holding `text`.
template <class T>
T load_from(const std::string& text) {
  TempDir dir;
  write(dir / "file.toml", text);
  // Config::load and State::load are declared never to fail, and this expectation checks that for
  // every text a test passes.
  auto loaded = T::load(dir / "file.toml");
  EXPECT_TRUE(loaded);
  return *loaded;
}

Config load_text(const std::string& text) { return load_from<Config>(text); }
State load_state(const std::string& text) { return load_from<State>(text); }

TEST(ConfigLoad, MissingMalformedAndEmptyFilesGiveDefaults) {
  TempDir dir;
  const Config defaults;
  EXPECT_EQ(defaults.grid_width, 960);
  EXPECT_EQ(defaults.font_size, 15);
  EXPECT_FALSE(defaults.hardcore);
  EXPECT_TRUE(defaults.check_updates);
  EXPECT_EQ(*Config::load(dir / "missing.toml"), defaults);
  // An unclosed array, a merge-conflict marker and a string that is not UTF-8 all fail to parse.
  // With no earlier good read of that path, each one gives the defaults.
  EXPECT_EQ(load_text("editor = \"vim\"\nfont_size = [\n"), defaults);
  EXPECT_EQ(load_text("font_size = 20\n<<<<<<< HEAD\n"), defaults);
  EXPECT_EQ(load_text("editor = \"vi\xFF\"\n"), defaults);  // not UTF-8
  EXPECT_EQ(load_text(""), defaults);
}

// The unknown key is ignored. The theme is a std::map, so its entries compare in key order (alpha,
// then zeta) whatever their order in the file.
TEST(ConfigLoad, ReadsEveryKey) {
  Config c = load_text(
      "editor = \"code -w\"\n"
      "terminal = \"kitty\"\n"
      "repo = \"/srv/tasks\"\n"
      "grid_width = 1200\n"
      "font_size = 18\n"
      "hardcore = true\n"
      "check_updates = false\n"
      "unknown = 1\n"
      "[theme]\n"
      "zeta = \"#000\"\n"
      "alpha = \"#fff\"\n");
  EXPECT_EQ(c.editor, "code -w");
  EXPECT_EQ(c.terminal, "kitty");
  EXPECT_EQ(c.repo, fs::path("/srv/tasks"));
  EXPECT_EQ(c.grid_width, 1200);
  EXPECT_EQ(c.font_size, 18);
  EXPECT_TRUE(c.hardcore);
  EXPECT_FALSE(c.check_updates);
  std::map<std::string, std::string> theme{{"alpha", "#fff"}, {"zeta", "#000"}};
  EXPECT_EQ(c.theme, theme);
}

// font_size is clamped to 8..40, even at the 64-bit extremes. A float such as 15.0 or 12.0 is a
// wrong type and keeps the default. grid_width is not clamped: -5 stays -5, and 4294967297 (2^32 +
// 1) keeps only its low 32 bits, giving 1.
TEST(ConfigLoad, BoundsAndWrongTypesKeepDefaults) {
  struct Case {
    std::string text;
    int32_t grid_width, font_size;
    bool hardcore, check_updates;
  };
  const Case cases[] = {
      {"font_size = 7", 960, 8, false, true},
      {"font_size = 41", 960, 40, false, true},
      {"font_size = 0", 960, 8, false, true},
      {"font_size = -9223372036854775808", 960, 8, false, true},
      {"font_size = 9223372036854775807", 960, 40, false, true},
      {"font_size = 15.0", 960, 15, false, true},
      {"font_size = 12.0\ngrid_width = 800.5", 960, 15, false, true},
      {"grid_width = -5", -5, 15, false, true},
      {"grid_width = 4294967297", 1, 15, false, true},  // low 32 bits
      {"grid_width = \"960\"", 960, 15, false, true},
      {"hardcore = \"yes\"\ncheck_updates = 0", 960, 15, false, true},
      {"hardcore = true\ncheck_updates = false", 960, 15, true, false},
  };
  for (const auto& c : cases) {
    Config got = load_text(c.text + "\n");
    EXPECT_EQ(got.grid_width, c.grid_width) << c.text;
    EXPECT_EQ(got.font_size, c.font_size) << c.text;
    EXPECT_EQ(got.hardcore, c.hardcore) << c.text;
    EXPECT_EQ(got.check_updates, c.check_updates) << c.text;
  }
  // String keys given a number or a boolean stay nullopt instead of being converted.
  Config strings = load_text("editor = 1\nterminal = true\nrepo = 3\n");
  EXPECT_EQ(strings.editor, std::nullopt);
  EXPECT_EQ(strings.terminal, std::nullopt);
  EXPECT_EQ(strings.repo, std::nullopt);
}

// The "~" is replaced by HOME as plain text, so "~tasks" becomes "/home/anntasks". A "~" anywhere
// but the start is left alone. An unset or empty HOME leaves the path as written.
TEST(ConfigLoad, RepoTildeBecomesHomeWhenHomeIsSet) {
  struct Case {
    std::optional<std::string> home;
    std::string repo, want;
  };
  const Case cases[] = {
      {"/home/ann", "~/Tasks", "/home/ann/Tasks"},
      {"/home/ann", "~tasks", "/home/anntasks"},  // no separator is added
      {"/home/ann", "~", "/home/ann"},
      {"/home/ann", "/srv/~/t", "/srv/~/t"},
      {"/home/ann", "", ""},
      {std::nullopt, "~/Tasks", "~/Tasks"},
      {"", "~/Tasks", "~/Tasks"},  // an empty HOME must not turn this into /Tasks
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"HOME", c.home}};
    EXPECT_EQ(load_text("repo = \"" + c.repo + "\"\n").repo, fs::path(c.want)) << c.repo;
  }
}

// Only string values of a theme table made by a header or by dotted keys are kept. Non-string
// values and the nested [theme.dark] table are dropped, and an inline table or a plain string
// under the key theme gives an empty theme.
TEST(ConfigLoad, ThemeKeepsOnlyStringsOfAHeaderOrDottedTable) {
  std::map<std::string, std::string> red{{"accent", "#ff0000"}};
  EXPECT_EQ(load_text("[theme]\naccent = \"#ff0000\"\nsize = 3\n").theme, red);
  EXPECT_EQ(load_text("theme.accent = \"#ff0000\"\ntheme.size = 3\n").theme, red);
  EXPECT_EQ(load_text("[theme]\naccent = \"#ff0000\"\n[theme.dark]\nx = \"y\"\n").theme, red);
  EXPECT_TRUE(load_text("theme = { accent = \"#ff0000\" }\n").theme.empty());
  EXPECT_TRUE(load_text("theme = \"dark\"\n").theme.empty());
}

// A settings file that stops parsing while the app runs keeps the settings last read from it in
// force, and says where it broke, until it parses again.
TEST(ReadSettings, ABrokenFileKeepsTheSettingsLastReadAndSaysWhere) {
  TempDir dir;
  const auto path = dir / "config.toml";
  const std::string file = path.native();

  write(path, "repo = \"/srv/tasks\"\nfont_size = [\n");
  SettingsRead first = read_settings(path);
  EXPECT_TRUE(first.broken);
  EXPECT_EQ(first.config, Config{});
  ASSERT_TRUE(first.problem);
  EXPECT_TRUE(first.problem->starts_with(file + " does not parse: ")) << *first.problem;
  EXPECT_TRUE(first.problem->ends_with("(line 2, column 15). Until it does, Velmo uses its default settings."))
      << *first.problem;

  write(path, "repo = \"/srv/tasks\"\nfont_size = 18\n");
  SettingsRead good = read_settings(path);
  EXPECT_FALSE(good.broken);
  EXPECT_EQ(good.problem, std::nullopt);
  EXPECT_EQ(good.config.repo, fs::path("/srv/tasks"));

  write(path, "repo = \"/srv/tasks\"\nfont_size = 18\neditor = \"vim\n");
  SettingsRead broken = read_settings(path);
  EXPECT_TRUE(broken.broken);
  EXPECT_EQ(broken.config, good.config);
  EXPECT_EQ(*Config::load(path), good.config);
  ASSERT_TRUE(broken.problem);
  EXPECT_TRUE(broken.problem->starts_with(file + " does not parse: ")) << *broken.problem;
  EXPECT_NE(broken.problem->find("(line 3, column "), std::string::npos) << *broken.problem;
  EXPECT_TRUE(broken.problem->ends_with(". Until it does, Velmo keeps the settings it read before."))
      << *broken.problem;
  // What the user sees is what the editing of the file refuses with.
  EXPECT_TRUE(broken.problem->starts_with(editable(path).error().text + ". ")) << *broken.problem;

  write(path, "editor = \"vim\"\n");
  SettingsRead mended = read_settings(path);
  EXPECT_FALSE(mended.broken);
  EXPECT_EQ(mended.config.repo, std::nullopt);
  EXPECT_EQ(mended.config.editor, "vim");

  // Each file keeps its own: another file that never parsed gives the defaults.
  write(dir / "other.toml", "repo = \n");
  EXPECT_EQ(read_settings(dir / "other.toml").config, Config{});
}

TEST(ReadSettings, AFontSizeOutOfBoundsIsSaidWithItsLine) {
  struct Case {
    std::string text;
    std::optional<std::string> problem;  // after "{path}, line "
  } cases[] = {
      {"font_size = 99\n", "1: font_size = 99 is more than 40, so Velmo uses 40."},
      {"# big\n\nfont_size = 41 # too big\n", "3: font_size = 41 is more than 40, so Velmo uses 40."},
      {"font_size = 2\n", "1: font_size = 2 is less than 8, so Velmo uses 8."},
      {"font_size = 40\n", std::nullopt},
      {"font_size = 8\n", std::nullopt},
      {"font_size = \"99\"\n", std::nullopt},  // not a number: the default, as for any wrong type
  };
  for (const auto& c : cases) {
    TempDir dir;
    write(dir / "config.toml", c.text);
    SettingsRead read = read_settings(dir / "config.toml");
    EXPECT_FALSE(read.broken) << c.text;
    // The expected problem is the file's path followed by ", line " and the case's suffix, or
    // nullopt when the case expects the file to read as written.
    EXPECT_EQ(read.problem, c.problem ? std::optional((dir / "config.toml").native() + ", line " + *c.problem)
                                      : std::nullopt)
        << c.text;
  }
}

// A default State writes only the two integer keys. Optional keys that are unset are left out
// rather than written as empty values.
TEST(StateFile, MinimalStateIsExactlyTwoLines) {
  TempDir dir;
  auto path = dir / "deep" / "er" / "state.toml";  // parents are created
  ASSERT_TRUE(State{}.save(path));
  EXPECT_EQ(read(path), "last_page = 0\nactive_tab = 0\n");
  EXPECT_EQ(*State::load(path), State{});
}

// The expected text shows the quoting rules. A string holding a double quote or a backslash but no
// single quote is written as a literal '...' string. A string holding both kinds of quote, or a
// tab, is written as a basic string with escapes.
TEST(StateFile, FullStateHasTheFixedLayoutAndRoundTrips) {
  TempDir dir;
  auto path = dir / "state.toml";
  State s;
  s.last_folder = "Work";
  s.last_page = -3;
  s.tabs = std::vector<std::string>{"Work", "say \"hi\"", "back\\slash", "a'b\"c", "é\ttab"};
  s.active_tab = 2;
  s.last_span = "3d";
  ASSERT_TRUE(s.save(path));
  EXPECT_EQ(read(path),
            "last_folder = \"Work\"\n"
            "last_page = -3\n"
            "tabs = [\"Work\", 'say \"hi\"', 'back\\slash', \"a'b\\\"c\", \"é\\ttab\"]\n"
            "active_tab = 2\n"
            "last_span = \"3d\"\n");
  EXPECT_EQ(*State::load(path), s);

  // An empty vector is written as "tabs = []" and loads back as an empty vector, which is
  // different from unset tabs.
  s.tabs = std::vector<std::string>{};
  ASSERT_TRUE(s.save(path));
  EXPECT_NE(read(path).find("\ntabs = []\n"), std::string::npos);
  EXPECT_EQ(*State::load(path), s);
}

// Elements of tabs that are not strings are skipped one by one. active_tab 4294967298 (2^32 + 2)
// keeps its low 32 bits, giving 2. A file that fails to parse anywhere gives the whole default
// State, even when last_page = 5 is valid.
TEST(StateFile, LoadSkipsWrongTypes) {
  State s = load_state(
      "last_folder = 3\nlast_page = \"2\"\ntabs = [\"A\", 1, \"B\", [\"C\"]]\n"
      "active_tab = 4294967298\nlast_span = \"1w\"\n");
  EXPECT_EQ(s.last_folder, std::nullopt);
  EXPECT_EQ(s.last_page, 0);
  EXPECT_EQ(s.tabs, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s.active_tab, 2);
  EXPECT_EQ(s.last_span, "1w");
  EXPECT_EQ(load_state("tabs = \"A\"\n").tabs, std::nullopt);
  EXPECT_EQ(load_state("last_page = 5\nbroken = \n"), State{});
}

TEST(StateFile, SaveReportsADirectoryThatCannotBeMade) {
  TempDir dir;
  write(dir / "file", "x");
  // The parent "file" is a regular file, so the directory cannot be created and the error is of
  // kind Os.
  auto r = State{}.save(dir / "file" / "state.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Os);
}

TEST(Editable, MissingFileIsEmptyAndBrokenFileIsRefused) {
  TempDir dir;
  auto empty = editable(dir / "none.toml");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_TRUE(empty->table.empty());

  write(dir / "bad.toml", "a = 1\nb = \n");
  auto bad = editable(dir / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Other);
  EXPECT_TRUE(bad.error().text.starts_with((dir / "bad.toml").native() + " does not parse: "))
      << bad.error().text;
}

// set_repo on a file holding `before` must leave exactly `after`.
void expect_set_repo(const std::string& before, const std::string& repo,
                     const std::string& after) {
  // Each call uses its own temporary file, so the cases do not affect one another.
  TempDir dir;
  auto path = dir / "config.toml";
  write(path, before);
  ASSERT_TRUE(set_repo(path, repo)) << before;
  EXPECT_EQ(read(path), after) << before;
  // Reading the result back through Config::load checks that the value was written with quoting
  // that parses back to exactly repo.
  EXPECT_EQ(Config::load(path)->repo, fs::path(repo));
}

// The new line goes after the last root key, ahead of the blank lines and comments that lead into
// the first table. A file without a final newline gets one first, as in the case editor = "vim".
// Line endings follow the file, so CRLF stays CRLF.
TEST(SetRepo, AddsALineToTheRootTableKeepingEverythingElse) {
  expect_set_repo("", "/r", "repo = \"/r\"\n");
  expect_set_repo("editor = \"vim\"", "/r", "editor = \"vim\"\nrepo = \"/r\"\n");
  expect_set_repo(
      "# My settings\n"
      "editor   =  \"vim\"   # the best\n"
      "\n"
      "font_size = 18\n"
      "\n"
      "# Colours\n"
      "[theme]\n"
      "accent = \"#f00\" # red\n"
      "\n"
      "[[more]]\n"
      "x = 1\n",
      "/home/ann/Tasks",
      "# My settings\n"
      "editor   =  \"vim\"   # the best\n"
      "\n"
      "font_size = 18\n"
      "repo = \"/home/ann/Tasks\"\n"
      "\n"
      "# Colours\n"
      "[theme]\n"
      "accent = \"#f00\" # red\n"
      "\n"
      "[[more]]\n"
      "x = 1\n");
  // Only comments above the first table: the top comment stays on top.
  expect_set_repo("# top\n\n# colours\n[theme]\na = \"b\"\n", "/r",
                  "# top\n\nrepo = \"/r\"\n# colours\n[theme]\na = \"b\"\n");
  // Lines that only look like headers or comments inside multi-line values are not used.
  expect_set_repo("notes = \"\"\"\n[not a table]\n# nor a comment\"\"\"\n[t]\n", "/r",
                  "notes = \"\"\"\n[not a table]\n# nor a comment\"\"\"\nrepo = \"/r\"\n[t]\n");
  // A nested array and a comment inside a multi-line array must not be taken for a table header or
  // a comment line.
  expect_set_repo("list = [\n  [1],\n  # c\n]\n[t]\n", "/r",
                  "list = [\n  [1],\n  # c\n]\nrepo = \"/r\"\n[t]\n");
  expect_set_repo("a = 1\r\n[t]\r\n", "/r", "a = 1\r\nrepo = \"/r\"\r\n[t]\r\n");
}

// Only the value's own text is replaced; the spacing and trailing comment stay. A multi-line value
// becomes one line, and a quoted key keeps its quotes. A value containing a double quote is
// written as a literal string.
TEST(SetRepo, ReplacesAnExistingValueWhereItStands) {
  expect_set_repo("a = 1\nrepo   = \"/old\"  # where tasks live\nb = 2\n", "/new",
                  "a = 1\nrepo   = \"/new\"  # where tasks live\nb = 2\n");
  // Columns count characters, after a byte-order mark.
  expect_set_repo("\xEF\xBB\xBFrepo = 'é€/old' # x\nb = 'é€'\n", "/a\"b",
                  "\xEF\xBB\xBFrepo = '/a\"b' # x\nb = 'é€'\n");
  expect_set_repo("repo = [\n 1,\n 2]\n[t]\n", "/r", "repo = \"/r\"\n[t]\n");
  expect_set_repo("\"repo\" = 3 # n\n", "/r", "\"repo\" = \"/r\" # n\n");
  // Setting the value the file already holds leaves the text unchanged.
  expect_set_repo("repo = \"/same\"\n", "/same", "repo = \"/same\"\n");
}

TEST(SetRepo, MissingFileCreatesDirectoryAndSingleLine) {
  TempDir dir;
  auto path = dir / "a" / "b" / "config.toml";
  // Both missing parent directories are created, and the file holds the single repo line.
  ASSERT_TRUE(set_repo(path, "/home/ann/Tasks"));
  EXPECT_EQ(read(path), "repo = \"/home/ann/Tasks\"\n");
}

TEST(SetRepo, RefusesAFileThatDoesNotParseAndLeavesItUntouched) {
  TempDir dir;
  auto path = dir / "config.toml";
  const std::string broken = "# mine\neditor = \"vim\nrepo = \"/old\"\n";
  write(path, broken);
  auto r = set_repo(path, "/new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with(path.native() + " does not parse: ")) << r.error().text;
  EXPECT_EQ(read(path), broken);
}

// A [repo] table is not a string value to replace, so set_repo fails and the text stays as it was.
TEST(SetRepo, RefusesToOverwriteARepoTable) {
  TempDir dir;
  auto path = dir / "config.toml";
  const std::string text = "[repo]\nurl = \"x\"\n";
  write(path, text);
  EXPECT_FALSE(set_repo(path, "/new"));
  EXPECT_EQ(read(path), text);
}

}  // namespace
}  // namespace velmo_core::config
