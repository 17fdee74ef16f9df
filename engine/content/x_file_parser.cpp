#include "engine/content/x_file_parser.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/file.h"

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Work units charged for making one node, beside the bytes it copies: small
// blocks such as "a{}" are three bytes each, so the charge has to stay well
// below what the bound grants per byte of text.
constexpr size_t kNodeCost = 8;
// The bound on one parse's work: units per byte of text, plus a floor for
// short texts. A text whose braces balance costs a few units per byte (each
// byte is copied at most about twice); only bodies that are read again, after
// a missing closing brace, ever come near the bound.
constexpr size_t kWorkPerByte = 16;
constexpr size_t kWorkFloor = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Drops every run of blanks that touches a brace on either side, in one pass:
// what taking out " {", "{ ", " }" and "} " one after the other (each as often
// as it recurs) leaves, since dropping blanks never changes which other
// characters border a run.
void DropBlanksBesideBraces(std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t at = 0; at < n;) {
    if (text[at] != ' ') {
      out.push_back(text[at++]);
      continue;
    }
    size_t end = at;
    while (end < n && text[end] == ' ') ++end;
    const bool brace_before = !out.empty() && (out.back() == '{' || out.back() == '}');
    const bool brace_after = end < n && (text[end] == '{' || text[end] == '}');
    if (!brace_before && !brace_after) out.append(text, at, end - at);
    at = end;
  }
  text.swap(out);
}

std::string StripControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
  }
  return out;
}

std::string ReadChars(File& file, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(file.ReadByte()));
  return s;
}

}  // namespace

// Tables over the whole text, made once per parse, so that finding the next
// brace, the brace that closes a body and the first letter of a body costs
// nothing however often the text is cut.
struct XTree::Cursor {
  const std::string& text;
  // For a '{': the index of the '}' that brings the depth counted from just
  // after it back to 0, or kNone. A body cut from a smaller range has its
  // closing brace inside that range exactly when this index lies inside it.
  std::vector<uint32_t> match;
  std::vector<uint32_t> next_open;    // first '{' at or after each index
  std::vector<uint32_t> next_letter;  // first ASCII letter at or after each index

  Cursor(const std::string& t, size_t n) : text(t), match(n, kNone), next_open(n + 1, kNone),
                                           next_letter(n + 1, kNone) {
    std::vector<uint32_t> open;
    for (size_t i = 0; i < n; ++i) {
      if (text[i] == '{') {
        open.push_back(static_cast<uint32_t>(i));
      } else if (text[i] == '}' && !open.empty()) {
        match[open.back()] = static_cast<uint32_t>(i);
        open.pop_back();
      }
    }
    for (size_t i = n; i-- > 0;) {
      next_open[i] = text[i] == '{' ? static_cast<uint32_t>(i) : next_open[i + 1];
      next_letter[i] = IsLetter(text[i]) ? static_cast<uint32_t>(i) : next_letter[i + 1];
    }
  }
};

XNode* XTree::NewNode() {
  nodes_.push_back(std::make_unique<XNode>());
  nodes_.back()->order = nodes_.size() - 1;
  return nodes_.back().get();
}

bool XTree::Spend(size_t units) {
  if (units > budget_) {
    budget_ = 0;
    truncated_ = true;
    return false;
  }
  budget_ -= units;
  return true;
}

XNode* XTree::Parse(const std::string& text) {
  nodes_.clear();
  truncated_ = false;
  // The tables index the text with 32 bits; a longer text is cut there.
  const size_t n = std::min(text.size(), static_cast<size_t>(kNone - 1));
  budget_ = n * kWorkPerByte + kWorkFloor;
  Cursor cur(text, n);
  return ParseLevel(cur, 0, n, nullptr, 0);
}

// One level of blocks in text[begin, end). A block of an ordinary type ends
// the level in the text's terms: what follows it is parsed as the level below
// it. That is done here in the same loop, the node just finished becoming the
// parent of the next one, so a long run of such blocks costs no stack.
XNode* XTree::ParseLevel(Cursor& cur, size_t begin, size_t end, XNode* parent, int depth) {
  const std::string& text = cur.text;
  XNode* result = nullptr;  // what this level returns: its first finished node
  XNode* above = nullptr;   // the finished node that the current one hangs under
  XNode* node = NewNode();
  Spend(kNodeCost);
  const auto finish = [&](XNode* done) {
    if (above != nullptr) {
      above->children.push_back(done);
    } else {
      result = done;
    }
  };

  while (end > begin && IsBlank(text[end - 1])) --end;
  size_t at = begin;
  while (!truncated_) {
    while (at < end && IsBlank(text[at])) ++at;
    if (at >= end) break;
    const size_t open = cur.next_open[at];
    if (open >= end) break;

    // The head: type, then name, cut at single blanks.
    if (!Spend(open - at)) break;
    const auto head_end = text.begin() + static_cast<std::ptrdiff_t>(open);
    const auto blank1 = std::find(text.begin() + static_cast<std::ptrdiff_t>(at), head_end, ' ');
    node->type = LowerAscii(std::string(text.begin() + static_cast<std::ptrdiff_t>(at), blank1));
    if (blank1 != head_end) {
      // Later words are ignored; with one word a name set earlier stays.
      node->name = std::string(blank1 + 1, std::find(blank1 + 1, head_end, ' '));
    }

    // The body; without its closing brace it runs to the end and is read
    // again as the text that follows.
    const size_t close = cur.match[open];
    const bool closed = close != kNone && close < end;
    const size_t body_begin = open + 1;
    const size_t body_end = closed ? close : end;
    const size_t next = closed ? close + 1 : open + 1;
    const size_t letter = cur.next_letter[body_begin];
    const bool has_blocks = letter < body_end;
    const bool nest = has_blocks && depth < kMaxNesting;

    if (node->type == "frame" || node->type == "mesh") {
      const size_t numbers_end = has_blocks ? letter : body_end;
      if (!Spend(numbers_end - body_begin)) break;
      node->data = text.substr(body_begin, numbers_end - body_begin);
      if (nest) node->children.push_back(ParseLevel(cur, letter, body_end, node, depth + 1));
      // A block that follows at this level overwrites this node and adds
      // its children to it.
      at = next;
      continue;
    }
    if (!Spend(body_end - body_begin)) break;
    node->data = text.substr(body_begin, body_end - body_begin);
    if (node->type == "meshmateriallist") {
      if (nest) node->children.push_back(ParseLevel(cur, letter, body_end, node, depth + 1));
      // At the top level there is nothing to hang it under; the tree still
      // owns it.
      if (parent != nullptr) parent->children.push_back(node);
      node = NewNode();
      Spend(kNodeCost);
      at = next;
      continue;
    }
    finish(node);
    above = node;
    parent = node;
    node = NewNode();
    Spend(kNodeCost);
    at = next;
  }
  finish(node);
  return result;
}

bool ReadXHeader(File& file) {
  const std::string magic = ReadChars(file, 4);
  const std::string version = ReadChars(file, 4);
  const std::string format = ReadChars(file, 4);
  ReadChars(file, 4);  // float size: not looked at
  return magic == "xof " && version == "0302" && format == "txt ";
}

std::string ReadXText(File& file) {
  // The rest of the file in one read; the lead-in is skipped in memory.
  std::string text = file.ReadToEnd();
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (static_cast<signed char>(c) <= 32) {
      ++at;
    } else if (c == '/' || c == '#') {
      // A comment runs to its line end, which is blank itself.
      at = text.find_first_of("\r\n", at);
    } else {
      text.erase(0, at);
      return text;
    }
  }
  return std::string();
}

std::string NormaliseXText(const std::string& text) {
  std::string out = StripControlChars(text);
  DropBlanksBesideBraces(out);
  return out;
}

std::vector<XNode*> FindNode(XNode* start, const std::string& type, size_t* visits) {
  // Depth-first with a stack of its own (a chain of ordinary blocks makes the
  // tree as deep as the file is long), then put into creation order.
  std::vector<XNode*> found;
  std::vector<XNode*> pending;
  size_t seen = 0;
  const auto visit_children = [&](const XNode* node) {
    seen += node->children.size();
    for (XNode* child : node->children) {
      if (child->children.empty()) {
        if (child->type == type) found.push_back(child);
      } else {
        pending.push_back(child);
      }
    }
  };
  if (LowerAscii(start->type) == type) found.push_back(start);
  visit_children(start);
  while (!pending.empty()) {
    XNode* node = pending.back();
    pending.pop_back();
    if (LowerAscii(node->type) == type) found.push_back(node);
    if (node->type == "mesh" && type != "mesh") continue;
    visit_children(node);
  }
  if (visits != nullptr) *visits = seen + 1;
  std::sort(found.begin(), found.end(),
            [](const XNode* a, const XNode* b) { return a->order < b->order; });
  return found;
}
