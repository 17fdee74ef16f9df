#include "engine/content/x_file_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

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

bool IsLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Eight bytes at a time, for the long runs of numbers that make up most of
// a model's text: every letter and brace has bit 6 set ('A'-'Z', 'a'-'z',
// '{', '}' lie in 0x40-0x7F), and no digit, sign, point or separator does.
constexpr uint64_t kEachByte = 0x0101010101010101ull;

uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when none of the eight bytes can be a letter or a brace.
bool NoLetterOrBrace(uint64_t w) { return (w & (0x40 * kEachByte)) == 0; }

// True when every byte is one that normalising keeps as it is: above 32
// (as an unsigned byte) and not a brace. (A byte below 0x21 among those
// below 0x80 leaves its high bit in (w - 0x21..) & ~w; bytes from 0x80 are
// never flagged.)
bool AllOrdinary(uint64_t w) {
  return NoLetterOrBrace(w) && ((w - 0x21 * kEachByte) & ~w & (0x80 * kEachByte)) == 0;
}

std::string ReadChars(File& file, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(file.ReadByte()));
  return s;
}

}  // namespace

// The braces of the whole text, found once per parse: every '{' in text
// order with the '}' that brings the depth counted from just after it back
// to 0 (kNone when none does). A body cut from a smaller range has its
// closing brace inside that range exactly when that index lies inside it.
// Only braces are recorded, so the tables grow with the braces a text holds
// and not with its length.
struct XTree::Cursor {
  const std::string& text;
  std::vector<uint32_t> opens;   // index of each '{', ascending
  std::vector<uint32_t> closes;  // its matching '}', or kNone

  Cursor(const std::string& t, size_t n) : text(t) {
    std::vector<uint32_t> pending;  // places in opens of the braces still open
    const char* const s = text.data();
    for (size_t i = 0; i < n; ++i) {
      if (i + 8 <= n && NoLetterOrBrace(Load8(s + i))) {
        i += 7;
        continue;
      }
      const char c = s[i];
      if (c == '{') {
        pending.push_back(static_cast<uint32_t>(opens.size()));
        opens.push_back(static_cast<uint32_t>(i));
        closes.push_back(kNone);
      } else if (c == '}' && !pending.empty()) {
        closes[pending.back()] = static_cast<uint32_t>(i);
        pending.pop_back();
      }
    }
  }

  // The place in opens of the first '{' at or after at (opens.size() when
  // there is none).
  size_t NextOpen(size_t at) const {
    return static_cast<size_t>(std::lower_bound(opens.begin(), opens.end(), static_cast<uint32_t>(at)) -
                               opens.begin());
  }

  // The first ASCII letter in [from, to), or to when there is none.
  size_t NextLetter(size_t from, size_t to) const {
    const char* const s = text.data();
    while (from < to) {
      if (to - from >= 8 && NoLetterOrBrace(Load8(s + from))) {
        from += 8;
      } else if (IsLetter(s[from])) {
        break;
      } else {
        ++from;
      }
    }
    return from;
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

XNode* XTree::Parse(std::string text) {
  nodes_.clear();
  text_ = std::move(text);
  truncated_ = false;
  // The tables index the text with 32 bits; a longer text is cut there.
  const size_t n = std::min(text_.size(), static_cast<size_t>(kNone - 1));
  budget_ = n * kWorkPerByte + kWorkFloor;
  Cursor cur(text_, n);
  return ParseLevel(cur, 0, n, nullptr, 0);
}

// One level of blocks in text[begin, end). A block of an ordinary type ends
// the level in the text's terms: what follows it is parsed as the level below
// it. That is done here in the same loop, the node just finished becoming the
// parent of the next one, so a long run of such blocks costs no stack.
XNode* XTree::ParseLevel(Cursor& cur, size_t begin, size_t end, XNode* parent, int depth) {
  const std::string& text = cur.text;
  const std::string_view all(text);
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
    const size_t brace = cur.NextOpen(at);
    if (brace >= cur.opens.size() || cur.opens[brace] >= end) break;
    const size_t open = cur.opens[brace];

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
    const size_t close = cur.closes[brace];
    const bool closed = close != kNone && close < end;
    const size_t body_begin = open + 1;
    const size_t body_end = closed ? close : end;
    const size_t next = closed ? close + 1 : open + 1;
    const bool numbers_first = node->type == "frame" || node->type == "mesh";
    const bool list = !numbers_first && node->type == "meshmateriallist";
    // Only bodies parsed themselves look for their first letter; the scan
    // stops there and is paid for with the body's bytes below.
    const size_t letter = numbers_first || list ? cur.NextLetter(body_begin, body_end) : body_end;
    const bool has_blocks = letter < body_end;
    const bool nest = has_blocks && depth < kMaxNesting;

    if (numbers_first) {
      const size_t numbers_end = has_blocks ? letter : body_end;
      if (!Spend(numbers_end - body_begin)) break;
      node->data = all.substr(body_begin, numbers_end - body_begin);
      if (nest) node->children.push_back(ParseLevel(cur, letter, body_end, node, depth + 1));
      // A block that follows at this level overwrites this node and adds
      // its children to it.
      at = next;
      continue;
    }
    if (!Spend(body_end - body_begin)) break;
    node->data = all.substr(body_begin, body_end - body_begin);
    if (list) {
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

std::string ReadXText(File& file, size_t max_bytes) {
  // The rest of the file in one read; the lead-in is skipped in memory.
  std::string text = file.ReadToEnd(max_bytes);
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

std::string NormaliseXText(std::string text) {
  // One pass, in place: bytes 0-31 go; a run of blanks (which the control
  // bytes just dropped may have split) is held back until the byte after it
  // shows whether a brace touches it on either side, which is what taking
  // out " {", "{ ", " }" and "} " one after the other, each as often as it
  // recurs, leaves. The output never overtakes the input: the held blanks
  // were read before the byte that follows them.
  char* const begin = &text[0];
  const char* in = begin;
  const char* const end = begin + text.size();
  char* out = begin;
  size_t blanks = 0;
  const auto is_brace = [](char c) { return c == '{' || c == '}'; };
  const auto ordinary = [](char c) { return static_cast<unsigned char>(c) > 32 && c != '{' && c != '}'; };
  while (in < end) {
    const char c = *in;
    if (ordinary(c)) {
      if (blanks != 0) {
        if (out == begin || !is_brace(out[-1])) out = std::fill_n(out, blanks, ' ');
        blanks = 0;
      }
      // The rest of the run of ordinary bytes, copied without looking back,
      // a word at a time where it can be. (The word is loaded before it is
      // stored, and it lands no further on than where it came from.)
      *out++ = *in++;
      for (;;) {
        while (end - in >= 8 && AllOrdinary(Load8(in))) {
          const uint64_t w = Load8(in);
          std::memcpy(out, &w, sizeof w);
          in += 8;
          out += 8;
        }
        if (in == end || !ordinary(*in)) break;
        *out++ = *in++;
      }
      continue;
    }
    ++in;
    if (c == ' ') {
      ++blanks;
    } else if (is_brace(c)) {
      blanks = 0;
      *out++ = c;
    }
  }
  if (blanks != 0 && (out == begin || !is_brace(out[-1]))) out = std::fill_n(out, blanks, ' ');
  text.resize(static_cast<size_t>(out - begin));
  return text;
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
