#include "core/assets.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "core/fsio.hpp"
#include "core/markdown_refs.hpp"
#include "testing/board.hpp"
#include "testing/git_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace velmo_core::assets {
namespace {

using velmo_testing::read;
using velmo_testing::TempDir;
using velmo_testing::write;

constexpr const char* kA = "01HWSQTJE0VEZYC9YSC9DBFDJW";
constexpr const char* kB = "01HWSQTJE0VEZYC9YSC9DBFDJX";

std::string md(const char* id) { return std::string(id) + ".md"; }

TEST(SafeName, CleansStemAndExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Photo (1).PNG", "My-Photo-1.PNG"},
      {"a/b\\c.png", "a-b-c.png"},
      {"--.hidden.jpg", "hidden.jpg"},
      {"???", "image"},
      {".png", "png"},
      {"shot.we  ird", "shot.we--ird"},
      {"a\tb\x01#c%d:e.gif", "a-b-c-d-e.gif"},
      {"Grüße\u00A0aus [Köln].jpeg", "Grüße-aus-Köln.jpeg"},
      {"x.", "x."},
      {"report.final-v2.png", "report.final-v2.png"},
      {"a.p#g", "a.p-g"},
      {"", "image"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_name(in), want) << in;
}

using Parts = std::pair<std::string, std::string>;

TEST(SplitExtension, SplitsAtTheLastDotButTheFirst) {
  EXPECT_EQ(split_extension("a.tar.gz"), Parts("a.tar", ".gz"));
  EXPECT_EQ(split_extension(".png"), Parts(".png", ""));
  EXPECT_EQ(split_extension("x."), Parts("x", "."));
  EXPECT_EQ(split_extension("plain"), Parts("plain", ""));
}

TEST(PlainName, RefusesPathsAndDots) {
  for (const char* n : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(plain_name(n)) << n;
  EXPECT_FALSE(plain_name(std::string_view("a\0b", 3)));
  for (const char* n : {"a.png", "...", ".DS_Store"}) EXPECT_TRUE(plain_name(n)) << n;
}

// A mention is renamed wherever it stands; a longer name that begins with the old one is not it.
TEST(References, MentionsAreRenamedWhateverStandsAroundThem) {
  std::string text =
      "![](assets/x.png)\n`assets/x.png` **assets/x.png** _assets/x.png_ | assets/x.png| \u201Cassets/x.png\u201D "
      "assets/x.png\u2014later myassets/x.png assets/x.png.bak assets/xx.png assets/sub/q.png assets/pct%20x.png";
  EXPECT_EQ(rewrite_refs(text, {{"x.png", "x-1.png"}, {"sub/q.png", "q.png"}, {"pct x.png", "pct-x.png"}, {"nope", "no"}}),
            "![](assets/x-1.png)\n`assets/x-1.png` **assets/x-1.png** _assets/x-1.png_ | assets/x-1.png| "
            "\u201Cassets/x-1.png\u201D assets/x-1.png\u2014later myassets/x-1.png assets/x.png.bak assets/xx.png "
            "assets/q.png assets/pct-x.png");
}

TEST(References, RewritingGivesEveryFormTheNewName) {
  std::string text =
      "![a](<assets/two words.png> \"t\") ![b](./assets/x.png) ![c](../Work/assets/x.png) ![d](assets/x.png)\n"
      "[r]: assets/pct%20space.png\nplain assets/x.png";
  std::string rewritten = rewrite_refs(text, {{"two words.png", "two-words.png"}, {"x.png", "x.png"},
                                              {"pct space.png", "pct & space.png"}});
  EXPECT_EQ(rewritten,
            "![a](<assets/two-words.png> \"t\") ![b](assets/x.png) ![c](assets/x.png) ![d](assets/x.png)\n"
            "[r]: assets/pct%20%26%20space.png\nplain assets/x.png");
  EXPECT_EQ(markdown_refs::named(rewritten, {"pct & space.png", "pct space.png", "two words.png", "two-words.png", "x.png"}),
            (std::set<std::string>{"pct & space.png", "two-words.png", "x.png"}));
  EXPECT_EQ(rewrite_refs(rewritten, {{"x.png", "x.png"}}), rewritten);
}

// An image tag's source is renamed as a link destination is, spaces and all.
TEST(References, AnImageTagsSourceTakesTheNewName) {
  EXPECT_EQ(rewrite_refs("<img src=\"assets/h 2.png\" /> <img src=assets/h1.png/> see assets/h1.png.",
                         {{"h 2.png", "h-2.png"}, {"h1.png", "h1-1.png"}}),
            "<img src=\"assets/h-2.png\" /> <img src=assets/h1-1.png> see assets/h1-1.png.");
}

// Where references interleave, a renaming that would change how the text reads elsewhere is left
// out, and the others are still made.
TEST(References, RenamingOneNeverChangesHowAnotherReads) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> renames;
    std::string want;
  };
  const Case cases[] = {
      // The mention lies in a definition of a file below "assets/a", no image; as "x" it would
      // make the definition name the image "x".
      {"[e]: assets/a%2Fb", {{"a%2Fb", "x"}}, "[e]: assets/a%2Fb"},
      {"![a](assets/a.png) [e]: assets/b%2Fc", {{"a.png", "x.png"}, {"b%2Fc", "y"}},
       "![a](assets/x.png) [e]: assets/b%2Fc"},
      // Without its space the image would close the link around it, which would then name "r))"
      // and hide both.
      {"[q](y(![i](<x/assets/a b.png>/../assets/q))", {{"a b.png", "a b.png"}, {"q", "r"}},
       "[q](y(![i](<x/assets/a b.png>/../assets/r))"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_refs(c.text, c.renames), c.want) << c.text;
}

TEST(AddAsset, StoresUniqueNamesAndAppendsOneImageLine) {
  TempDir folder;
  write(folder / md(kA), "# Trip\n\nnotes  \n\n\n");
  for (const char* want : {"My-Photo-1.PNG", "My-Photo-1-1.PNG", "My-Photo-1-2.PNG"}) {
    auto stored = add_asset(folder.path(), kA, "My Photo (1).PNG", "img");
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(*stored, want);
    EXPECT_EQ(read(folder / "assets" / want), "img");
  }
  EXPECT_EQ(read(folder / md(kA)),
            "# Trip\n\nnotes\n\n![](assets/My-Photo-1.PNG)\n\n![](assets/My-Photo-1-1.PNG)\n\n"
            "![](assets/My-Photo-1-2.PNG)\n");
}

TEST(AddAsset, RefusesBadIdsAndForeignAssets) {
  TempDir folder;
  write(folder / md(kA), "a");
  for (const char* id : {"../../etc/passwd", "01hwsqtje0vezyc9ysc9dbfdjw", ""}) {
    auto r = add_asset(folder.path(), id, "a.png", "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_not_found());
    EXPECT_EQ(r.error().text, std::string("no such task: ") + id);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "assets"));

  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), folder / "assets");
  auto linked = add_asset(folder.path(), kA, "a.png", "x");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "assets is not a folder of this one's own");
  std::filesystem::remove(folder / "assets");
  write(folder / "assets", "a file");
  EXPECT_EQ(add_asset(folder.path(), kA, "a.png", "x").error().text,
            "assets is not a folder of this one's own");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(AddAsset, MissingTaskLeavesTheImageForTheSweep) {
  TempDir folder;
  auto r = add_asset(folder.path(), kA, "a.png", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_EQ(*sweep_assets(folder.path()), 1u);
}

// A mention at the end of a sentence, and the source of an image tag, keep their images.
TEST(Sweep, KeepsImagesMentionedInSentencesAndImageTags) {
  const std::pair<std::string, std::set<std::string>> cases[] = {
      {"see assets/p1.png.\n\nand assets/p3.png, end\n", {"p1.png", "p3.png"}},
      {"<img src=\"assets/a%20b.png\"> <img src=\"assets/h 2.png\" /> <img src=assets/h1.png/>\n",
       {"a b.png", "h 2.png", "h1.png"}},
  };
  for (const auto& [text, kept] : cases) {
    TempDir folder;
    write(folder / md(kA), text);
    for (const auto& name : kept) write(folder / "assets" / name, "x");
    write(folder / "assets" / "unused.png", "x");
    EXPECT_EQ(*sweep_assets(folder.path()), 1u) << text;
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder / "assets")) left.insert(e.path().filename());
    EXPECT_EQ(left, kept) << text;
  }
}

TEST(Sweep, DeletesOnlyUnreferencedImages) {
  TempDir folder;
  write(folder / md(kA), "![](assets/kept.png)");
  write(folder / "notes.md", "see assets/noted.png");
  write(folder / "notes.txt", "assets/not-markdown.png");
  for (const char* f : {"kept.png", "noted.png", "not-markdown.png", "b.png", "a.png", ".DS_Store"}) {
    write(folder / "assets" / f, "x");
  }
  write(folder / "assets" / "sub" / "c.png", "x");
  std::filesystem::create_symlink(folder / "assets" / "kept.png", folder / "assets" / "link.png");
  auto unused = unreferenced_assets(folder.path());
  ASSERT_TRUE(unused) << unused.error().text;
  EXPECT_EQ(*unused, (std::vector<std::filesystem::path>{folder / "assets" / "a.png",
                                                         folder / "assets" / "b.png",
                                                         folder / "assets" / "not-markdown.png"}));
  EXPECT_EQ(*sweep_assets(folder.path()), 3u);
  for (const char* f : {"kept.png", "noted.png", ".DS_Store", "sub/c.png", "link.png"}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / "assets" / f))) << f;
  }
  EXPECT_EQ(*sweep_assets(folder.path()), 0u);
}

TEST(Sweep, KeepsImagesTheViewShowsHoweverTheyAreWritten) {
  TempDir folder;
  write(folder / md(kA),
        "![a](<assets/two words.png>)\n![b](assets/pct%20space.png)\n![c](assets/%C3%A9t%C3%A9.png)\n"
        "![d](assets/q(1).png)\n![e](./assets/a&amp;b.png \"title\")\n");
  const char* shown[] = {"two words.png", "pct space.png", "été.png", "q(1).png", "a&b.png"};
  for (const char* f : shown) write(folder / "assets" / f, "x");
  write(folder / "assets" / "unused.png", "x");
  EXPECT_EQ(*sweep_assets(folder.path()), 1u);
  for (const char* f : shown) EXPECT_TRUE(std::filesystem::exists(folder / "assets" / f)) << f;

  // Texts that are not the folder's files (tasks undo can bring back) keep theirs.
  write(folder / "assets" / "undone.png", "x");
  EXPECT_EQ(*sweep_assets(folder.path(), {"# Gone\n\n![](assets/undone.png)\n"}), 0u);
  EXPECT_EQ(*sweep_assets(folder.path()), 1u);

  // A character reference names the image the view shows, and the one spelled as the text
  // stands too.
  write(folder / md(kB), "![](assets/caf&eacute;.png) ![](assets/x&unknownname;.png)");
  for (const char* f : {"caf\u00E9.png", "caf&eacute;.png", "x&unknownname;.png", "other.png"}) {
    write(folder / "assets" / f, "x");
  }
  EXPECT_EQ(*sweep_assets(folder.path()), 1u);
  for (const char* f : {"caf\u00E9.png", "caf&eacute;.png", "x&unknownname;.png"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / "assets" / f)) << f;
  }
}

// A sweep that comes while an editor saves a task (its file renamed aside or emptied, the new text
// not written yet) looks again a moment later, by when the save is done: the task's images stay.
// Read once, they were deleted for good.
TEST(Sweep, ATaskCaughtHalfWayThroughASaveKeepsItsImages) {
  for (bool gone : {true, false}) {
    TempDir folder;
    const std::string text = "# Trip\n\n![](assets/map.png)\n";
    write(folder / md(kA), text);
    write(folder / "assets" / "map.png", "x");
    write(folder / "assets" / "unused.png", "x");
    if (gone) {
      std::filesystem::rename(folder / md(kA), folder / (md(kA) + "~"));
    } else {
      write(folder / md(kA), "");
    }
    int waits = 0;
    fsio::set_outside_save_wait([&] {
      ++waits;
      write(folder / md(kA), text);
    });
    auto swept = sweep_assets(folder.path());
    fsio::set_outside_save_wait({});
    ASSERT_TRUE(swept) << swept.error().text;
    EXPECT_EQ(waits, 1) << gone;
    EXPECT_EQ(*swept, 1u) << gone;
    EXPECT_TRUE(std::filesystem::exists(folder / "assets" / "map.png")) << gone;
    EXPECT_FALSE(std::filesystem::exists(folder / "assets" / "unused.png")) << gone;
  }
}

TEST(Sweep, NothingWithoutARealAssetsDirectory) {
  TempDir folder, elsewhere;
  write(folder / md(kA), "a");
  EXPECT_EQ(*sweep_assets(folder.path()), 0u);
  write(elsewhere / "a.png", "x");
  std::filesystem::create_directory_symlink(elsewhere.path(), folder / "assets");
  EXPECT_EQ(*sweep_assets(folder.path()), 0u);
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "a.png"));
}

// A folder's images are judged against every Markdown file of the repository, the Inbox's
// captures too, however a text spells a name: a doubled slash, a backslash escape, the other
// Unicode form. A text that is not UTF-8 still names its images. Only the image nothing names
// goes, and git sees only that.
TEST(Sweep, KeepsWhatAnyMarkdownFileOfTheRepositoryNames) {
  velmo_testing::isolate_git();
  TempDir dir;
  const std::filesystem::path repo = velmo_testing::init_repo(dir / "repo"), work = repo / "Work";
  velmo_testing::write_page(work, 1, "A1:a B1:b");
  velmo_testing::write_task(work, "a", "# Trip\n\nassets//dbl.png\nassets/esc\\_y.png\n![](assets/caf\u00E9.png)\n");
  velmo_testing::write_task(work, "b", "# Old \xE9t\xE9\n\nassets/latin.png\n");
  write(repo / "20240501-0930.md", "from the phone: work/assets/from-inbox.png\n");
  write(repo / "Home" / "notes" / "deep.md", "![](../../Work/assets/deep.png)\n");
  write(work / "assets" / "sketches" / "plan.md", "see assets/sketched.png\n");
  const std::set<std::string> named = {"dbl.png",  "esc_y.png", "cafe\u0301.png", "latin.png", "from-inbox.png",
                                       "deep.png", "sketched.png"};
  for (const auto& name : named) write(work / "assets" / name, "x");
  write(work / "assets" / "unused.png", "x");
  velmo_testing::run_git(repo, {"add", "-A"});
  velmo_testing::run_git(repo, {"commit", "-qm", "board"});

  auto swept = sweep_assets(work);
  ASSERT_TRUE(swept) << swept.error().text;
  EXPECT_EQ(*swept, 1u);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(work / "assets")) {
    if (e.is_regular_file()) left.insert(e.path().filename());
  }
  EXPECT_EQ(left, named);
  EXPECT_EQ(velmo_testing::run_git(repo, {"status", "--porcelain"}), " D Work/assets/unused.png\n");
}

// A Markdown file that cannot be read might name any image: the sweep stops before it deletes
// one, and says which file it could not read.
TEST(Sweep, UnreadableMarkdownStopsItBeforeAnyDelete) {
  TempDir folder;
  write(folder / "assets" / "a.png", "x");
  // A path longer than the system takes: the one read that fails even for root.
  std::filesystem::path deep = folder.path();
  while (deep.native().size() + 101 < 4000) deep /= std::string(100, 'd');
  std::filesystem::create_directories(deep);
  const std::string name = std::string(247, 'n') + ".md";
  int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
  ::close(fd);
  ASSERT_GE(file, 0);
  ::close(file);
  auto r = sweep_assets(folder.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, (deep / name).native() + ": File name too long (os error 36)");
  EXPECT_TRUE(std::filesystem::exists(folder / "assets" / "a.png"));
}

class Relocate : public ::testing::Test {
 protected:
  // Moves task `id` from Home to Work, then relocates its images.
  auto move(const char* id) {
    std::filesystem::create_directories(work);
    std::filesystem::rename(home / md(id), work / md(id));
    return relocate_assets(home, work, id);
  }
  TempDir repo;
  std::filesystem::path home = repo / "Home", work = repo / "Work";
};

TEST_F(Relocate, CopiesSharedImagesAndMovesTheLastUse) {
  write(home / md(kA), "![](assets/a.png)");
  write(home / md(kB), "also assets/a.png");
  write(home / "assets" / "a.png", "A");
  ASSERT_TRUE(move(kA));
  EXPECT_EQ(read(work / "assets" / "a.png"), "A");
  EXPECT_TRUE(std::filesystem::exists(home / "assets" / "a.png"));
  // The second task finds a.png taken at the target: its copy becomes a-1.png.
  auto carried = move(kB);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (std::map<std::string, std::string>{{"a.png", "a-1.png"}}));
  EXPECT_FALSE(std::filesystem::exists(home / "assets" / "a.png"));
  EXPECT_EQ(read(work / "assets" / "a-1.png"), "A");
  EXPECT_EQ(read(work / md(kB)), "also assets/a-1.png");
  EXPECT_EQ(read(work / md(kA)), "![](assets/a.png)");
}

TEST_F(Relocate, CarriesImagesHoweverTheyAreWrittenAndNamesThemAfresh) {
  write(home / md(kA), "![a](<assets/two words.png>) ![b](assets/pct%20space.png) ![c](../Home/assets/c.png)");
  for (const char* f : {"two words.png", "pct space.png", "c.png"}) write(home / "assets" / f, f);
  ASSERT_TRUE(move(kA));
  EXPECT_EQ(read(work / md(kA)), "![a](<assets/two-words.png>) ![b](assets/pct-space.png) ![c](assets/c.png)");
  EXPECT_EQ(read(work / "assets" / "two-words.png"), "two words.png");
  EXPECT_EQ(read(work / "assets" / "pct-space.png"), "pct space.png");
  EXPECT_EQ(read(work / "assets" / "c.png"), "c.png");
  EXPECT_TRUE(std::filesystem::is_empty(home / "assets"));
}

// A task carries every image its text names, however the text sets it off, and a mention takes
// the new name as a link does; a longer name that begins with an image's is not it.
TEST_F(Relocate, CarriesImagesMentionedInPlainTextAndRenamesThem) {
  write(home / md(kA), "**assets/bold.png** `assets/code.png` assets/dash.png\u2014later, assets/old.png.bak");
  for (const char* f : {"bold.png", "code.png", "dash.png", "old.png"}) write(home / "assets" / f, f);
  write(work / "assets" / "bold.png", "there");
  auto carried = move(kA);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (std::map<std::string, std::string>{
                          {"bold.png", "bold-1.png"}, {"code.png", "code.png"}, {"dash.png", "dash.png"}}));
  EXPECT_EQ(read(work / md(kA)), "**assets/bold-1.png** `assets/code.png` assets/dash.png\u2014later, assets/old.png.bak");
  EXPECT_EQ(read(work / "assets" / "bold-1.png"), "bold.png");
  EXPECT_EQ(read(work / "assets" / "bold.png"), "there");
  EXPECT_EQ(read(work / "assets" / "dash.png"), "dash.png");
  EXPECT_FALSE(std::filesystem::exists(home / "assets" / "code.png"));
  EXPECT_TRUE(std::filesystem::exists(home / "assets" / "old.png"));
}

// Where the task's text keeps a reference as it stands (renaming it would change how the text
// reads elsewhere), the image must be found under the name the text still gives it: at the
// target, or else left at the source.
TEST_F(Relocate, ImagesWhoseReferencesStayKeepTheNameTheTextGives) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    std::vector<std::string> images;  // at the source, each holding its own name
    std::vector<std::string> there;   // at the target already, each holding "there"
    std::string want;                 // the task's text after the move
    Files want_there;                 // what the target's assets then hold
    Files want_here;                  // and the source's
  };
  const Case cases[] = {
      // A definition of a file below "assets/x" names no image: its name is a mention, and as
      // "x-2Fy.png" it would become a destination naming an image.
      {"[e]: assets/x%2Fy.png", {"x%2Fy.png"}, {}, "[e]: assets/x%2Fy.png", {{"x%2Fy.png", "x%2Fy.png"}}, {}},
      // The references interleave: the one that can be renamed is.
      {"![a](<assets/a b.png>) [e]: assets/b%2Fc", {"a b.png", "b%2Fc"}, {},
       "![a](<assets/a-b.png>) [e]: assets/b%2Fc", {{"a-b.png", "a b.png"}, {"b%2Fc", "b%2Fc"}}, {}},
      // The target holds the name: the image takes a numbered one the reference can be given.
      {"[e]: assets/x%2Fy.png", {"x%2Fy.png"}, {"x%2Fy.png"}, "[e]: assets/x%2Fy-1.png",
       {{"x%2Fy.png", "there"}, {"x%2Fy-1.png", "x%2Fy.png"}}, {}},
      // A name beginning with "." is not written as it stands: the image stays at the source.
      {"[e]: assets/.x%2Fy.png", {".x%2Fy.png"}, {}, "[e]: assets/.x%2Fy.png", {}, {{".x%2Fy.png", ".x%2Fy.png"}}},
      // A path reaching back into the source that cannot be rewritten still shows the source's
      // image: it is copied, not moved.
      {"[q](y(![i](<../Home/assets/a b.png>/../assets/q))", {"a b.png", "q"}, {},
       "[q](y(![i](<../Home/assets/a b.png>/../assets/q))", {{"a b.png", "a b.png"}, {"q", "q"}},
       {{"a b.png", "a b.png"}}},
      // Where the target holds the name too and no other can be given, the image stays at the
      // source and the target's is left as it is.
      {"[q](y(![i](<../Home/assets/a b.png>/../assets/q))", {"a b.png", "q"}, {"a b.png"},
       "[q](y(![i](<../Home/assets/a b.png>/../assets/q))", {{"a b.png", "there"}, {"q", "q"}},
       {{"a b.png", "a b.png"}}},
  };
  auto files_in = [](const std::filesystem::path& dir) {
    Files files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      files.emplace(entry.path().filename(), read(entry.path()));
    }
    return files;
  };
  for (const auto& c : cases) {
    TempDir again;
    home = again / "Home";
    work = again / "Work";
    write(home / md(kA), c.text);
    for (const auto& f : c.images) write(home / "assets" / f, f);
    for (const auto& f : c.there) write(work / "assets" / f, "there");
    ASSERT_TRUE(move(kA)) << c.text;
    std::string now = read(work / md(kA));
    EXPECT_EQ(now, c.want) << c.text;
    Files there = files_in(work / "assets"), here = files_in(home / "assets");
    EXPECT_EQ(there, c.want_there) << c.text;
    EXPECT_EQ(here, c.want_here) << c.text;
    markdown_refs::Images names(c.images.begin(), c.images.end());
    for (const auto& [name, _] : c.want_there) names.insert(name);
    for (const auto& name : markdown_refs::named(now, names)) {
      EXPECT_TRUE(there.contains(name) || here.contains(name)) << c.text << ": " << name;
    }
  }
}

// A task that names its image through a character reference carries it, and a sweep at either
// end then removes nothing a task there still shows.
TEST_F(Relocate, CarriesImagesNamedThroughCharacterReferences) {
  write(home / md(kA), "![](assets/caf&eacute;.png) ![](assets/&AElig;on.png)");
  write(home / md(kB), "![](assets/caf%C3%A9.png)");
  write(home / "assets" / "caf\u00E9.png", "C");
  write(home / "assets" / "\u00C6on.png", "A");
  auto carried = move(kA);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (std::map<std::string, std::string>{{"caf\u00E9.png", "caf\u00E9.png"},
                                                          {"\u00C6on.png", "\u00C6on.png"}}));
  EXPECT_EQ(read(work / md(kA)), "![](assets/caf\u00E9.png) ![](assets/\u00C6on.png)");
  EXPECT_EQ(read(work / "assets" / "caf\u00E9.png"), "C");
  EXPECT_EQ(read(work / "assets" / "\u00C6on.png"), "A");
  // The other task still shows caf\u00E9.png: the image was copied, not moved.
  EXPECT_EQ(*sweep_assets(home), 0u);
  EXPECT_EQ(read(home / "assets" / "caf\u00E9.png"), "C");
  EXPECT_FALSE(std::filesystem::exists(home / "assets" / "\u00C6on.png"));
  EXPECT_EQ(*sweep_assets(work), 0u);

  // Once no task at the source shows it, the image leaves with the last one.
  ASSERT_TRUE(move(kB));
  EXPECT_EQ(*sweep_assets(home), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(home / "assets"));
  EXPECT_EQ(read(work / "assets" / "caf\u00E9-1.png"), "C");
  EXPECT_EQ(read(work / md(kB)), "![](assets/caf\u00E9-1.png)");
  EXPECT_EQ(*sweep_assets(work), 0u);
  EXPECT_EQ(read(work / "assets" / "caf\u00E9.png"), "C");
}

// "%00" decodes to a byte no file name holds: the name written before it ends there, and is the
// one the text names. The image goes along as a copy (the other task names it too), and the
// text stays as it is.
TEST_F(Relocate, ANulByteEndsTheNameBeforeIt) {
  write(home / md(kA), "![](assets/a%00b)");
  write(home / md(kB), "![](assets/a)");
  write(home / "assets" / "a", "A");
  auto carried = move(kA);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (std::map<std::string, std::string>{{"a", "a"}}));
  EXPECT_EQ(read(work / md(kA)), "![](assets/a%00b)");
  EXPECT_EQ(read(work / "assets" / "a"), "A");
  EXPECT_EQ(read(home / "assets" / "a"), "A");
}

TEST_F(Relocate, LeavesEverythingWhenTheTargetAssetsIsAFile) {
  write(home / md(kA), "![](assets/a.png)");
  write(home / "assets" / "a.png", "A");
  write(work / "assets", "a file");
  ASSERT_TRUE(move(kA));
  EXPECT_EQ(read(work / md(kA)), "![](assets/a.png)");
  EXPECT_TRUE(std::filesystem::exists(home / "assets" / "a.png"));
}

TEST_F(Relocate, SkipsMissingImagesAndRefusesBadIds) {
  write(home / md(kA), "assets/gone.png assets/b.png");
  write(home / "assets" / "b.png", "B");
  std::filesystem::create_directories(work);
  ASSERT_TRUE(move(kA));
  EXPECT_EQ(read(work / "assets" / "b.png"), "B");
  EXPECT_FALSE(std::filesystem::exists(work / "assets" / "gone.png"));
  auto bad = relocate_assets(home, work, "../Work/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "no such task: ../Work/x");
}

}  // namespace
}  // namespace velmo_core::assets
