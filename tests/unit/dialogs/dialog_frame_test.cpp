/*
 * Checks the parts of the dialogs that can be tested without opening a window: the skeleton rows,
 * the text and exit status for a failed GUI start, the data directory and the about box text. The
 * functions take their input as arguments, such as an optional ProgramData value, so the tests
 * need no environment set up and share no state. The about text is built in two steps, first the
 * version argument, then the text around it.
 */
#include "dialogs/admin_action.h"
#include "dialogs/dialog_frame.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "dialogs/about_dialog.h"
#include "dialogs/dialogs.h"

namespace kestrane {
namespace {

TEST(DialogSkeleton, OnlyTheAboutBoxIsUnmarginedAndOnlyTheJoinPromptHasAMenubar) {
  // Pointers rather than copies, because the loop tells the rows apart by address.
  const DialogSkeleton* rows[] = {&kAboutSkeleton, &kJoinSkeleton, &kMoonSkeleton,
                                  &kPlanetSkeleton, &kDiagnoseSkeleton, &kConfirmSkeleton};
  for (const DialogSkeleton* row : rows) {
    SCOPED_TRACE(row->title);
    EXPECT_EQ(row->margined, row != &kAboutSkeleton);
    EXPECT_EQ(row->padded, row != &kAboutSkeleton);
    EXPECT_EQ(row->menubar, row == &kJoinSkeleton);
  }
}

TEST(InitFailure, EachDialogKindReportsItsOwnWay) {
  const InitFailureReport about = init_failure_report(InitFailure::ReportWithText, "no X");
  EXPECT_FALSE(about.to_stderr);
  EXPECT_EQ(about.text, "libui init error: no X\n");
  EXPECT_NE(about.status, 0);

  const InitFailureReport join = init_failure_report(InitFailure::Assert, "no X");
  EXPECT_TRUE(join.to_stderr);
  EXPECT_NE(join.text.find("GUI library"), std::string::npos);
  EXPECT_NE(join.status, 0);

  const InitFailureReport other = init_failure_report(InitFailure::ReportPlain, "no X");
  EXPECT_FALSE(other.to_stderr);
  EXPECT_EQ(other.text, "libui init error\n");
  EXPECT_EQ(other.status, 1);
}

TEST(ServiceDataDir, FollowsProgramDataOrItsDefault) {
  EXPECT_EQ(service_data_dir_from(std::nullopt), "C:\\ProgramData\\Quorvane\\One");
  EXPECT_EQ(service_data_dir_from("D:\\Data"), "D:\\Data\\Quorvane\\One");
  // A root that already ends in a backslash gets no second one.
  EXPECT_EQ(service_data_dir_from("D:\\"), "D:\\Quorvane\\One");
  EXPECT_EQ(program_data_root(std::nullopt), "C:\\ProgramData");
}

TEST(AboutText, HasFifteenLinesWithBothVersions) {
  const std::string text = about_text("1.2.3");
  std::vector<std::string> lines;
  size_t start = 0;
  // Each pass cuts one line up to its line feed and moves start past it. The text after the last
  // line feed is left for the push_back below, so 14 line feeds give 15 lines.
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  lines.push_back(text.substr(start));
  // ASSERT, because the indexes up to 14 below would run past a shorter vector.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Kestrane 1.2.3");
  EXPECT_NE(lines[2].find("v" + std::string(kVersion)), std::string::npos);
  for (size_t blank : {4u, 7u, 10u, 12u}) EXPECT_EQ(lines[blank], "") << blank;
  EXPECT_EQ(lines[13].rfind(" * ", 0), 0u);
  EXPECT_EQ(lines[14].rfind(" * ", 0), 0u);
  EXPECT_EQ(text.find("://"), std::string::npos) << "no address that does not exist";
}

TEST(AboutText, VersionArgumentIsTheFirstAfterTheModeOrUnknown) {
  EXPECT_EQ(about_version_argument({}), "???");
  EXPECT_EQ(about_version_argument({"1.2.3", "extra"}), "1.2.3");
  EXPECT_EQ(about_version_argument({" 1.2 "}), " 1.2 ") << "used as given";
  // 13 characters: the line feed, eight for the name, a space and three question marks.
  EXPECT_EQ(about_text(about_version_argument({})).substr(0, 13), "\nKestrane ???");
}

}  // namespace
}  // namespace kestrane
