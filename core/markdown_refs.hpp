#pragma once
// Where a task's Markdown names an image of its folder's `assets` directory: the one reader of
// image references, for carrying images along with a moved task and for every other caller that
// must know where a text names which image; and the looser rule by which the sweep keeps an
// image (Mentions, below). Both are asked about the images that are there (a folder's file
// names), never for names alone.
//
// A text names an image in two ways, and an image either way names is kept:
// - A link destination (after "](" of an inline link or image, or "]:" of a definition, or the
//   `src` of an HTML image tag, quoted or not, closed or not) read as the Markdown view reads it:
//   in angle brackets or plain with balanced parentheses, backslash escapes and character
//   references resolved (a name HTML does not know, or one without its ";", stays as it stands),
//   then percent escapes decoded where they form UTF-8, the path taken relative to the folder
//   (".", ".." and doubled slashes resolved by name). It names `<name>` when that path ends in
//   "assets/<name>".
// - Anywhere else, whatever stands around it (code, emphasis, quotes, a table's bars, a link's
//   text), "assets/<name>" written as the image's name stands or with percent escapes, unless
//   more of a file name follows it: a letter, digit or mark, straight or after a run of ".",
//   "-", "_" or "~" ("assets/a.png.bak" and "assets/a.png_2" do not name "a.png";
//   "assets/a.png." and "_assets/a.png_" do).

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo_core::markdown_refs {

// One reference: the bytes [first, last) of the text that a rewrite replaces (a destination's
// text within its angle brackets, or "assets/<name>" of a mention) and the image's file name.
struct Ref {
  std::size_t first = 0;
  std::size_t last = 0;
  std::string name;
  bool destination = false;  // a link destination, not a mention
  friend bool operator==(const Ref&, const Ref&) = default;
};

// The file names of a folder's images, each once.
using Images = std::set<std::string, std::less<>>;

// The references of `text`, which must be valid UTF-8, to `images`, for renaming them: in text
// order, none overlapping another; where two would overlap, a destination before a mention and
// the longer mention before the shorter.
std::vector<Ref> read(std::string_view text, const Images& images);

// The images of `images` that `text` (valid UTF-8) names: those read() finds, and any other a
// mention names where it overlaps a reference read() keeps.
std::set<std::string> named(std::string_view text, const Images& images);

// Which of a folder's images the texts of a repository name, by the one rule that keeps an image
// from the sweep, on the safe side: a text names an image that named() finds, and one whose
// "assets/<name>" occurs in the text once both are folded (fold()), the name not going on into a
// longer one (as a mention, above). Built once for the images, asked once for each text.
class Mentions {
 public:
  explicit Mentions(const Images& images);

  // Adds to `found` the images `text` names. `text` may hold any bytes: what is not UTF-8 reads
  // as U+FFFD.
  void find(std::string_view text, std::set<std::string>& found) const;

 private:
  Images images_;
  Images folded_;                                      // the names that fold to another spelling, folded
  std::multimap<std::string, std::string> images_of_;  // each of those: the images folded to it
};

// `text` (valid UTF-8) as names are compared in it: HTML character references, Markdown backslash
// escapes and percent escapes decoded (again in what they give, up to four rounds), a run of "/"
// after "assets" as one, in Unicode NFC. Valid UTF-8.
std::string fold(std::string_view text);

// The text that replaces a reference to give it the image `name` (a name without "/"): for a
// destination "assets/<name>" with every byte the reader would take differently (white space,
// controls, "%", "&", "\", "<", ">", parentheses) percent-escaped, for a mention
// "assets/<name>" as it stands.
std::string replacement(std::string_view name, bool destination);

}  // namespace velmo_core::markdown_refs
