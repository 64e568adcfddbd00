#pragma once
// Where a task's Markdown names an image of its folder's `assets` directory: the one reader of
// image references, for the sweep, for carrying images along with a moved task and for every
// other caller that must know which images a text shows.
//
// A link destination (after "](" of an inline link or image, or "]:" of a definition) is read as
// the Markdown view reads it: in angle brackets or plain with balanced parentheses, backslash
// escapes and character references resolved (a name HTML does not know, or one without its
// ";", stays as it stands), then percent escapes decoded where they form UTF-8, the path taken relative to the folder (".", ".." and doubled slashes resolved by
// name). It names the image `<name>` when that path ends in "assets/<name>". The `src` of an
// HTML image tag (`<img src="assets/a%20b.png">`, quoted or not, closed or not) is read as a
// destination too. Any other text "assets/<name>" (plain words, other raw HTML, code) names
// `<name>` as it stands, up to the first white space, quote or bracket, less the sentence's
// punctuation after it (".", ",", ";", ":", "!", "?", "}"), so a file that is only mentioned is
// kept too.

#include <cstddef>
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

// The references of `text`, which must be valid UTF-8: in text order, none overlapping another.
std::vector<Ref> read(std::string_view text);

// The text that replaces a reference to give it the image `name` (a name without "/"): for a
// destination "assets/<name>" with every byte the reader would take differently (white space,
// controls, "%", "&", "\", "<", ">", parentheses) percent-escaped, for a mention
// "assets/<name>" as it stands.
std::string replacement(std::string_view name, bool destination);

}  // namespace velmo_core::markdown_refs
