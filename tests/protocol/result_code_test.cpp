// The result codes in words: every code tvn.h defines has its own words,
// and a number no code has is named as unknown.
#include "protocol/result_code.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using tvn::wire::ResultText;
using tvn::wire::ToResultCode;

// Every ETH_OK / ETH_ERR_ code of the installed header with its number,
// read from the header itself so that a code added there is seen here.
std::map<std::string, int> CodesOfTheHeader() {
  std::ifstream header(TVN_HEADER_PATH);
  std::stringstream text;
  text << header.rdbuf();
  const std::string content = text.str();
  const std::regex define(R"(#define\s+(ETH_OK|ETH_ERR_\w+)\s+(-?\d+))");
  std::map<std::string, int> codes;
  for (std::sregex_iterator it(content.begin(), content.end(), define), end;
       it != end; ++it)
    codes[(*it)[1]] = std::stoi((*it)[2]);
  return codes;
}

TEST(ResultCode, EveryCodeOfTheHeaderHasItsOwnWords) {
  const std::map<std::string, int> codes = CodesOfTheHeader();
  ASSERT_GE(codes.size(), 9u) << "read from " << TVN_HEADER_PATH;
  std::set<std::string> words_seen;
  for (const auto& [name, number] : codes) {
    EXPECT_TRUE(ToResultCode(number).has_value()) << name;
    const std::string words = ResultText(number);
    EXPECT_EQ(words.find("unknown"), std::string::npos) << name;
    EXPECT_TRUE(words_seen.insert(words).second) << name << ": " << words;
  }
}

TEST(ResultCode, NumbersNoCodeHasAreUnknown) {
  for (const int number : {2, 8, 11, 14, -1, 255}) {
    EXPECT_FALSE(ToResultCode(number).has_value()) << number;
    EXPECT_EQ(ResultText(number),
              "unknown result code " + std::to_string(number));
  }
}

TEST(ResultCode, BindAlsoStandsForAlreadyStarted) {
  EXPECT_EQ(ToResultCode(ETH_ERR_BIND), tvn::wire::ResultCode::kBind);
  EXPECT_NE(ResultText(ETH_ERR_BIND).find("already started"),
            std::string::npos);
}

}  // namespace
