// The ranges the command reference states for a global word's arguments:
// each is the one its flat command's page states for the argument of the
// same name, and for the colour words it is the range the command takes (the
// top of the stated range gives the full component). What a global page says
// of a Null handle agrees with the flat page's argument it reaches, and the
// pages say nothing meant for the engine's own developers.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/shadow.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace {

const std::string kPages = std::string(TEST_SOURCE_DIR) + "/../docs/reference/";

// One entry of a page: its argument table (name -> unit or use) and, for a
// global word, the page and name of its flat command.
struct Entry {
  std::map<std::string, std::string> units;
  std::vector<std::string> arguments;  // in the signature's order
  std::string flat_page, flat_name;
  std::string text;                    // every line of the entry
};

// Plain string reading: the pages are large and a regular expression per
// line is slow in a sanitizer build.
std::string Between(const std::string& text, size_t from, char open, char close, size_t* end) {
  const size_t a = text.find(open, from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(close, a + 1);
  if (b == std::string::npos) return "";
  *end = b + 1;
  return text.substr(a + 1, b - a - 1);
}

std::map<std::string, Entry> ReadPage(const std::string& file) {
  std::map<std::string, Entry> entries;
  std::ifstream in(kPages + file);
  Entry* current = nullptr;
  size_t end = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("### `", 0) == 0) {
      current = &entries[Between(line, 0, '`', '`', &end)];
    } else if (current == nullptr) {
      continue;
    }
    current->text += line + "\n";
    if (line.rfind("| `", 0) == 0) {
      // | `name` | `type` | unit or use |
      const std::string name = Between(line, 0, '`', '`', &end);
      Between(line, end, '`', '`', &end);
      const size_t bar = line.find("| ", end);
      if (bar == std::string::npos || line.size() < bar + 4) continue;
      current->units[name] = line.substr(bar + 2, line.size() - bar - 4);
      current->arguments.push_back(name);
    } else if (line.rfind("- Flat command: [`", 0) == 0) {
      current->flat_name = Between(line, 0, '`', '`', &end);
      const std::string link = Between(line, end, '(', '#', &end);
      current->flat_page = link;
    }
  }
  return entries;
}

// The numeric ranges a unit states: "0-255", "1-32".
std::set<std::string> Ranges(const std::string& unit) {
  std::set<std::string> out;
  const auto digit = [&unit](size_t i) { return i < unit.size() && std::isdigit(static_cast<unsigned char>(unit[i])); };
  const auto number_end = [&](size_t i) {
    while (digit(i)) ++i;
    if (i + 1 < unit.size() && unit[i] == '.' && digit(i + 1)) {
      ++i;
      while (digit(i)) ++i;
    }
    return i;
  };
  for (size_t i = 0; i < unit.size(); ++i) {
    const bool starts = digit(i) && (i == 0 || !(std::isalnum(static_cast<unsigned char>(unit[i - 1])) ||
                                                 unit[i - 1] == '.' || unit[i - 1] == '_' || unit[i - 1] == '-'));
    if (!starts) continue;
    const size_t a = number_end(i);
    if (a < unit.size() && unit[a] == '-' && digit(a + 1)) {
      const size_t b = number_end(a + 1);
      if (b >= unit.size() || !(std::isalnum(static_cast<unsigned char>(unit[b])) || unit[b] == '_')) {
        out.insert(unit.substr(i, b - i));
      }
      i = b;
    } else {
      i = a;
    }
  }
  return out;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& r : s) out += (out.empty() ? "" : ", ") + r;
  return out.empty() ? "none" : out;
}

std::map<std::string, std::map<std::string, Entry>> ReadPages() {
  std::map<std::string, std::map<std::string, Entry>> pages;
  for (const auto& file : std::filesystem::directory_iterator(kPages)) {
    const std::string name = file.path().filename().string();
    if (file.path().extension() == ".md") pages[name] = ReadPage(name);
  }
  return pages;
}

TEST(ReferenceRanges, EveryGlobalWordStatesItsFlatCommandsRange) {
  auto pages = ReadPages();
  int compared = 0;
  for (const auto& [page, entries] : pages) {
    if (page.rfind("cmd_", 0) != 0) continue;
    for (const auto& [word, entry] : entries) {
      if (entry.flat_name.empty()) continue;
      ASSERT_TRUE(pages.count(entry.flat_page)) << word << ": no page " << entry.flat_page;
      const auto flat = pages[entry.flat_page].find(entry.flat_name);
      ASSERT_NE(flat, pages[entry.flat_page].end()) << word << ": no entry " << entry.flat_name;
      for (const auto& [argument, unit] : entry.units) {
        const auto flat_unit = flat->second.units.find(argument);
        if (flat_unit == flat->second.units.end()) continue;
        const std::set<std::string> global = Ranges(unit), own = Ranges(flat_unit->second);
        if (global.empty() && own.empty()) continue;
        ++compared;
        EXPECT_EQ(global, own) << word << " " << argument << ": the global page states " << Join(global)
                               << ", " << entry.flat_name << "'s " << Join(own);
      }
    }
  }
  // The colour, alpha and constant-range arguments of the global pages
  // (47 today): the comparison ran over the reference, not over nothing.
  EXPECT_GT(compared, 40) << compared;
}

// A handle the global page calls "may be Null" reaches a flat argument that
// may be null, and one it calls refused by the flat command reaches one the
// flat page marks required. The flat argument is the one of the same name,
// else, where both levels take as many arguments, the one at the same place
// (Cmd::ActMoveBy's entity is ActMoveBy_'s ent).
TEST(ReferenceNulls, EveryGlobalHandleSaysWhatItsFlatArgumentDoesWithNull) {
  auto pages = ReadPages();
  int compared = 0;
  for (const auto& [page, entries] : pages) {
    if (page.rfind("cmd_", 0) != 0) continue;
    for (const auto& [word, entry] : entries) {
      if (entry.flat_name.empty()) continue;
      const auto flat = pages[entry.flat_page].find(entry.flat_name);
      ASSERT_NE(flat, pages[entry.flat_page].end()) << word << ": no entry " << entry.flat_name;
      const Entry& f = flat->second;
      for (size_t at = 0; at < entry.arguments.size(); ++at) {
        const std::string& argument = entry.arguments[at];
        const std::string& unit = entry.units.at(argument);
        const bool may_be_null = unit == "may be Null";
        const bool refused_below = unit.rfind("required: refused by the flat command", 0) == 0;
        if (!may_be_null && !refused_below) continue;
        std::string reached = argument;
        while (!reached.empty() && reached.back() == '_') reached.pop_back();
        if (!f.units.count(reached)) {
          if (f.arguments.size() != entry.arguments.size()) continue;
          reached = f.arguments[at];
        }
        const std::string& flat_unit = f.units.at(reached);
        ++compared;
        if (may_be_null) {
          EXPECT_NE(flat_unit, "required") << word << " " << argument << ": the global page says it may be Null, "
                                           << entry.flat_name << " refuses a null " << reached;
        } else {
          EXPECT_EQ(flat_unit, "required") << word << " " << argument << ": the global page says "
                                           << entry.flat_name << " refuses Null; its " << reached << " is "
                                           << flat_unit;
        }
      }
    }
  }
  // The handles of the global pages that are no receiver and reach a known
  // flat argument (96 today): the comparison ran over the reference, not
  // over nothing.
  EXPECT_GT(compared, 80) << compared;
}

// The pages are for the authors of programs: no argument table lists C's
// "(void)" as an argument, and no entry points at the source file or table
// a body lies in, or names its own global word as something it also is
// ("Also Cmd::FluidThreshold.").
TEST(ReferenceText, SaysNothingMeantForTheEnginesDevelopers) {
  for (const auto& [page, entries] : ReadPages()) {
    for (const auto& [word, entry] : entries) {
      EXPECT_EQ(entry.units.count("void"), 0u) << page << " " << word << " lists void as an argument";
      for (const char* ending : {".cpp", ".def"}) {
        EXPECT_EQ(entry.text.find(ending), std::string::npos) << page << " " << word << " names a " << ending
                                                              << " file:\n" << entry.text;
      }
      // A global word's prose, not its heading, signature, table or the lines
      // of levels and calls, which name the word by design. (A flat
      // comment may name its own command: one comment can serve two rows.)
      if (word.rfind("Cmd::", 0) != 0) continue;
      std::istringstream lines(entry.text);
      for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '`' || line[0] == '|' || line[0] == '-') continue;
        const size_t at = line.find(word);
        const bool whole = at != std::string::npos &&
                           (at + word.size() == line.size() ||
                            !(std::isalnum(static_cast<unsigned char>(line[at + word.size()])) ||
                              line[at + word.size()] == '_'));
        EXPECT_FALSE(whole) << page << " " << word << " names itself: " << line;
      }
    }
  }
}

using ReferenceRangesTaken = WrapperTest;

// The top of each colour word's stated range is the full component.
TEST_F(ReferenceRangesTaken, TheTopOfAStatedColourRangeIsTheFullComponent) {
  const auto global = [](const std::string& page, const std::string& word) { return ReadPage(page)["Cmd::" + word]; };
  struct Case {
    const char* page;
    const char* word;
    const char* argument;
    // Calls the word with top as the argument and gives what is stored, 0-1.
    std::function<float(float top)> stored;
  };
  TBrush* brush = Cmd::CreateBrush(0, 0, 0);
  const float shadow[] = {ShadowObject::ShadowRed, ShadowObject::ShadowGreen, ShadowObject::ShadowBlue,
                          ShadowObject::ShadowAlpha};
  const std::vector<Case> cases = {
      {"cmd_brush.md", "BrushColor", "red",
       [brush](float top) { Cmd::BrushColor(brush, top, 0, 0); return brush->instance->red; }},
      {"cmd_brush.md", "BrushGLColor", "red",
       [brush](float top) { Cmd::BrushGLColor(brush, top, 0, 0, 1); return brush->instance->red; }},
      {"cmd_brush.md", "BrushGLColor", "alpha",
       [brush](float top) { Cmd::BrushGLColor(brush, 0, 0, 0, top); return brush->instance->alpha; }},
      {"cmd_brush.md", "BrushAlpha", "alpha",
       [brush](float top) { Cmd::BrushAlpha(brush, top); return brush->instance->alpha; }},
      {"cmd_shader.md", "ShadowColor", "red",
       [](float top) { Cmd::ShadowColor(top, 0, 0, 0); return ShadowObject::ShadowRed; }},
      {"cmd_shader.md", "ShadowColor", "alpha",
       [](float top) { Cmd::ShadowColor(0, 0, 0, top); return ShadowObject::ShadowAlpha; }},
  };
  for (const Case& c : cases) {
    const std::set<std::string> ranges = Ranges(global(c.page, c.word).units[c.argument]);
    ASSERT_EQ(ranges.size(), 1u) << c.word << " " << c.argument;
    const std::string range = *ranges.begin();
    const float top = std::stof(range.substr(range.find('-') + 1));
    EXPECT_FLOAT_EQ(c.stored(top), 1.0f) << c.word << " " << c.argument << " stated " << range;
    // Half the range is half the component: a 0-1 word given 128 would
    // clamp or overflow, a 0-255 word given 0.5 would round to nothing.
    EXPECT_NEAR(c.stored(top / 2), 0.5f, 0.01f) << c.word << " " << c.argument << " stated " << range;
  }
  ShadowObject::ShadowRed = shadow[0];
  ShadowObject::ShadowGreen = shadow[1];
  ShadowObject::ShadowBlue = shadow[2];
  ShadowObject::ShadowAlpha = shadow[3];
  FreeBrush_(brush->instance);
}

}  // namespace
