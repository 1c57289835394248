/*
 * Pins how choose_mode turns the program's argument list into a mode and one string for it. Each
 * table row gives a command line and the pair expected from it, and a single parameterized test
 * compares both, so a new word or rule needs just another row.
 */
#include "app/modes.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  Mode mode;
  // Holds the version, the destination or the unrecognized word, and is empty for the other modes.
  std::string argument;
};

class ChooseModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChooseModeTest, Chooses) {
  const ModeChoice choice = choose_mode(GetParam().args);
  EXPECT_EQ(choice.mode, GetParam().mode);
  EXPECT_EQ(choice.argument, GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseModeTest,
    ::testing::Values(
        ModeCase{"NoArgumentIsTray", {"q.exe"}, Mode::Tray, ""},
        ModeCase{"AboutWithoutVersion", {"q.exe", "about"}, Mode::About, "???"},
        ModeCase{"AboutTakesFirstOfTwo", {"q.exe", "about", "1.2.3", "x"}, Mode::About, "1.2.3"},
        ModeCase{"AboutEmptyVersionKept", {"q.exe", "about", ""}, Mode::About, ""},
        ModeCase{"CapitalAboutUnrecognized", {"q.exe", "About"}, Mode::Unrecognized, "About"},
        ModeCase{"UpperCaseUnrecognized", {"q.exe", "ABOUT"}, Mode::Unrecognized, "ABOUT"},
        ModeCase{"EmptyWordUnrecognized", {"q.exe", ""}, Mode::Unrecognized, ""},
        ModeCase{"JoinPromptIgnoresRest", {"q.exe", "join_prompt", "x"}, Mode::JoinPrompt, ""},
        ModeCase{"Diagnose", {"q.exe", "diagnose"}, Mode::Diagnose, ""},
        ModeCase{"Moon", {"q.exe", "moon"}, Mode::Moon, ""},
        ModeCase{"Planet", {"q.exe", "planet"}, Mode::Planet, ""},
        ModeCase{"CopyWithoutDestination", {"q.exe", "copy_authtoken"},
                 Mode::CopyAuthtokenWithoutDestination, ""},
        ModeCase{"CopyUsesFirstOfTwo", {"q.exe", "copy_authtoken", "C:\\Users\\a b", "x"},
                 Mode::CopyAuthtoken, "C:\\Users\\a b"},
        ModeCase{"WordWithTrailingSpace", {"q.exe", "moon "}, Mode::Unrecognized, "moon "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
