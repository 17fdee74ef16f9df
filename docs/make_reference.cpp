// Makes the command reference (docs/reference/*.md) from the command tables
// themselves, so it cannot drift from them: one page per subject table of the
// flat and internal layers, each command with its arguments (names, types
// and the units their names stand for), result, failure result, the
// comment written above its row, and the levels it exists at (the flat
// command, the wrapper member and the global command of the same word).
//
//   make_reference SOURCE_DIR --write DIR   writes the pages into DIR
//   make_reference SOURCE_DIR --check DIR   exit 1 unless DIR holds exactly
//                                          those pages, as they would be written
//   make_reference SOURCE_DIR --signatures FILE   the pages' signatures as
//                                          static assertions
//   make_reference SOURCE_DIR --words FILE  the Cmd:: functions of the rows
//                                          (api/wrapper/cmd_words.h, made by
//                                          the build)

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The top-level comma-separated parts of text (parentheses nest).
std::vector<std::string> SplitTop(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string cur;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!Trim(cur).empty() || !parts.empty()) parts.push_back(Trim(cur));
  return parts;
}

std::string Unparen(const std::string& s) {
  const std::string t = Trim(s);
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') return Trim(t.substr(1, t.size() - 2));
  return t;
}

struct Command {
  std::string result, name, params, needs, comment;
  // The range or unit of an argument whose name alone would say a wrong one:
  // "// range red, green, blue, alpha: 0-1" above the row.
  std::map<std::string, std::string> ranges;
  bool hand = false;
};

struct Section {
  std::string title;  // empty for the commands before the first heading
  std::vector<Command> commands;
};

struct Page {
  std::string subject, intro, layer;
  std::vector<Section> sections;
};

// One table: its opening comment, its "// --- heading ---" sections and its
// rows, each with the comment lines written just above it.
Page ReadTable(const std::string& path, const std::string& subject, const std::string& layer) {
  Page page;
  page.subject = subject;
  page.layer = layer;
  page.sections.push_back({});
  std::istringstream in(ReadFile(path));
  std::string line, comment, row;
  std::map<std::string, std::string> ranges;
  bool intro_done = false;
  int depth = 0;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (depth == 0 && t.rfind("// range ", 0) == 0 && t.find(':') != std::string::npos) {
      const std::string names = t.substr(9, t.find(':') - 9);
      const std::string range = Trim(t.substr(t.find(':') + 1));
      std::istringstream list(names);
      for (std::string name; std::getline(list, name, ',');) ranges[Trim(name)] = range;
      continue;
    }
    if (depth == 0 && (t.rfind("CMD(", 0) == 0 || t.rfind("HAND(", 0) == 0)) {
      row.clear();
      intro_done = true;
    }
    if (depth > 0 || t.rfind("CMD(", 0) == 0 || t.rfind("HAND(", 0) == 0) {
      row += " " + t;
      for (char c : t) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (depth > 0) continue;
      const bool hand = row.find("HAND(") < row.find('(') + 1;
      const size_t open = row.find('(');
      const std::vector<std::string> parts = SplitTop(row.substr(open + 1, row.rfind(')') - open - 1));
      if (parts.size() >= 4) {
        Command c;
        c.hand = hand;
        c.result = parts[0];
        c.name = parts[1];
        c.params = Unparen(parts[2]);
        c.needs = Unparen(parts[3]);
        c.comment = Trim(comment);
        // A range must name arguments of its own row.
        for (const auto& [name, range] : ranges) {
          bool found = false;
          for (const std::string& p : SplitTop(c.params)) {
            found = found || Trim(p.substr(p.find_last_of(" *&") + 1)) == name;
          }
          if (!found) {
            std::fprintf(stderr, "%s: the range of %s names no argument of %s\n", path.c_str(), name.c_str(),
                         c.name.c_str());
            std::exit(1);
          }
        }
        c.ranges = ranges;
        page.sections.back().commands.push_back(c);
      }
      comment.clear();
      ranges.clear();
      continue;
    }
    if (t.rfind("// ---", 0) == 0) {
      std::string title = Trim(t.substr(6));
      while (!title.empty() && title.back() == '-') title.pop_back();
      page.sections.push_back({Trim(title), {}});
      intro_done = true;
      comment.clear();
      continue;
    }
    if (t.rfind("//", 0) == 0) {
      const std::string text = Trim(t.substr(2));
      if (!intro_done) {
        page.intro += (text.empty() ? "\n\n" : (page.intro.empty() || page.intro.back() == '\n' ? "" : " ")) + text;
      } else {
        comment += (comment.empty() ? "" : " ") + text;
      }
      continue;
    }
    if (t.empty()) {
      if (!intro_done && !page.intro.empty()) intro_done = true;
      comment.clear();
      ranges.clear();
    }
  }
  return page;
}

// What an argument's name says of its unit.
std::string Unit(const std::string& type, const std::string& name) {
  static const std::set<std::string> angles = {"pitch", "yaw", "roll", "angle", "inner_ang", "outer_ang",
                                               "ang", "pitch2", "yaw2", "roll2"};
  static const std::set<std::string> colours = {"red", "green", "blue", "r", "g", "b"};
  if (angles.count(name)) return "degrees";
  if (type.find("float") != std::string::npos && colours.count(name)) return "0-255";
  if (name == "alpha") return "0-1";
  if (type == "bool" && name == "global") return "true: world space, false: the parent's";
  if (type == "bool") return "true or false";
  if (type == "const char*") return "text";
  return "";
}

// The unit of a flat command's argument: its row's range where it states
// one, else what the name says. The global level takes the same for an
// argument of the same name, so the two never disagree.
std::string FlatUnit(const Command& c, const std::string& type, const std::string& name) {
  const auto range = c.ranges.find(name);
  return range != c.ranges.end() ? range->second : Unit(type, name);
}

// The answer of a command refused for a null required argument.
std::string RefusedAnswer(const std::string& result) {
  if (result == "void") return "nothing done";
  if (result == "const char*") return "the empty text";
  if (result.find('*') != std::string::npos) return "null";
  if (result == "bool") return "false";
  return "0";
}

struct Levels {
  std::map<std::string, std::string> member_type;  // word -> wrapper member, "TEntity::PositionEntity"
  std::map<std::string, std::string> global_page;  // word -> the page of Cmd::word
  std::map<std::string, std::vector<std::string>> constants;  // word -> its constants, as the global page lists them
};

// "1 command", "2 commands".
std::string Counted(size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string Render(const Page& page, const Levels& levels) {
  std::ostringstream out;
  out << "# " << page.subject << " (" << page.layer << " commands)\n\n";
  out << "Made from `api/commands/tables/" << page.subject << ".def` by `docs/make_reference.cpp`; "
      << "do not edit.\n\n";
  if (!page.intro.empty()) out << page.intro << "\n\n";
  for (const Section& section : page.sections) {
    if (section.commands.empty()) continue;
    if (!section.title.empty()) out << "## " << section.title << "\n\n";
    for (const Command& c : section.commands) {
      out << "### `" << c.name << "`\n\n";
      if (!c.comment.empty()) out << Escape(c.comment) << "\n\n";
      out << "`" << c.result << " " << c.name << "(" << c.params << ")`\n\n";
      // "(void)" is C's empty list, not an argument.
      const std::vector<std::string> params =
          c.params.empty() || c.params == "void" ? std::vector<std::string>{} : SplitTop(c.params);
      if (!params.empty()) {
        out << "| argument | type | unit or use |\n|---|---|---|\n";
        for (const std::string& p : params) {
          const size_t cut = p.find_last_of(" *&");
          const std::string name = Trim(p.substr(cut + 1));
          const std::string type = Trim(p.substr(0, cut + 1));
          std::string unit = FlatUnit(c, type, name);
          if (type.find('*') != std::string::npos && type != "const char*") {
            // An object: required when the row names it, else it may be null.
            const std::vector<std::string> needs = SplitTop(c.needs);
            bool required = false;
            for (const std::string& n : needs) required = required || n == name;
            unit = required ? "required" : "may be null";
          }
          out << "| `" << name << "` | `" << type << "` | " << Escape(unit) << " |\n";
        }
        out << "\n";
      }
      out << "- Result: " << (c.result == "void" ? std::string("none") : "`" + c.result + "`") << "\n";
      if (!c.needs.empty()) {
        out << "- Refused when " << c.needs << " is null: " << RefusedAnswer(c.result)
            << ", and one debug-log line naming the command\n";
      }
      std::string word = c.name;
      if (!word.empty() && word.back() == '_') word.pop_back();
      out << "- Levels: flat `" << c.name << "`";
      const auto member = levels.member_type.find(word);
      if (member != levels.member_type.end()) out << "; wrapper `" << member->second << "`";
      const auto global = levels.global_page.find(word);
      if (global != levels.global_page.end()) {
        out << "; global [`Cmd::" << word << "`](" << global->second << "#cmd" << Lower(word) << ")";
      }
      out << (c.hand ? " (written by hand)" : "") << "\n";
      const auto constants = levels.constants.find(word);
      if (constants != levels.constants.end() && !constants->second.empty()) {
        out << "- Constants:";
        for (size_t i = 0; i < constants->second.size(); ++i) out << (i ? "; " : " ") << Escape(constants->second[i]);
        out << "\n";
      }
      out << "\n";
    }
  }
  return out.str();
}

// The subject tables listed by a layer's index table, in its order.
std::vector<std::string> Subjects(const std::string& src, const std::string& index) {
  std::vector<std::string> subjects;
  const std::regex inc(R"(#include\s+"api/commands/tables/(\w+)\.def")");
  const std::string text = ReadFile(src + "/api/commands/tables/" + index + ".def");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), inc); it != std::sregex_iterator(); ++it) {
    subjects.push_back((*it)[1]);
  }
  return subjects;
}

// --- the global level ---------------------------------------------------------
//
// The Cmd:: words come from three places: the rows of cmd_members.def (a
// wrapper member under the word, whose declaration is in its type's header or
// member table), the rows of cmd_flat.def (a body of their own), and the
// declarations cmd.h writes out after its generated ones. Their signatures
// are read from those declarations, so the pages show what the compiler sees;
// --signatures writes the same signatures as static assertions.

struct Param {
  std::string type, name, def;  // name and default may be empty
};

// One function as a header or a member table declares it.
struct Func {
  std::string templ;   // "template <class E>" or empty
  std::string result;  // without static, virtual and the like
  std::string name;
  std::string params;  // the text between the parentheses
  std::string comment;
  std::string row;     // DO, ASK, NEW, FIND (T for type functions) for a table row; empty by hand
  std::string call;    // a table row's call
  bool is_static = false, is_const = false, is_virtual = false;
};

struct Constant {
  std::string name, value, comment;
};

struct Scope {
  std::string name, base;  // a class and its base; empty name: namespace level
  std::vector<Func> funcs;
  std::vector<Constant> constants;
  std::vector<std::string> notes;  // comments that stand on their own, in order
};

bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Splits "const std::string& name = x" into type, name and default.
Param ParseParam(const std::string& text) {
  Param p;
  std::string t = Trim(text);
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(' || c == '<' || c == '[') ++depth;
    if (c == ')' || c == '>' || c == ']') --depth;
    if (c == '=' && depth == 0) {
      p.def = Trim(t.substr(i + 1));
      t = Trim(t.substr(0, i));
      break;
    }
  }
  size_t end = t.size();
  size_t start = end;
  while (start > 0 && IsIdent(t[start - 1])) --start;
  const std::string last = t.substr(start);
  const std::string before = Trim(t.substr(0, start));
  static const std::set<std::string> words = {"int", "float", "double", "char", "bool", "long", "short",
                                              "unsigned", "signed", "void", "const"};
  const bool named = !last.empty() && !before.empty() && !words.count(last) &&
                     (std::isalnum(static_cast<unsigned char>(before.back())) != 0 || before.back() == '*' ||
                      before.back() == '&' || before.back() == '>' || before.back() == '_');
  if (named && before.size() >= 2 && before.compare(before.size() - 2, 2, "::") == 0) return {t, "", p.def};
  if (named) {
    p.type = before;
    p.name = last;
  } else {
    p.type = t;
  }
  return p;
}

std::vector<Param> ParseParams(const std::string& text) {
  std::vector<Param> out;
  const std::string t = Trim(text);
  if (t.empty() || t == "void") return out;
  int depth = 0;
  std::string cur;
  for (char c : t) {
    if (c == '(' || c == '<') ++depth;
    if (c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(ParseParam(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(ParseParam(cur));
  return out;
}

// A declaration statement (without its ';' or body) as a function, when it
// is one that can be called: false for fields, constants, constructors and
// deleted functions.
bool ParseFunc(std::string text, const std::string& class_name, Func* f) {
  text = Trim(text);
  if (text.rfind("template", 0) == 0) {
    const size_t open = text.find('<');
    int depth = 0;
    size_t i = open;
    for (; i < text.size(); ++i) {
      if (text[i] == '<') ++depth;
      if (text[i] == '>' && --depth == 0) break;
    }
    if (open == std::string::npos || i >= text.size()) return false;
    f->templ = Trim(text.substr(0, i + 1));
    text = Trim(text.substr(i + 1));
  }
  while (text.rfind("[[", 0) == 0) text = Trim(text.substr(text.find("]]") + 2));
  // The parameter list: the first '(' outside brackets after a name.
  size_t open = std::string::npos;
  int angle = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.compare(i, 8, "operator") == 0 && (i == 0 || !IsIdent(text[i - 1]))) {
      open = text.find('(', i + 9);  // operator() is not met here
      break;
    }
    if (c == '<') ++angle;
    if (c == '>') --angle;
    if (c == '=' && angle == 0) return false;
    if (c == '(' && angle == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) return false;
  int depth = 0;
  size_t close = open;
  for (; close < text.size(); ++close) {
    if (text[close] == '(') ++depth;
    if (text[close] == ')' && --depth == 0) break;
  }
  if (close >= text.size()) return false;
  std::string head = Trim(text.substr(0, open));
  const std::string tail = Trim(text.substr(close + 1));
  size_t name_at = head.size();
  if (head.find("operator") != std::string::npos) {
    name_at = head.rfind("operator");
  } else {
    while (name_at > 0 && IsIdent(head[name_at - 1])) --name_at;
  }
  f->name = Trim(head.substr(name_at));
  std::string result = Trim(head.substr(0, name_at));
  if (f->name.empty() || f->name == class_name || result.find('~') != std::string::npos) return false;
  if (tail.find("= delete") != std::string::npos) return false;
  for (const char* word : {"static ", "virtual ", "inline ", "explicit ", "constexpr ", "friend "}) {
    for (size_t at; (at = (" " + result + " ").find(std::string(" ") + word)) != std::string::npos;) {
      if (std::string(word) == "static ") f->is_static = true;
      if (std::string(word) == "virtual ") f->is_virtual = true;
      result.erase(at, std::string(word).size());
      result = Trim(result);
    }
  }
  if (result.empty()) return false;
  f->result = result;
  f->params = Trim(text.substr(open + 1, close - open - 1));
  f->is_const = tail.rfind("const", 0) == 0;
  f->is_virtual = f->is_virtual || tail.find("override") != std::string::npos;
  if (tail.rfind("->", 0) == 0) f->result += " " + tail;  // a trailing result type
  return true;
}

// One row of a table of macro calls: the macro, its arguments and the
// comment lines just above it.
struct Row {
  std::string macro, comment;
  std::vector<std::string> parts;
};

// The rows of a table whose row macros match start; a row may run over
// several lines.
std::vector<Row> ReadRows(const std::string& path, const std::regex& start) {
  std::vector<Row> rows;
  std::istringstream in(ReadFile(path));
  std::string line, row, comment;
  int depth = 0;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (depth == 0 && !std::regex_search(t, start)) {
      if (t.rfind("//", 0) == 0) {
        comment += (comment.empty() ? "" : " ") + Trim(t.substr(2));
      } else if (t.empty()) {
        comment.clear();
      }
      continue;
    }
    row += " " + t;
    for (char c : t) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth > 0) continue;
    const std::string text = Trim(row);
    row.clear();
    const size_t open = text.find('(');
    rows.push_back({text.substr(0, open), comment, SplitTop(text.substr(open + 1, text.rfind(')') - open - 1))});
    comment.clear();
  }
  return rows;
}

// The rows of a member table (DO, ASK, NEW, FIND and the T forms of type
// functions) as the functions they declare.
std::vector<Func> ReadMemberTable(const std::string& path) {
  std::vector<Func> out;
  for (const Row& r : ReadRows(path, std::regex(R"(^T?(DO|ASK|NEW|FIND)\()"))) {
    const bool type_function = r.macro[0] == 'T';
    const std::string kind = r.macro.substr(type_function ? 1 : 0);
    const std::vector<std::string>& parts = r.parts;
    Func f;
    f.row = kind;
    f.is_static = type_function;
    size_t at = 0;
    if (kind == "DO") {
      f.result = "int";
    } else {
      f.result = parts.at(at++) + (kind == "ASK" ? "" : "*");
    }
    if (parts.size() < at + 3) continue;
    f.name = parts[at];
    f.params = Unparen(parts[at + 1]);
    f.call = parts[at + 2];
    f.comment = r.comment;
    out.push_back(f);
  }
  return out;
}

// A header comment less its sentences that point a maintainer at a source
// file ("The command members (t_pivot_members.cpp)."): the reference is read
// by programs' authors, who have no use for where a body lies.
std::string ForReaders(const std::string& comment) {
  static const std::regex source_file(R"(\b[\w/]+\.(cpp|def)\b)");
  if (!std::regex_search(comment, source_file)) return comment;
  std::string out, sentence;
  for (size_t i = 0; i < comment.size(); ++i) {
    sentence += comment[i];
    const bool end = comment[i] == '.' && (i + 1 == comment.size() || comment[i + 1] == ' ');
    if (!end && i + 1 != comment.size()) continue;
    if (!std::regex_search(sentence, source_file)) out += (out.empty() ? "" : " ") + Trim(sentence);
    sentence.clear();
  }
  return out;
}

// The declarations of a header: the functions and constants of every class
// and of namespace level, each with the comment written just above it.
// Member tables a class includes through declare_members.h join its
// functions at that place. Only public class members are kept.
std::vector<Scope> ReadDeclarations(const std::string& src, const std::string& text_in) {
  // Field-table macros used as statements end without a ';': they are no
  // declarations, so their lines go.
  std::string text;
  {
    std::istringstream in(text_in);
    std::string line;
    const std::regex macro_line(R"(^\s*[A-Z][A-Z0-9_]*\([^;]*\)\s*$)");
    while (std::getline(in, line)) {
      if (!std::regex_match(line, macro_line)) text += line + "\n";
    }
  }
  std::vector<Scope> scopes(1);
  struct Open {
    int scope;  // index in scopes, -1 for a scope whose members are not kept
    bool is_public;
  };
  std::vector<Open> stack = {{0, true}};
  std::string stmt, comment, table;
  bool line_start = true;
  // Where the last declaration ended, so that a comment after it on the
  // same line joins it rather than the next one.
  std::vector<size_t> line_of(text.size() + 1, 0);
  for (size_t k = 0; k < text.size(); ++k) line_of[k + 1] = line_of[k] + (text[k] == '\n' ? 1 : 0);
  size_t pos = 0, last_line = static_cast<size_t>(-1);
  std::string* last_comment = nullptr;
  auto flush_comment_on_blank = [&](size_t i) {
    // A blank line parts a comment from the declaration below it.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '\n' && Trim(stmt).empty()) {
      if (!comment.empty() && stack.back().scope >= 0) scopes[static_cast<size_t>(stack.back().scope)].notes.push_back(comment);
      comment.clear();
    }
  };
  auto end_statement = [&]() {
    const std::string st = Trim(stmt);
    stmt.clear();
    const Open top = stack.back();
    if (st.empty() || top.scope < 0 || !top.is_public) {
      comment.clear();
      return;
    }
    Scope& scope = scopes[static_cast<size_t>(top.scope)];
    Func f;
    last_comment = nullptr;
    if (ParseFunc(st, scope.name, &f)) {
      f.comment = ForReaders(comment);
      scope.funcs.push_back(f);
      last_comment = &scope.funcs.back().comment;
    } else if (st.find("constexpr") != std::string::npos && st.find('=') != std::string::npos) {
      const std::string lhs = Trim(st.substr(0, st.find('=')));
      size_t n = lhs.size();
      while (n > 0 && IsIdent(lhs[n - 1])) --n;
      scope.constants.push_back({lhs.substr(n), Trim(st.substr(st.find('=') + 1)), comment});
      last_comment = &scope.constants.back().comment;
    }
    last_line = line_of[pos];
    comment.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      flush_comment_on_blank(i);
      line_start = true;
      stmt += ' ';
      continue;
    }
    if (line_start && (c == ' ' || c == '\t')) continue;
    if (line_start && c == '#') {
      // A directive, with its continuation lines.
      std::string directive;
      while (i < text.size() && !(text[i] == '\n' && (directive.empty() || directive.back() != '\\'))) {
        directive += text[i++];
      }
      --i;
      last_comment = nullptr;
      std::smatch m;
      static const std::regex member_table(R"re(#define\s+MEMBER_TABLE\s+"([^"]+)")re");
      if (std::regex_search(directive, m, member_table)) table = m[1];
      if (directive.find("declare_members.h") != std::string::npos && !table.empty() && stack.back().scope >= 0 &&
          stack.back().is_public) {
        for (const Func& f : ReadMemberTable(src + "/" + table)) {
          scopes[static_cast<size_t>(stack.back().scope)].funcs.push_back(f);
        }
      }
      comment.clear();
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
      const size_t at = i;
      std::string body;
      if (text[i + 1] == '/') {
        const size_t end = text.find('\n', i);
        body = text.substr(i + 2, (end == std::string::npos ? text.size() : end) - i - 2);
        i = (end == std::string::npos ? text.size() : end) - 1;
      } else {
        const size_t end = text.find("*/", i + 2);
        body = text.substr(i + 2, (end == std::string::npos ? text.size() : end) - i - 2);
        i = end == std::string::npos ? text.size() : end + 1;
      }
      if (!Trim(stmt).empty()) continue;  // a comment inside a declaration
      if (line_of[at] == last_line && last_comment != nullptr) {
        *last_comment += (last_comment->empty() ? "" : " ") + Trim(body);
        continue;
      }
      std::istringstream lines(body);
      std::string l;
      while (std::getline(lines, l)) {
        std::string b = Trim(l);
        if (b.rfind("*", 0) == 0) b = Trim(b.substr(1));
        if (b.rfind("---", 0) == 0) {
          comment.clear();
          continue;
        }
        if (!b.empty()) comment += (comment.empty() ? "" : " ") + b;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      stmt += c;
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\') stmt += text[i++];
        stmt += text[i];
      }
      stmt += c;
      continue;
    }
    if (c == ':' && (i + 1 >= text.size() || text[i + 1] != ':') && (i == 0 || text[i - 1] != ':')) {
      const std::string label = Trim(stmt);
      if (label == "public" || label == "protected" || label == "private") {
        stack.back().is_public = label == "public";
        stmt.clear();
        comment.clear();
        continue;
      }
    }
    if (c == ';') {
      pos = i;
      end_statement();
      continue;
    }
    if (c == '}') {
      if (stack.size() > 1) stack.pop_back();
      stmt.clear();
      comment.clear();
      continue;
    }
    if (c == '{') {
      std::string st = Trim(stmt);
      std::smatch m;
      static const std::regex class_head(R"(^(?:template\s*<[^>]*>\s*)?(class|struct)\s+(\w+)\s*(?::\s*(?:public\s+)?([\w:]+))?)");
      if (std::regex_search(st, m, class_head) && st.find('(') == std::string::npos) {
        last_comment = nullptr;
        Scope scope;
        scope.name = m[2];
        scope.base = m[3];
        scopes.push_back(scope);
        // Only classes whose members a program can reach are read.
        const bool reached = stack.back().scope >= 0 && stack.back().is_public;
        stack.push_back({reached ? static_cast<int>(scopes.size()) - 1 : -1, m[1] == "struct"});
        stmt.clear();
        comment.clear();
        continue;
      }
      if (st.rfind("namespace", 0) == 0 || st.rfind("extern", 0) == 0) {
        // Namespaces keep the enclosing scope: a header has one namespace
        // level that counts.
        stack.push_back(stack.back());
        stmt.clear();
        continue;
      }
      if (st.rfind("enum", 0) == 0 || st.find("union") == 0) {
        // An enum's names stay with the enum.
        int depth = 0;
        for (; i < text.size(); ++i) {
          if (text[i] == '{') ++depth;
          if (text[i] == '}' && --depth == 0) break;
        }
        stmt.clear();
        comment.clear();
        continue;
      }
      // A function body or a braced initialiser: skipped. A body ends the
      // declaration; an initialiser's ';' follows it.
      int depth = 0;
      for (; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) break;
      }
      size_t j = i + 1;
      while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
      if (j < text.size() && text[j] == ';') {
        i = j;
      }
      pos = i;
      end_statement();
      continue;
    }
    stmt += c;
  }
  return scopes;
}

// The named enums of constants.h: each enum's names and the words of the
// commands named in the comment above it.
struct ConstantGroup {
  std::vector<std::string> words;
  std::vector<Constant> constants;
};

std::vector<ConstantGroup> ReadConstantsHeader(const std::string& path) {
  std::vector<ConstantGroup> out;
  const std::string text = ReadFile(path);
  // Preprocessor lines may stand between a comment and its enum (the one C
  // takes where C++ has the engine's own constants).
  const std::regex block(R"(/\*([^*]*(?:\*(?!/)[^*]*)*)\*/\s*(?:#[^\n]*\n\s*)*enum\s*\{([^}]*)\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
    ConstantGroup g;
    const std::string heading = (*it)[1];
    const std::regex word(R"(\b([A-Z]\w*)\()");
    for (auto w = std::sregex_iterator(heading.begin(), heading.end(), word); w != std::sregex_iterator(); ++w) {
      g.words.push_back((*w)[1]);
    }
    const std::string body = (*it)[2];
    const std::regex item(R"((\w+)\s*=\s*(-?\w+)\s*,?[ \t]*(?:/\*\s*(.*?)\s*\*/)?)");
    for (auto c = std::sregex_iterator(body.begin(), body.end(), item); c != std::sregex_iterator(); ++c) {
      g.constants.push_back({(*c)[1], (*c)[2], (*c)[3]});
    }
    out.push_back(g);
  }
  return out;
}

// A type name as a receiver's name: TShadowObject -> shadow_object.
std::string SnakeOf(const std::string& type) {
  std::string name = type.size() > 1 && type[0] == 'T' && std::isupper(static_cast<unsigned char>(type[1]))
                         ? type.substr(1)
                         : type;
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (std::isupper(static_cast<unsigned char>(c)) && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1])))
      out += '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A wrapper handle type: "TEntity*" and the like.
std::string HandleType(const std::string& type) {
  std::string t = Trim(type);
  if (t.rfind("const ", 0) == 0) t = Trim(t.substr(6));
  if (t.empty() || t.back() != '*') return "";
  t = Trim(t.substr(0, t.size() - 1));
  if (t.size() > 1 && t[0] == 'T' && std::isupper(static_cast<unsigned char>(t[1])) &&
      t.find_first_of(" *&:<") == std::string::npos)
    return t;
  return "";
}

std::string StripUnderscore(std::string name) {
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The word of a flat command that a call reaches: its first Word_( .
std::string FlatCalled(const std::string& call, const std::map<std::string, std::string>& flat_subject) {
  const std::regex called(R"(\b([A-Z]\w*_)\()");
  for (auto it = std::sregex_iterator(call.begin(), call.end(), called); it != std::sregex_iterator(); ++it) {
    if (flat_subject.count((*it)[1])) return (*it)[1];
  }
  return "";
}

struct Word {
  std::string name;       // the word: Cmd::name
  Func sig;               // as Cmd::name takes it (receiver included)
  std::string receiver;   // the receiver's parameter name; empty for a type function or body of its own
  std::string member;     // "TEntity::PositionEntity" when the word calls a member
  std::string flat;       // the flat command it reaches, when known
  std::string comment;
  std::string answer;     // what the result is
  std::vector<std::string> refused;  // handles that give the null answer when Null
  bool generic = false;   // a template: no fixed signature to check
  // Where Cmd::name comes from: "row" (cmd_members.def: the member
  // row_type::row_member), "pair" (cmd_flat.def with a pair type, row_type),
  // "own" (cmd_flat.def without one) or "hand" (written out in cmd.h).
  std::string origin = "hand";
  std::string row_type, row_member;
};

struct Group {
  std::string title, note, page;
  std::vector<std::string> types;
  std::vector<Word> words;
};

struct GlobalLevel {
  std::vector<Group> groups;
  std::map<std::string, std::string> page_of;  // word -> page file
  std::vector<Func> start;                       // InitWrapperModule
  std::vector<Func> operators;                   // TMesh's
  std::vector<std::pair<std::string, Scope>> host;  // header -> its calls
  std::vector<ConstantGroup> constants;
  std::vector<std::pair<std::string, Constant>> class_constants;  // "TMesh" -> CSG_ADD
  std::map<std::pair<std::string, std::string>, std::string> notes;  // (word, argument) -> what it stands for
  std::map<std::string, std::string> word_notes;                     // word -> what it does beyond its comment
  std::map<std::string, std::string> result_notes;                   // word -> what its result is
};

// docs/argument_notes.txt: "Word argument: what it stands for" for
// arguments whose name does not say it, "Word result: what it is" for a
// result the word's table row cannot say (a word written by hand), and
// "Word: text" for what a word does that its comment does not say (lines of
// one word join into one paragraph). A note that names no word or no
// argument of its word is an error, so the notes follow the signatures.
bool ReadNotes(const std::string& path, GlobalLevel* level) {
  std::istringstream in(ReadFile(path));
  std::string line;
  bool ok = true;
  const std::regex note(R"(^(\w+)\s+(\w+):\s*(.+)$)");
  const std::regex word_note(R"(^(\w+):\s*(.+)$)");
  const std::regex result_note(R"(^(\w+)\s+result:\s*(.+)$)");
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::smatch m;
    bool found = false;
    if (std::regex_match(t, m, result_note)) {
      for (const Group& g : level->groups) {
        for (const Word& w : g.words) found = found || w.name == m[1];
      }
      if (!found || level->result_notes.count(m[1])) {
        std::fprintf(stderr, "%s: %s \"%s\"\n", path.c_str(), found ? "a second result for" : "no word for",
                     t.c_str());
        ok = false;
        continue;
      }
      level->result_notes[m[1]] = m[2];
      continue;
    }
    if (std::regex_match(t, m, word_note)) {
      for (const Group& g : level->groups) {
        for (const Word& w : g.words) found = found || w.name == m[1];
      }
      if (!found) {
        std::fprintf(stderr, "%s: no word for \"%s\"\n", path.c_str(), t.c_str());
        ok = false;
        continue;
      }
      std::string& text = level->word_notes[m[1]];
      text += (text.empty() ? "" : " ") + m[2].str();
      continue;
    }
    if (std::regex_match(t, m, note)) {
      for (const Group& g : level->groups) {
        for (const Word& w : g.words) {
          if (w.name != m[1]) continue;
          for (const Param& p : ParseParams(w.sig.params)) found = found || p.name == m[2];
        }
      }
    }
    if (!found) {
      std::fprintf(stderr, "%s: no word and argument for \"%s\"\n", path.c_str(), t.c_str());
      ok = false;
      continue;
    }
    level->notes[{m[1], m[2]}] = m[3];
  }
  return ok;
}

std::string NullAnswer(const std::string& result) {
  const std::string r = Trim(result);
  if (r == "void") return "nothing";
  if (r.find('*') != std::string::npos) return "Null";
  if (r.find("string") != std::string::npos) return "the empty text";
  return "0";
}

std::string AnswerOf(const Func& f) {
  if (f.row == "DO") return "0";
  if (f.row == "NEW") return "a new handle for the object the engine made (Null when it made none)";
  if (f.row == "FIND") return "the handle of the object the engine gives (Null when it has none)";
  if (f.row == "ASK") return "the flat command's answer";
  return "";
}

GlobalLevel ReadGlobalLevel(const std::string& src, const std::map<std::string, std::string>& flat_subject,
                            const std::map<std::string, std::string>& flat_section) {
  GlobalLevel level;
  // Every class of the wrapper headers.
  std::map<std::string, Scope> classes;
  std::vector<std::string> headers;
  for (const auto& entry : std::filesystem::directory_iterator(src + "/api/wrapper")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("t_", 0) == 0 && entry.path().extension() == ".h") headers.push_back(name);
  }
  std::sort(headers.begin(), headers.end());
  for (const std::string& h : headers) {
    for (Scope& scope : ReadDeclarations(src, ReadFile(src + "/api/wrapper/" + h))) {
      if (scope.name.empty()) {
        for (const Func& f : scope.funcs) {
          if (f.name == "InitWrapperModule") level.start.push_back(f);
        }
        continue;
      }
      for (const Constant& c : scope.constants) level.class_constants.push_back({scope.name, c});
      if (scope.name == "TMesh") {
        for (const Func& f : scope.funcs) {
          if (f.name.rfind("operator", 0) == 0) level.operators.push_back(f);
        }
      }
      classes[scope.name] = scope;
    }
  }
  auto find_member = [&](std::string type, const std::string& member, std::string* owner) -> const Func* {
    while (classes.count(type)) {
      for (const Func& f : classes[type].funcs) {
        if (f.name == member) {
          *owner = type;
          return &f;
        }
      }
      type = classes[type].base;
    }
    return nullptr;
  };
  // A word calling a member: the receiver first, unless it is a type function.
  auto member_word = [&](const std::string& word, const std::string& owner, const Func& m) {
    Word w;
    w.name = word;
    w.sig = m;
    w.member = owner + "::" + m.name;
    w.comment = m.comment;
    w.answer = AnswerOf(m);
    if (!m.is_static) {
      std::string receiver = SnakeOf(owner);
      for (const Param& p : ParseParams(m.params)) {
        if (p.name == receiver) receiver = "receiver";
      }
      w.receiver = receiver;
      const std::string self = std::string(m.is_const ? "const " : "") + owner + "* " + receiver;
      w.sig.params = m.params.empty() ? self : self + ", " + m.params;
      w.refused.push_back(receiver);
    }
    // No defaults: Cmd::word is the function itself, taken by address.
    std::string params;
    for (const Param& p : ParseParams(w.sig.params)) {
      params += (params.empty() ? "" : ", ") + p.type + (p.name.empty() ? "" : " " + p.name);
    }
    w.sig.params = params;
    w.sig.is_static = false;
    w.flat = m.call.empty() ? (flat_subject.count(word + "_") ? word + "_" : "") : FlatCalled(m.call, flat_subject);
    return w;
  };

  // cmd_members.def: one group per type heading.
  {
    std::istringstream in(ReadFile(src + "/api/wrapper/tables/cmd_members.def"));
    std::string line, comment;
    bool in_title = false, after_blank = true;
    const std::regex heading(R"(^T[A-Z]\w*(, T[A-Z]\w*)*( \(.*)?$)");
    const std::regex row(R"(^ROW\(\s*(\w+)\s*,\s*(\w+)\s*\))");
    const std::regex row_as(R"(^ROW_AS\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*\))");
    while (std::getline(in, line)) {
      const std::string t = Trim(line);
      std::smatch m;
      if (t.rfind("//", 0) == 0) {
        const std::string text = Trim(t.substr(2));
        if (in_title) {
          level.groups.back().note += " " + text;
          in_title = level.groups.back().note.find(')') == std::string::npos;
        } else if (after_blank && std::regex_match(text, heading)) {
          Group g;
          const size_t paren = text.find(" (");
          g.title = text.substr(0, paren);
          if (paren != std::string::npos) g.note = text.substr(paren + 2);
          in_title = paren != std::string::npos && g.note.find(')') == std::string::npos;
          std::istringstream types(g.title);
          for (std::string type; std::getline(types, type, ',');) g.types.push_back(Trim(type));
          g.page = "cmd_" + SnakeOf(g.types.front()) + ".md";
          level.groups.push_back(g);
        } else if (!level.groups.empty()) {
          comment += (comment.empty() ? "" : " ") + text;
        }
        after_blank = false;
        continue;
      }
      after_blank = t.empty();
      in_title = false;
      if (t.empty()) comment.clear();
      std::string word, type, member;
      if (std::regex_search(t, m, row)) {
        word = m[1];
        type = m[2];
        member = m[1];
      } else if (std::regex_search(t, m, row_as)) {
        word = m[1];
        type = m[2];
        member = m[3];
      } else {
        continue;
      }
      std::string owner;
      const Func* f = find_member(type, member, &owner);
      if (f == nullptr || level.groups.empty()) {
        std::fprintf(stderr, "cmd_members.def: no member %s::%s\n", type.c_str(), member.c_str());
        std::exit(1);
      }
      Word w = member_word(word, owner, *f);
      w.origin = "row";
      w.row_type = type;
      w.row_member = member;
      if (!comment.empty()) w.comment = comment + (w.comment.empty() ? "" : " " + w.comment);
      comment.clear();
      level.groups.back().words.push_back(w);
    }
  }
  std::map<std::string, size_t> group_of_type;
  for (size_t g = 0; g < level.groups.size(); ++g) {
    for (const std::string& t : level.groups[g].types) group_of_type[t] = g;
  }
  // Which group a flat subject, and a section of one, belongs to: the one
  // most of its words are in. A word is placed by its section first, so
  // that the particle settings of the effects table go with the emitters,
  // not with the terrains that most of that table's words serve.
  std::map<std::string, size_t> group_of_subject, group_of_section;
  {
    std::map<std::string, std::map<size_t, int>> votes, section_votes;
    for (size_t g = 0; g < level.groups.size(); ++g) {
      for (const Word& w : level.groups[g].words) {
        if (w.flat.empty()) continue;
        ++votes[flat_subject.at(w.flat)][g];
        ++section_votes[flat_section.at(w.flat)][g];
      }
    }
    const auto most_voted = [](const std::map<std::string, std::map<size_t, int>>& from,
                               std::map<std::string, size_t>* to) {
      for (const auto& [key, counts] : from) {
        size_t best = 0;
        int most = -1;
        for (const auto& [g, n] : counts) {
          if (n > most) best = g, most = n;
        }
        (*to)[key] = best;
      }
    };
    most_voted(votes, &group_of_subject);
    most_voted(section_votes, &group_of_section);
  }
  // The words of no member: by the type they pair with, the flat command
  // they reach, or the handle they take first; else a group of their own.
  auto place = [&](Word w, const std::string& pair) {
    size_t g = level.groups.size();
    if (!pair.empty() && group_of_type.count(pair)) g = group_of_type[pair];
    const std::string flat = !w.flat.empty() ? w.flat : flat_subject.count(w.name + "_") ? w.name + "_" : "";
    if (g == level.groups.size() && !flat.empty() && group_of_section.count(flat_section.at(flat))) {
      g = group_of_section[flat_section.at(flat)];
    }
    if (g == level.groups.size() && !flat.empty()) {
      // An internal command's subject is that of the flat subject it serves.
      std::string subject = flat_subject.at(flat);
      if (!group_of_subject.count(subject) && subject.rfind("internal_", 0) == 0) subject = subject.substr(9);
      if (group_of_subject.count(subject)) g = group_of_subject[subject];
    }
    if (g == level.groups.size()) {
      for (const Param& p : ParseParams(w.sig.params)) {
        const std::string h = HandleType(p.type);
        if (!h.empty() && group_of_type.count(h)) {
          g = group_of_type[h];
          break;
        }
      }
    }
    if (g == level.groups.size()) {
      if (level.groups.back().page != "cmd_other.md") {
        Group other;
        other.title = "other words";
        other.note = "words of no wrapper type: maths and box helpers";
        other.page = "cmd_other.md";
        level.groups.push_back(other);
      }
      g = level.groups.size() - 1;
    }
    if (w.flat.empty()) w.flat = flat;
    level.groups[g].words.push_back(w);
  };
  std::vector<std::pair<Word, std::string>> pending;
  // cmd_flat.def: a body of its own, or the type function of its pair.
  {
    for (const Row& r : ReadRows(src + "/api/wrapper/tables/cmd_flat.def", std::regex(R"(^(DO|ASK|NEW)\()"))) {
      const std::string& kind = r.macro;
      const std::string& comment = r.comment;
      const std::vector<std::string>& parts = r.parts;
      const size_t at = kind == "DO" ? 1 : 2;
      if (parts.size() < at + 3) continue;
      const std::string pair = parts[0] == "NOPAIR" ? "" : parts[0];
      Word w;
      w.name = parts[at];
      std::string owner;
      const Func* member = pair.empty() ? nullptr : find_member(pair, w.name, &owner);
      if (member != nullptr && member->is_static) {
        w = member_word(w.name, owner, *member);
        w.comment = comment + (w.comment.empty() ? "" : (comment.empty() ? "" : " ") + w.comment);
      } else {
        w.sig.name = w.name;
        w.sig.result = kind == "DO" ? "int" : kind == "NEW" ? parts[1] + "*" : parts[1];
        w.sig.params = Unparen(parts[at + 1]);
        w.comment = comment;
        w.answer = kind == "DO" ? "0" : kind == "NEW" ? "a new handle for the object the engine made (Null when it made none)" : "";
        const std::string call = parts[at + (kind == "NEW" ? 2 : 3)];
        w.flat = FlatCalled(call, flat_subject);
        if (kind == "ASK" && !w.flat.empty() && call.rfind(w.flat + "(", 0) == 0) w.answer = "the flat command's answer";
        if (kind != "NEW") {
          const std::string guard = parts[at + 2];
          if (guard != "true") {
            const std::regex name(R"(\w+)");
            for (auto it = std::sregex_iterator(guard.begin(), guard.end(), name); it != std::sregex_iterator(); ++it)
              w.refused.push_back((*it)[0]);
          }
        }
      }
      w.origin = pair.empty() ? "own" : "pair";
      w.row_type = pair;
      pending.push_back({w, pair});
    }
  }
  // cmd.h: the words written out after the generated ones.
  {
    const std::string cmd = ReadFile(src + "/api/wrapper/cmd.h");
    const size_t hand = cmd.find("// --- commands that do more");
    if (hand != std::string::npos) {
      for (const Scope& scope : ReadDeclarations(src, cmd.substr(cmd.find('\n', hand)))) {
        if (!scope.name.empty()) continue;
        for (const Func& f : scope.funcs) {
          Word w;
          w.name = f.name;
          w.sig = f;
          w.comment = f.comment;
          w.generic = !f.templ.empty();
          pending.push_back({w, ""});
        }
      }
    }
  }
  for (const auto& [w, pair] : pending) place(w, pair);
  for (const Group& g : level.groups) {
    for (const Word& w : g.words) level.page_of[w.name] = g.page;
  }

  // The host calls a program makes: the window and its flip, keys, the
  // clock and the end, and the debug log's hook.
  const std::pair<const char*, std::set<std::string>> host_headers[] = {
      {"host/display.h", {}}, {"host/keys.h", {}}, {"host/runtime.h", {}},
      {"host/text.h", {"DebugLog", "SetDebugLogHook"}}};
  for (const auto& [header, only] : host_headers) {
    for (Scope& scope : ReadDeclarations(src, ReadFile(src + "/" + header))) {
      if (!scope.name.empty()) continue;
      if (!only.empty()) {
        scope.notes.clear();
        std::vector<Func> kept;
        for (const Func& f : scope.funcs) {
          if (only.count(f.name)) kept.push_back(f);
        }
        scope.funcs = kept;
        scope.constants.clear();
      }
      level.host.push_back({header, scope});
    }
  }
  level.constants = ReadConstantsHeader(src + "/api/commands/constants.h");
  return level;
}

// The flat command's argument that a handle argument of the global level
// (number at, counting from 0) reaches: the one of the same name, else,
// where the two levels take as many arguments, the object at the same
// place (the global Cmd::ActMoveBy's entity is ActMoveBy_'s ent). Empty when
// none is known.
std::string FlatHandleArgument(const Param& p, size_t at, const Word& w,
                               const std::map<std::string, Command>& flat_commands) {
  const auto flat = flat_commands.find(w.flat);
  if (flat == flat_commands.end()) return "";
  const std::string name = StripUnderscore(p.name);
  const std::vector<std::string> flat_params =
      flat->second.params.empty() || flat->second.params == "void" ? std::vector<std::string>{}
                                                                     : SplitTop(flat->second.params);
  for (const std::string& fp : flat_params) {
    if (ParseParam(fp).name == name) return name;
  }
  if (flat_params.size() != ParseParams(w.sig.params).size() || at >= flat_params.size()) return "";
  const Param q = ParseParam(flat_params[at]);
  const bool object = q.type.find('*') != std::string::npos && q.type != "const char*";
  return object ? q.name : "";
}

// What an argument of the global level stands for: the unit its name says,
// the flag its flat command's argument of that name is, or the use of a
// handle.
std::string GlobalUnit(const Param& p, size_t at, const Word& w, const std::map<std::string, Command>& flat_commands) {
  const std::string name = StripUnderscore(p.name);
  if (!HandleType(p.type).empty()) {
    // A Null or released handle reaches the flat command as a null object
    // (a Null receiver through its type's stand-in), and the flat command
    // refuses it with its own line where it needs the object.
    const std::string reached = FlatHandleArgument(p, at, w, flat_commands);
    const auto flat = flat_commands.find(w.flat);
    bool required = false;
    if (flat != flat_commands.end() && !reached.empty()) {
      for (const std::string& n : SplitTop(flat->second.needs)) required = required || n == reached;
    }
    const bool receiver = p.name == w.receiver && !w.receiver.empty();
    bool refused = receiver;
    for (const std::string& r : w.refused) refused = refused || r == p.name;
    if (refused && required) {
      return std::string(receiver ? "the receiver: " : "") + "Null gives " + NullAnswer(w.sig.result) + ", after `" +
             w.flat + "`'s one debug-log line (\"" + w.flat + ": " + reached + " is null, nothing done\")";
    }
    if (required) return "required: refused by the flat command when Null";
    if (refused) {
      return std::string(receiver ? "the receiver: " : "") + "Null gives " + NullAnswer(w.sig.result);
    }
    return "may be Null";
  }
  if (p.type.find('&') != std::string::npos && p.type.find("const") == std::string::npos) return "set by the command";
  if (p.type.find("string") != std::string::npos) return "text";
  std::string unit = Unit(p.type, name);
  const auto flat = flat_commands.find(w.flat);
  if (flat != flat_commands.end()) {
    for (const std::string& fp : SplitTop(flat->second.params)) {
      const Param q = ParseParam(fp);
      if (q.name != name) continue;
      // The flat row's range for the argument of the same name.
      unit = FlatUnit(flat->second, q.type, name);
      if (p.type == "int" && q.type == "bool") {
        unit = name == "global" ? "1: world space, 0: the parent's" : "1 or 0 (yes or no)";
      }
    }
  }
  return unit;
}

// What a word's result is: its row's answer, 0 for a command member whose
// flat command gives nothing, else the result note.
std::string ResultOf(const Word& w, const GlobalLevel& level, const std::map<std::string, Command>& flat_commands) {
  if (!w.answer.empty()) return w.answer;
  const auto flat = flat_commands.find(w.flat);
  // A command member answers 0, whatever it does before.
  if (w.sig.result == "int" && flat != flat_commands.end() && flat->second.result == "void") return "0";
  const auto note = level.result_notes.find(w.name);
  return note != level.result_notes.end() ? note->second : "";
}

// An int result says nothing by its type (a flag, a count, a status or
// always 0): every word giving one must say which.
bool EveryIntResultSaid(const GlobalLevel& level, const std::map<std::string, Command>& flat_commands) {
  bool ok = true;
  for (const Group& g : level.groups) {
    for (const Word& w : g.words) {
      if (Trim(w.sig.result) != "int" || !ResultOf(w, level, flat_commands).empty()) continue;
      std::fprintf(stderr, "Cmd::%s gives an int of no stated meaning: add \"%s result: ...\" to "
                           "docs/argument_notes.txt\n", w.name.c_str(), w.name.c_str());
      ok = false;
    }
  }
  return ok;
}

std::string Anchor(const std::string& heading) {
  std::string out;
  for (char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ') {
      out += '-';
    }
  }
  return out;
}

std::string FlatLink(const std::string& flat, const std::map<std::string, std::string>& flat_subject) {
  return "[`" + flat + "`](" + flat_subject.at(flat) + ".md#" + Anchor(flat) + ")";
}

std::string Signature(const Func& f, const std::string& prefix) {
  const size_t arrow = f.result.find("->");
  const std::string head = arrow == std::string::npos ? f.result : Trim(f.result.substr(0, arrow));
  const std::string trailing = arrow == std::string::npos ? "" : " " + f.result.substr(arrow);
  return (f.templ.empty() ? "" : f.templ + " ") + head + " " + prefix + f.name + "(" + f.params + ")" + trailing;
}

// A wrapper type's constant as its number: one defined as a named constant
// of constants.h ("::CSG_ADD") takes that constant's value.
std::string ValueOf(const std::string& value, const GlobalLevel& level) {
  const std::string name = value.rfind("::", 0) == 0 ? value.substr(2) : value;
  for (const ConstantGroup& g : level.constants) {
    for (const Constant& c : g.constants) {
      if (c.name == name) return c.value;
    }
  }
  return value;
}

// The constants that go with a word: the enums whose comment names it and
// the wrapper types' constants whose comment names its flat command.
std::vector<std::string> ConstantsOf(const Word& w, const GlobalLevel& level) {
  std::vector<std::string> lines;
  for (const ConstantGroup& g : level.constants) {
    if (std::find(g.words.begin(), g.words.end(), w.name) == g.words.end()) continue;
    for (const Constant& c : g.constants) {
      lines.push_back("`" + c.name + "` " + c.value + (c.comment.empty() ? "" : ": " + c.comment));
    }
  }
  for (const auto& [type, c] : level.class_constants) {
    const std::regex named("\\b" + w.name + "_?\\b");
    if (!c.comment.empty() && std::regex_search(c.comment, named)) {
      lines.push_back("`" + type + "::" + c.name + "` " + ValueOf(c.value, level));
    }
  }
  // A constant without its own comment shares the one of the constant above.
  for (size_t i = 0; i + 1 < level.class_constants.size(); ++i) {
    const auto& [type, c] = level.class_constants[i];
    const std::regex named("\\b" + w.name + "_?\\b");
    if (c.comment.empty() || !std::regex_search(c.comment, named)) continue;
    for (size_t j = i + 1; j < level.class_constants.size(); ++j) {
      const auto& [t2, c2] = level.class_constants[j];
      if (t2 != type || !c2.comment.empty()) break;
      lines.push_back("`" + t2 + "::" + c2.name + "` " + ValueOf(c2.value, level));
    }
  }
  return lines;
}

void RenderParams(std::ostringstream& out, const std::vector<Param>& params, const Word& w, const GlobalLevel& level,
                  const std::map<std::string, Command>& flat_commands) {
  if (params.empty()) return;
  out << "| argument | type | unit or use |\n|---|---|---|\n";
  for (size_t at = 0; at < params.size(); ++at) {
    const Param& p = params[at];
    std::string unit = GlobalUnit(p, at, w, flat_commands);
    const auto note = level.notes.find({w.name, p.name});
    if (note != level.notes.end()) unit += (unit.empty() ? "" : "; ") + note->second;
    if (!p.def.empty()) unit += std::string(unit.empty() ? "" : "; ") + "left out: " + p.def;
    out << "| `" << (p.name.empty() ? "(unnamed)" : p.name) << "` | `" << p.type << "` | " << Escape(unit)
        << " |\n";
  }
  out << "\n";
}

std::string RenderGroup(const Group& g, const GlobalLevel& level, const std::map<std::string, std::string>& flat_subject,
                        const std::map<std::string, Command>& flat_commands) {
  std::ostringstream out;
  out << "# " << g.title << " (global commands)\n\n";
  out << "Made from `api/wrapper/tables/cmd_members.def`, `cmd_flat.def`, `cmd.h` and the wrapper headers by "
         "`docs/make_reference.cpp`; do not edit.\n\n";
  if (!g.note.empty()) {
    std::string note = Trim(g.note);
    if (!note.empty() && note.back() == ')') note.pop_back();
    note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
    out << note << ".\n\n";
  }
  out << "Each word is `Cmd::Word`, declared by `api/wrapper/cmd.h`: the receiver first where the word calls a "
         "method, then the member's arguments, all of them given (no argument has a default at this level). "
         "Handles are the wrapper types (`TEntity*`, `TMesh*`, ...); flags are `int` 1 or 0; angles are degrees; "
         "colour components 0-255 where an argument table does not say otherwise.\n\n";
  for (const Word& w : g.words) {
    out << "### `Cmd::" << w.name << "`\n\n";
    if (!w.comment.empty()) out << Escape(w.comment) << "\n\n";
    const auto word_note = level.word_notes.find(w.name);
    if (word_note != level.word_notes.end()) out << Escape(word_note->second) << "\n\n";
    Func shown = w.sig;
    shown.name = w.name;
    out << "`" << Signature(shown, "Cmd::") << "`\n\n";
    RenderParams(out, ParseParams(w.sig.params), w, level, flat_commands);
    const auto flat = flat_commands.find(w.flat);
    const std::string answer = ResultOf(w, level, flat_commands);
    out << "- Result: `" << w.sig.result << "`" << (answer.empty() ? "" : ": " + Escape(answer)) << "\n";
    if (!w.member.empty()) {
      out << "- Calls the member `" << w.member << "`"
          << (w.receiver.empty() ? " (a type function: no receiver)"
              : w.sig.is_virtual ? " of the receiver's own type, which may override it"
                                 : "")
          << "\n";
    }
    if (!w.flat.empty()) {
      out << "- Flat command: " << FlatLink(w.flat, flat_subject)
          << (flat->second.comment.empty() ? "" : ": " + Escape(flat->second.comment)) << "\n";
    }
    const std::vector<std::string> constants = ConstantsOf(w, level);
    if (!constants.empty()) {
      out << "- Constants:";
      for (size_t i = 0; i < constants.size(); ++i) out << (i ? "; " : " ") << Escape(constants[i]);
      out << "\n";
    }
    out << "\n";
  }
  return out.str();
}

std::string RenderProgram(const GlobalLevel& level, const std::map<std::string, Command>& flat_commands) {
  (void)flat_commands;
  std::ostringstream out;
  out << "# A program at the global level\n\n";
  out << "Made from `api/wrapper/t_global.h`, `t_mesh.h` and the host headers by `docs/make_reference.cpp`; do "
         "not edit.\n\n";
  out << "What a program calls besides the `Cmd::` words: the start of the wrapper module, the mesh operators, "
         "and the host's window, keys, clock and debug log (`host/display.h`, `host/keys.h`, `host/runtime.h`, "
         "`host/text.h`). Where a host call has a default, it may be left out.\n\n";
  out << "## Start-up\n\n";
  for (const Func& f : level.start) {
    out << "### `" << f.name << "`\n\n" << Escape(f.comment) << " It comes before every other command; "
        << "[`Cmd::Graphics3D`](" << level.page_of.at("Graphics3D") << "#cmdgraphics3d) then opens the display.\n\n";
    out << "`" << Signature(f, "") << "`\n\n";
  }
  out << "## Mesh operators\n\n";
  out << "Members of `TMesh` taking the second mesh by reference: `TMesh* result = *a + *b;`. Each gives a new "
         "mesh and handle, `TMesh::MeshCSG(a, b, kind)`, and leaves both operands as they were. See "
         "[`Cmd::MeshCSG`](" << level.page_of.at("MeshCSG") << "#cmdmeshcsg).\n\n";
  const std::map<std::string, std::string> kinds = {{"operator+", "`TMesh::CSG_ADD`: the union"},
                                                    {"operator-", "`TMesh::CSG_SUBTRACT`: the first less the second"},
                                                    {"operator&", "`TMesh::CSG_INTERSECT`: what both hold"}};
  for (const Func& f : level.operators) {
    out << "- `" << Signature(f, "TMesh::") << "`" << (kinds.count(f.name) ? ": " + kinds.at(f.name) : "") << "\n";
  }
  out << "\n## Host calls\n\n";
  for (const auto& [header, scope] : level.host) {
    out << "### `" << header << "`\n\n";
    for (const std::string& note : scope.notes) out << Escape(note) << "\n\n";
    for (const Func& f : scope.funcs) {
      out << "- `" << Signature(f, "host::") << "`" << (f.comment.empty() ? "" : ": " + Escape(f.comment)) << "\n";
    }
    if (!scope.constants.empty()) {
      out << "\n| constant | value | note |\n|---|---|---|\n";
      for (const Constant& c : scope.constants) {
        out << "| `host::" << c.name << "` | " << c.value << " | " << Escape(c.comment) << " |\n";
      }
    }
    out << "\n";
  }
  return out.str();
}

// The signatures the pages show, as static assertions the build compiles:
// a reading of a declaration that went wrong fails the build.
std::string RenderSignatureCheck(const GlobalLevel& level) {
  std::ostringstream out;
  out << "// Made by docs/make_reference.cpp --signatures: every signature the command reference shows,\n"
         "// checked against the declarations themselves.\n"
         "#include <type_traits>\n\n#include \"api/wrapper/cmd.h\"\n";
  for (const auto& [header, scope] : level.host) out << "#include \"" << header << "\"\n";
  out << "\n// A Cmd:: word is a function: its address has exactly the type shown.\n"
         "#define SAME_FUNCTION(what, ...) \\\n"
         "  static_assert(std::is_same_v<decltype(&what), __VA_ARGS__>, #what \" is no function of the reference's "
         "signature\");\n";
  out << "\n#define SAME_SIGNATURE(what, ...) \\\n"
         "  static_assert(std::is_same_v<std::decay_t<decltype(what)>, __VA_ARGS__>, #what \" differs from the "
         "reference\");\n\n";
  auto types = [](const std::string& params) {
    std::string t;
    for (const Param& p : ParseParams(params)) t += (t.empty() ? "" : ", ") + p.type;
    return t;
  };
  for (const Group& g : level.groups) {
    for (const Word& w : g.words) {
      if (w.generic) continue;
      out << "SAME_FUNCTION(Cmd::" << w.name << ", " << w.sig.result << " (*)(" << types(w.sig.params) << "))\n";
    }
  }
  for (const Func& f : level.start) {
    out << "SAME_SIGNATURE(" << f.name << ", " << f.result << " (*)(" << types(f.params) << "))\n";
  }
  for (const Func& f : level.operators) {
    out << "SAME_SIGNATURE(&TMesh::" << f.name << ", " << f.result << " (TMesh::*)(" << types(f.params) << "))\n";
  }
  out << "namespace host {\n";
  for (const auto& [header, scope] : level.host) {
    for (const Func& f : scope.funcs) {
      out << "SAME_SIGNATURE(" << f.name << ", " << f.result << " (*)(" << types(f.params) << "))\n";
    }
  }
  out << "}  // namespace host\n";
  return out.str();
}

// Cmd::word of every table row as an inline function of the signature the
// reference shows, forwarding to what the row names: the member's function
// (wrapper::Bind, which calls a method through its receiver) for a row of
// cmd_members.def, the pair's choice for a paired row of cmd_flat.def. A
// static assertion after each checks that the row's member has exactly that
// signature, so a misread declaration, a missing member or an overloaded one
// fails the build at the row.
std::string RenderWords(const GlobalLevel& level) {
  std::ostringstream out;
  out << "#pragma once\n"
         "// Made by docs/make_reference.cpp --words from api/wrapper/tables/cmd_members.def and\n"
         "// cmd_flat.def at build time; included by api/wrapper/cmd.h only.\n\n"
         "namespace Cmd {\n\n";
  std::vector<const Word*> words;
  for (const Group& g : level.groups) {
    for (const Word& w : g.words) {
      if (w.origin == "row" || w.origin == "pair") words.push_back(&w);
    }
  }
  std::sort(words.begin(), words.end(), [](const Word* a, const Word* b) { return a->name < b->name; });
  for (const Word* w : words) {
    std::string params, args;
    int unnamed = 0;
    for (const Param& p : ParseParams(w->sig.params)) {
      const std::string name = p.name.empty() ? "arg" + std::to_string(unnamed++) : p.name;
      params += (params.empty() ? "" : ", ") + p.type + " " + name;
      args += (args.empty() ? "" : ", ") + name;
    }
    const std::string target = w->origin == "row"
                                   ? "wrapper::Bind<&" + w->row_type + "::" + w->row_member + ">::value"
                                   : "::cmd_rows::" + w->name + "<" + w->row_type + ">::value";
    out << "inline " << w->sig.result << " " << w->name << "(" << params << ") { return " << target << "(" << args
        << "); }\n";
    out << "static_assert(std::is_same_v<decltype(&" << w->name << "), std::remove_const_t<decltype(" << target
        << ")>>, \"Cmd::" << w->name << " differs from its row\");\n";
  }
  out << "\n}  // namespace Cmd\n";
  return out.str();
}

// --- the accessor level --------------------------------------------------------
//
// One page from api/commands/fields/*.def, the tables accessors.cpp serves
// its entries from, so the ids a page shows are the ids the entries serve.

// The comment lines a file opens with, as one paragraph each run of them
// (an empty comment line parts paragraphs).
std::string OpeningComment(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool started = false;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.rfind("#", 0) == 0 && !started) continue;
    if (t.rfind("//", 0) != 0) {
      if (started || !t.empty()) break;
      continue;
    }
    started = true;
    const std::string body = Trim(t.substr(2));
    if (body.empty()) {
      out += "\n\n";
    } else {
      out += (out.empty() || out.back() == '\n' ? "" : " ") + body;
    }
  }
  return Trim(out);
}

// A table's rows less the opening comment, which ReadRows gives its first
// row when no blank line parts them.
std::vector<Row> TableRows(const std::string& path, const std::string& macro) {
  std::vector<Row> rows = ReadRows(path, std::regex("^" + macro + R"(\()"));
  const std::string opening = OpeningComment(ReadFile(path));
  std::string flat = opening;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  if (!rows.empty()) {
    std::string first = rows.front().comment;
    auto squeeze = [](std::string t) {
      std::string out;
      for (char c : t) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
      }
      return Trim(out);
    };
    if (squeeze(first) == squeeze(flat)) rows.front().comment.clear();
  }
  return rows;
}

// A row's how: ADDR the variable's own address, HELD the pointer it holds.
std::string HowGiven(const std::string& how, const std::string& what) {
  if (how == "ADDR") return "the " + what + "'s address";
  if (how == "HELD") return "what the " + what + " holds";
  return how;
}

std::string RenderAccessors(const std::string& src) {
  const std::string dir = src + "/api/commands/fields/";
  std::ostringstream out;
  out << "# Accessor level (variable ids)\n\n";
  out << "Made from `api/commands/accessors.h` and `api/commands/fields/*.def` by `docs/make_reference.cpp`; do not "
         "edit.\n\n";
  out << OpeningComment(ReadFile(src + "/api/commands/accessors.h")) << "\n\n";
  out << "A program includes `api/commands/accessors.h` (C or C++, beside the flat commands of "
         "`api/commands/commands.h`). The tables below are installed with it in `api/commands/fields/`, so a "
         "program can take an id by its member's name rather than by its number:\n\n"
         "```c\nenum {\n#define VAR(cls, entry, id, member, how) cls##_##member = id,\n"
         "#include \"api/commands/fields/mesh.def\"\n#undef VAR\n};\n\n"
         "float* max_x = MeshFloatVar(mesh, Mesh_max_x);  /* after MeshWidth_, GetBounds_ or the like */\n```\n\n";

  out << "## Entries\n\n" << OpeningComment(ReadFile(dir + "entries.def")) << "\n\n";
  for (const Row& r : TableRows(dir + "entries.def", "(STATIC_ENTRY|LIST_ENTRY|ENTRY|HAND)")) {
    const std::vector<std::string>& a = r.parts;
    std::string sig;
    if (r.macro == "STATIC_ENTRY" && a.size() == 2) {
      sig = a[1] + " Static" + a[0] + "Var(int class_id, int var_id)";
    } else if (r.macro == "LIST_ENTRY" && a.size() == 1) {
      sig = a[0] + "* StaticList" + a[0] + "(int class_id, int list_id, int* cursor)";
    } else if (r.macro == "ENTRY" && a.size() == 3) {
      sig = a[2] + " " + a[0] + a[1] + "Var(" + a[0] + "* obj, int var_id)";
    } else if (r.macro == "HAND" && a.size() == 3) {
      sig = a[0] + " " + a[1] + a[2];
    } else {
      continue;
    }
    out << "- `" << sig << "`" << (r.comment.empty() ? "" : ": " + Escape(r.comment)) << "\n";
  }
  out << "\n";

  out << "## Members by class\n\nThe members each class's entries serve, by variable id; an id missing from a "
         "class's table is served by none.\n\n";
  const std::string objects = ReadFile(dir + "objects.def");
  const std::regex inc(R"(#include\s+"api/commands/fields/(\w+)\.def")");
  for (auto it = std::sregex_iterator(objects.begin(), objects.end(), inc); it != std::sregex_iterator(); ++it) {
    const std::string path = dir + std::string((*it)[1]) + ".def";
    const std::vector<Row> rows = TableRows(path, "VAR");
    if (rows.empty()) continue;
    out << "### " << rows.front().parts.at(0) << "\n\n";
    const std::string opening = OpeningComment(ReadFile(path));
    if (!opening.empty()) out << opening << "\n\n";
    bool notes = false;
    for (const Row& r : rows) notes = notes || !r.comment.empty();
    out << "| id | member | entry | gives |" << (notes ? " note |" : "") << "\n|---|---|---|---|"
        << (notes ? "---|" : "") << "\n";
    for (const Row& r : rows) {
      if (r.parts.size() != 5) continue;
      out << "| " << r.parts[2] << " | `" << r.parts[3] << "` | `" << r.parts[0] << r.parts[1] << "Var` | "
          << HowGiven(r.parts[4], "member") << " |" << (notes ? " " + Escape(r.comment) + " |" : "") << "\n";
    }
    out << "\n";
  }

  out << "## Statics\n\n" << OpeningComment(ReadFile(dir + "statics.def")) << "\n\n";
  out << "| class id | id | static | entry | gives |\n|---|---|---|---|---|\n";
  for (const Row& r : TableRows(dir + "statics.def", "STATIC")) {
    if (r.parts.size() != 5) continue;
    out << "| " << r.parts[0] << " | " << r.parts[2] << " | `" << r.parts[3] << "` | `Static" << r.parts[1]
        << "Var` | " << HowGiven(r.parts[4], "static") << " |\n";
  }
  out << "\n## Lists\n\n" << OpeningComment(ReadFile(dir + "lists.def")) << " `StaticListSize` gives a list's length.\n\n";
  out << "| class id | list id | list |\n|---|---|---|\n";
  for (const Row& r : TableRows(dir + "lists.def", "LIST")) {
    if (r.parts.size() != 3) continue;
    out << "| " << r.parts[0] << " | " << r.parts[1] << " | `" << r.parts[2] << "` |\n";
  }
  out << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool signatures = argc == 4 && std::string(argv[2]) == "--signatures";
  const bool words = argc == 4 && std::string(argv[2]) == "--words";
  if (argc != 4 ||
      (std::string(argv[2]) != "--write" && std::string(argv[2]) != "--check" && !signatures && !words)) {
    std::fprintf(stderr,
                 "usage: %s SOURCE_DIR --write|--check DIR\n       %s SOURCE_DIR --signatures|--words FILE\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string src = argv[1], mode = argv[2], dir = argv[3];

  // The flat and internal tables first: the global level links to them.
  std::vector<Page> tables;
  std::map<std::string, std::string> flat_subject, flat_section;
  std::map<std::string, Command> flat_commands;
  for (const char* layer : {"flat", "internal"}) {
    for (const std::string& subject : Subjects(src, layer)) {
      tables.push_back(ReadTable(src + "/api/commands/tables/" + subject + ".def", subject, layer));
      for (const Section& s : tables.back().sections) {
        for (const Command& c : s.commands) {
          flat_subject[c.name] = subject;
          flat_section[c.name] = subject + "/" + s.title;
          flat_commands[c.name] = c;
        }
      }
    }
  }
  GlobalLevel global = ReadGlobalLevel(src, flat_subject, flat_section);
  if (!ReadNotes(src + "/docs/argument_notes.txt", &global)) return 1;
  if (!EveryIntResultSaid(global, flat_commands)) return 1;
  if (signatures || words) {
    const std::string text = signatures ? RenderSignatureCheck(global) : RenderWords(global);
    if (ReadFile(dir) == text) return 0;  // unchanged: nothing to compile again
    std::ofstream out(dir, std::ios::binary);
    out << text;
    return out ? 0 : 1;
  }
  Levels levels;
  for (const Group& g : global.groups) {
    for (const Word& w : g.words) {
      if (!w.member.empty()) levels.member_type[w.name] = w.member;
      levels.global_page[w.name] = g.page;
    }
  }
  for (const auto& [name, command] : flat_commands) {
    Word w;
    w.name = StripUnderscore(name);
    levels.constants[w.name] = ConstantsOf(w, global);
  }

  std::map<std::string, std::string> pages;
  std::ostringstream index;
  index << "# Command reference\n\nMade from the command tables by `docs/make_reference.cpp`; do not edit. "
           "The global commands (`Cmd::Word`) with their C++ signatures, by the wrapper type whose member they "
           "call; then every flat and internal command with its arguments, result, the answer it gives when a "
           "required object is null, and the levels it exists at (flat `Word_`, wrapper member `TType::Word`, "
           "global `Cmd::Word`); then the accessor level's entries and the variable ids they serve.\n\n";
  index << "## Global commands\n\n";
  index << "- [a program at the global level](cmd_program.md): `InitWrapperModule`, the mesh operators "
           "`+ - &`, and the host's window, keys, clock and debug log\n";
  for (const Group& g : global.groups) {
    pages[g.page] = RenderGroup(g, global, flat_subject, flat_commands);
    index << "- [" << g.title << "](" << g.page << "): " << Counted(g.words.size(), "word") << "\n";
  }
  pages["cmd_program.md"] = RenderProgram(global, flat_commands);
  index << "\n";
  std::string layer;
  for (const Page& page : tables) {
    if (page.layer != layer) {
      layer = page.layer;
      index << (layer == "flat" ? "## Flat commands" : "\n## Internal commands") << "\n\n";
    }
    size_t count = 0;
    for (const Section& s : page.sections) count += s.commands.size();
    pages[page.subject + ".md"] = Render(page, levels);
    index << "- [" << page.subject << "](" << page.subject << ".md): " << Counted(count, "command") << "\n";
  }
  index << "\n## Accessor level\n\n- [variable ids](accessors.md): the entries of `api/commands/accessors.h` and "
           "the ids of the members, statics and lists they serve\n";
  pages["accessors.md"] = RenderAccessors(src);
  pages["README.md"] = index.str();

  int bad = 0;
  for (const auto& [name, text] : pages) {
    const std::string path = dir + "/" + name;
    if (mode == "--write") {
      std::ofstream out(path, std::ios::binary);
      out << text;
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
    } else if (ReadFile(path) != text) {
      std::fprintf(stderr, "%s differs from the tables\n", path.c_str());
      ++bad;
    }
  }
  if (mode == "--check") {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".md" && pages.count(name) == 0) {
        std::fprintf(stderr, "%s/%s belongs to no table\n", dir.c_str(), name.c_str());
        ++bad;
      }
    }
  }
  if (bad > 0) {
    std::fprintf(stderr, "the reference is out of date: run make_reference %s --write %s\n", src.c_str(),
                 dir.c_str());
    return 1;
  }
  return 0;
}
