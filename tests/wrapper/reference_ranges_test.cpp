// The ranges the command reference states for a global word's arguments:
// each is the one its flat command's page states for the argument of the
// same name, and for the colour words it is the range the command takes (the
// top of the stated range gives the full component).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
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
  std::string flat_page, flat_name;
};

std::map<std::string, Entry> ReadPage(const std::string& file) {
  std::map<std::string, Entry> entries;
  std::ifstream in(kPages + file);
  const std::regex heading(R"(^### `([^`]+)`$)");
  const std::regex argument(R"(^\| `(\w+)` \| `[^`]*` \| (.*) \|$)");
  const std::regex flat(R"(^- Flat command: \[`(\w+)`\]\((\w+\.md)#)");
  Entry* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      current = &entries[m[1]];
    } else if (current != nullptr && std::regex_match(line, m, argument)) {
      current->units[m[1]] = m[2];
    } else if (current != nullptr && std::regex_search(line, m, flat)) {
      current->flat_name = m[1];
      current->flat_page = m[2];
    }
  }
  return entries;
}

// The numeric ranges a unit states: "0-255", "1-32".
std::set<std::string> Ranges(const std::string& unit) {
  std::set<std::string> out;
  const std::regex range(R"((^|[^\w.])(\d+(\.\d+)?-\d+(\.\d+)?)\b)");
  for (auto it = std::sregex_iterator(unit.begin(), unit.end(), range); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[2]);
  }
  return out;
}

std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& r : s) out += (out.empty() ? "" : ", ") + r;
  return out.empty() ? "none" : out;
}

TEST(ReferenceRanges, EveryGlobalWordStatesItsFlatCommandsRange) {
  std::map<std::string, std::map<std::string, Entry>> pages;
  for (const auto& file : std::filesystem::directory_iterator(kPages)) {
    const std::string name = file.path().filename().string();
    if (file.path().extension() == ".md") pages[name] = ReadPage(name);
  }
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
  EXPECT_GT(compared, 40);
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
