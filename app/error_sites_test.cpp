#include "app/error_sites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace app {
namespace {

// The sysop's guide's table of run-time error addresses names exactly the
// code's error sites: none missing, none that no code reports from.
TEST(ErrorSites, TheSysopGuidesAddressTableIsTheCodes) {
  std::ifstream guide(std::string(KELVARIN_SOURCE_DIR) + "/docs/sysop-guide.md");
  ASSERT_TRUE(guide) << "docs/sysop-guide.md not found";
  std::set<std::string> documented;
  bool inTable = false;
  const std::regex address("[0-9A-F]{4}:[0-9A-F]{4}");
  for (std::string line; std::getline(guide, line);) {
    if (line.rfind("| Address | Operation |", 0) == 0) inTable = true;
    if (!inTable) continue;
    if (line.empty()) break;
    const std::string first = line.substr(0, line.find('|', 1));
    for (std::sregex_iterator it(first.begin(), first.end(), address), end; it != end; ++it) {
      documented.insert(it->str());
    }
  }
  std::set<std::string> coded;
  for (const ErrorSite& site : ErrorSites) coded.insert(platform::AddressText(site.at));
  EXPECT_EQ(documented, coded);
  EXPECT_EQ(coded.size(), ErrorSites.size()) << "two sites share an address";
}

}  // namespace
}  // namespace app
