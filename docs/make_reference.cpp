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
  bool intro_done = false;
  int depth = 0;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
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
        page.sections.back().commands.push_back(c);
      }
      comment.clear();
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

// The answer of a command refused for a null required argument.
std::string RefusedAnswer(const std::string& result) {
  if (result == "void") return "nothing done";
  if (result == "const char*") return "the empty text";
  if (result.find('*') != std::string::npos) return "null";
  if (result == "bool") return "false";
  return "0";
}

struct Levels {
  std::map<std::string, std::string> member_type;  // word -> wrapper type, from cmd_members.def
  std::set<std::string> global;                    // every Cmd:: word the tables or cmd.h name
};

Levels ReadLevels(const std::string& src) {
  Levels levels;
  const std::string members = ReadFile(src + "/api/wrapper/tables/cmd_members.def");
  const std::regex row(R"(^\s*ROW\(\s*(\w+)\s*,\s*(\w+)\s*\))");
  const std::regex row_as(R"(^\s*ROW_AS\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*\))");
  std::istringstream in(members);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, row)) {
      levels.member_type[m[1]] = m[2];
      levels.global.insert(m[1]);
    } else if (std::regex_search(line, m, row_as)) {
      levels.member_type[m[1]] = std::string(m[2]) + "::" + std::string(m[3]);
      levels.global.insert(m[1]);
    }
  }
  const std::string flat = ReadFile(src + "/api/wrapper/tables/cmd_flat.def");
  const std::regex word(R"(^\s*(?:DO|ASK|NEW)\(\s*\w+\s*,\s*(?:[^,]+,\s*)?(\w+)\s*,\s*\()");
  std::istringstream fin(flat);
  while (std::getline(fin, line)) {
    if (std::regex_search(line, m, word)) levels.global.insert(m[1]);
  }
  // The words cmd.h declares by hand, after its generated ones.
  const std::string cmd = ReadFile(src + "/api/wrapper/cmd.h");
  const size_t hand = cmd.find("// --- commands that do more");
  if (hand != std::string::npos) {
    const std::string rest = cmd.substr(hand);
    const std::regex decl(R"(\b([A-Z]\w*)\()");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), decl); it != std::sregex_iterator(); ++it) {
      levels.global.insert((*it)[1]);
    }
  }
  return levels;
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
      const std::vector<std::string> params = c.params.empty() ? std::vector<std::string>{} : SplitTop(c.params);
      if (!params.empty()) {
        out << "| argument | type | unit or use |\n|---|---|---|\n";
        for (const std::string& p : params) {
          const size_t cut = p.find_last_of(" *&");
          const std::string name = Trim(p.substr(cut + 1));
          const std::string type = Trim(p.substr(0, cut + 1));
          std::string unit = Unit(type, name);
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
      if (member != levels.member_type.end()) {
        out << "; wrapper `" << member->second << (member->second.find("::") == std::string::npos ? "::" + word : "")
            << "`";
      }
      if (levels.global.count(word)) out << "; global `Cmd::" << word << "`";
      out << (c.hand ? " (written by hand)" : "") << "\n\n";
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[2]) != "--write" && std::string(argv[2]) != "--check")) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR --write|--check DIR\n", argv[0]);
    return 2;
  }
  const std::string src = argv[1], mode = argv[2], dir = argv[3];
  const Levels levels = ReadLevels(src);
  std::map<std::string, std::string> pages;
  std::ostringstream index;
  index << "# Command reference\n\nMade from the command tables by `docs/make_reference.cpp`; do not edit. "
           "Every flat command with its arguments, result, the answer it gives when a required object is "
           "null, and the levels it exists at (flat `Word_`, wrapper member `TType::Word`, global "
           "`Cmd::Word`).\n\n";
  for (const char* layer : {"flat", "internal"}) {
    index << "## " << (std::string(layer) == "flat" ? "Flat commands" : "Internal commands") << "\n\n";
    for (const std::string& subject : Subjects(src, layer)) {
      const Page page = ReadTable(src + "/api/commands/tables/" + subject + ".def", subject, layer);
      size_t count = 0;
      for (const Section& s : page.sections) count += s.commands.size();
      pages[subject + ".md"] = Render(page, levels);
      index << "- [" << subject << "](" << subject << ".md): " << count << " commands\n";
    }
    index << "\n";
  }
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
