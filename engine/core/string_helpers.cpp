// String helpers.
#include "engine/core/string_helpers.h"

#include <algorithm>
#include <cstddef>
#include <vector>

std::string Left(std::string s, int n) {
  if (n <= 0) return std::string();
  return s.substr(0, static_cast<std::size_t>(n));
}

std::string Right(std::string s, int n) {
  // n is compared as unsigned, so a negative n is longer than any string.
  std::size_t count = static_cast<std::size_t>(static_cast<unsigned int>(n));
  if (count == 0 || count > s.size()) return std::string();
  return s.substr(s.size() - count);
}

std::string Mid(std::string s, int pos, int n) {
  std::size_t p = pos > 0 ? static_cast<std::size_t>(pos) - 1 : 0;
  if (p > s.size()) return std::string();
  std::size_t rest = s.size() - p;
  // 0 means up to the end; a negative n, taken as unsigned, reaches it too.
  std::size_t count = n == 0 ? rest : static_cast<std::size_t>(static_cast<unsigned int>(n));
  return s.substr(p, std::min(count, rest));
}

namespace {

// How many characters the repeated search may feed back into the text (the
// inserted rep, plus the few characters before it that are searched again)
// when a replacement is not shorter than what it replaces. Rewriting that
// shortens the text always ends; rewriting that does not may go on for ever,
// and past this much work it is taken as never ending. Legitimate calls stay
// far below it.
constexpr std::size_t kRescanBudget = std::size_t{1} << 22;

// Every occurrence of find in s replaced once, left to right, the inserted text
// not searched again.
std::string ReplaceOnePass(const std::string& s, const std::string& find, const std::string& rep) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(find, from)) != std::string::npos; from = at + find.size()) {
    out.append(s, from, at - from);
    out += rep;
  }
  out.append(s, from, std::string::npos);
  return out;
}

// The classic rewriting (replace the first occurrence, search again from the
// start, until none is left) done in one scan instead of a search per
// replacement. The text is split into `done`, which holds no occurrence of
// find, and `pending` (reversed: its back is the next character), fed through a
// KMP matcher. When done ends in find, that is the first occurrence of the whole
// text; it becomes rep, and rep goes back to the front of pending together with
// the last |find| - 1 characters of done, the only ones that can begin a new
// occurrence. A budget of 0 means no limit; false when the budget runs out.
bool ReplaceRescanning(const std::string& s, const std::string& find, const std::string& rep,
                       std::size_t budget, std::string& result) {
  const std::size_t m = find.size();
  std::vector<std::size_t> fail(m, 0);  // KMP failure function of find
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && find[i] != find[k]) k = fail[k - 1];
    if (find[i] == find[k]) ++k;
    fail[i] = k;
  }

  std::string pending(s.rbegin(), s.rend());
  std::string done;
  done.reserve(s.size());
  std::size_t matched = 0;  // characters of find that end done
  std::size_t spent = 0;
  while (!pending.empty()) {
    char c = pending.back();
    pending.pop_back();
    while (matched > 0 && c != find[matched]) matched = fail[matched - 1];
    if (c == find[matched]) ++matched;
    done.push_back(c);
    if (matched < m) continue;

    done.resize(done.size() - m);
    std::size_t back = std::min(m - 1, done.size());
    pending.append(rep.rbegin(), rep.rend());
    pending.append(done.rbegin(), done.rbegin() + static_cast<std::ptrdiff_t>(back));
    done.resize(done.size() - back);
    matched = 0;
    if (budget != 0) {
      spent += rep.size() + back;
      if (spent > budget) return false;
    }
  }
  result = std::move(done);
  return true;
}

}  // namespace

std::string Replace(std::string s, std::string find, std::string rep) {
  // An empty find would match everywhere for ever; the text stays as it is.
  if (find.empty() || s.find(find) == std::string::npos) return s;
  // A rep that contains find recreates it with every replacement.
  if (rep.find(find) != std::string::npos) return ReplaceOnePass(s, find, rep);

  std::string result;
  if (rep.size() < find.size()) {
    // Every replacement shortens the text, so the rewriting ends.
    ReplaceRescanning(s, find, rep, 0, result);
    return result;
  }
  if (ReplaceRescanning(s, find, rep, kRescanBudget, result)) return result;
  return ReplaceOnePass(s, find, rep);
}

int Instr(std::string s, std::string sub, int start) {
  // The standard search: a negative start, taken as unsigned, lies past the end.
  std::size_t at = s.find(sub, static_cast<std::size_t>(static_cast<unsigned int>(start)));
  if (at == std::string::npos) return 0;
  return static_cast<int>(at) + 1;
}

std::string Trim(std::string s) {
  const char* const blanks = " \t";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

std::string Chr(int c) { return std::string(1, static_cast<char>(c)); }

int Asc(std::string s) {
  if (s.empty()) return 0;
  return static_cast<signed char>(s[0]);
}

int Len(std::string s) { return static_cast<int>(s.size()); }

std::string Field(std::string s, std::string sep, int n) {
  if (n <= 0) return std::string();
  const std::size_t L = sep.size();
  if (s.compare(0, L, sep) != 0) s = sep + s;
  if (s.size() < L || s.compare(s.size() - L, L, sep) != 0) s += sep;

  // s now begins with sep; w is the 1-based index just after its first
  // character, as callers count it.
  std::size_t w = 1;
  for (int i = 1;; ++i) {
    std::size_t g = s.find(sep, w);
    if (g == std::string::npos) return std::string();
    if (i == n) {
      std::size_t from = w - 1 + L;
      // Overlapping separators ("aa" in "aaa") can put the piece's start past
      // its end: that piece is empty.
      if (from >= g) return std::string();
      return s.substr(from, g - from);
    }
    w = g + 1;
  }
}

std::string CopyString(std::string s) { return s; }
