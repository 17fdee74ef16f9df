#pragma once
// The front end of the DirectX text model reader: the header test, the
// lead-in before the first block, the normalised text and the tree of blocks
// cut from it. It knows nothing of what a block means; the builder
// (x_file.cpp) searches the tree by block type and reads the bodies.
//
// The text is outside input. The tree is cut without unbounded recursion:
// blocks of ordinary types that follow one another (which hang below each
// other as a chain) are cut in a loop, only bodies that are parsed themselves
// (frames, meshes, material lists) go one call deeper, and that only down to
// kMaxNesting bodies. Braces are matched once for the whole text, and the
// work of one parse is bounded by the text's length, so a body without its
// closing brace (which is read again as following text) can never make the
// parse run away.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class File;

// One block of the text.
struct XNode {
  std::vector<XNode*> children;  // in the order appended; owned by the tree
  std::string_view data;         // the body, or its numbers for frames and meshes (in the tree's text)
  std::string type;              // first word of the head, lower case
  std::string name;              // second word of the head, as written
  size_t order = 0;              // place in the creation order, from 0
};

// Every node of one parse. The tree owns all of them, so a node that is hung
// under nothing (a material list at the top level) is freed with the rest, and
// freeing never walks the tree.
class XTree {
 public:
  // Frame, mesh and material-list bodies nested deeper than this are kept as
  // text and not cut into blocks.
  static constexpr int kMaxNesting = 128;

  // A new empty node, last in the creation order.
  XNode* NewNode();
  size_t CountNodes() const { return nodes_.size(); }
  // True when the parse stopped early because its work bound was reached.
  bool Truncated() const { return truncated_; }

  // Parses the whole normalised text, which the tree keeps: the nodes' data
  // are views into it, not copies. The result is the root. A tree holds one
  // parse: a second call starts again from nothing.
  XNode* Parse(std::string text);
  // The text of the last parse.
  const std::string& Text() const { return text_; }

 private:
  struct Cursor;
  XNode* ParseLevel(Cursor& cur, size_t begin, size_t end, XNode* parent, int depth);
  // Takes units of work; false once the parse's bound has been reached.
  bool Spend(size_t units);

  std::vector<std::unique_ptr<XNode>> nodes_;
  std::string text_;
  size_t budget_ = 0;
  bool truncated_ = false;
};

// Reads the 16 header bytes: true when magic, version and format are exactly
// "xof ", "0302" and "txt " (the float size is read and not looked at).
bool ReadXHeader(File& file);
// Skips the blank bytes (every byte at most 32 as a signed 8-bit value) and
// the '/' and '#' comment lines after the header, then returns every byte from
// the first other one to the end of the file, at most max_bytes in all.
std::string ReadXText(File& file, size_t max_bytes = static_cast<size_t>(-1));
// Drops every byte 0-31 and every blank next to a brace (in the text's own
// storage, so a text moved in is not copied).
std::string NormaliseXText(std::string text);

// Every node of start's subtree (start included) whose type is type (given in
// lower case), in creation order. The search does not enter a mesh below
// start unless it looks for meshes. When visits is given it receives the
// number of nodes the search looked at, so a caller can bound its own work.
std::vector<XNode*> FindNode(XNode* start, const std::string& type, size_t* visits = nullptr);
