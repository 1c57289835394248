// The dialog toolkit in-process under Wine: where boxes put their children, how windows
// keep their minimum size, and the behaviour of timers, closing, entries and the keyboard.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <oleacc.h>

#include "base/accessible_win32.h"
#include "ui/ui.h"
#include "ui/ui_access.h"

using kestrane::kIidIAccessible;

namespace {

// Starts the toolkit once for all tests in the program and ends it after the last. Because they
// share it, a timer, handler or posted quit that outlives its test would reach the next one.
class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    uiInitOptions options{};
    // uiInit returns null on success and an error text otherwise. The text is streamed only when
    // the assertion fails, so a null is never printed.
    const char* err = uiInit(&options);
    ASSERT_EQ(err, nullptr) << err;
  }
  void TearDown() override { uiUninit(); }
};

// Registered while statics are initialised, which is before the tests run. GoogleTest takes
// ownership and deletes the object; the variable exists to have something to initialise.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Dialog units measured here on their own: 4 horizontal units are the average width of the
// 52 letters of the message font, 8 vertical units its height.
struct Units {
  int base_x = 0;
  int base_y = 0;
  // MulDiv rounds to the nearest pixel: with base_x 7, 7 units are 49 / 4 = 12.25, so 12.
  int x(int n) const { return MulDiv(n, base_x, 4); }
  // With base_y 15, 14 units are 210 / 8 = 26.25, so 26.
  int y(int n) const { return MulDiv(n, base_y, 8); }
};

Units units_at(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  // Asks for the message font at the given DPI rather than the screen's, so layouts at 144 dpi can
  // be predicted on a 96 dpi screen.
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi);
  HFONT font = CreateFontIndirectW(&ncm.lfMessageFont);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE size{};
  GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &size);
  // The font has to leave the device context before it can be deleted.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  // Width of the 52 letters divided by 52 and rounded: 338 px give 338 / 26 = 13, then (13 + 1) /
  // 2 = 7 for an average of 6.5.
  return Units{static_cast<int>((size.cx / 26 + 1) / 2), static_cast<int>(tm.tmHeight)};
}

// Takes void* so that each control type can be passed without a cast at the call.
HWND hwnd_of(void* control) { return reinterpret_cast<HWND>(uiControlHandle(uiControl(control))); }

// A control's rectangle in the client coordinates of its top-level window.
RECT rect_of(void* control) {
  HWND hwnd = hwnd_of(control);
  RECT r{};
  GetWindowRect(hwnd, &r);
  // Treats the rectangle as two points and maps both from the screen. Going to the root window
  // makes controls comparable however deeply their boxes are nested.
  MapWindowPoints(nullptr, GetAncestor(hwnd, GA_ROOT), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT client_of(uiWindow* w) {
  RECT r{};
  GetClientRect(hwnd_of(w), &r);
  return r;
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// Rectangles that merely touch do not overlap: a bottom of 20 and a top of 20 share no pixel.
bool overlap(const RECT& a, const RECT& b) {
  RECT i{};
  return IntersectRect(&i, &a, &b) != 0;
}

// A window destroyed at the end of the test whatever happens.
struct TestWindow {
  uiWindow* w;
  TestWindow(int width, int height, bool margined) : w(uiNewWindow("test", width, height, 0)) {
    uiWindowSetMargined(w, margined);
  }
  // Destroying the window takes its children along, so a test destroys by hand only what it has
  // removed from the window or never put in.
  ~TestWindow() {
    if (IsWindow(hwnd_of(w))) uiControlDestroy(uiControl(w));
  }
};

TEST(BoxLayout, VerticalBoxUsesMarginsPaddingAndPreferredHeights) {
  // The expected sizes assume that the window runs at 96 dpi.
  const Units u = units_at(96);
  TestWindow t(300, 200, true);
  uiBox* box = uiNewVerticalBox();
  uiBoxSetPadded(box, 1);
  uiLabel* label = uiNewLabel("one line");
  uiLabel* two_lines = uiNewLabel("first\nsecond");
  uiEntry* entry = uiNewEntry();
  uiButton* button = uiNewButton(" OK ");
  uiBoxAppend(box, uiControl(label), 0);
  uiBoxAppend(box, uiControl(two_lines), 0);
  uiBoxAppend(box, uiControl(entry), 0);
  uiBoxAppend(box, uiControl(button), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));

  const RECT client = client_of(t.w);
  EXPECT_EQ(width(client), 300);
  EXPECT_EQ(height(client), 200);
  const std::vector<RECT> rects = {rect_of(label), rect_of(two_lines), rect_of(entry),
                                   rect_of(button)};
  // The margin is 7 units, a line of label 8, an entry or button 14 and the padding 4. With base_y
  // 16 the first label starts at 14 and is 16 high, so the second starts at 14 + 16 + 8 = 38.
  EXPECT_EQ(rects[0].left, u.x(7));
  EXPECT_EQ(rects[0].top, u.y(7));
  EXPECT_EQ(height(rects[0]), u.y(8));
  EXPECT_EQ(height(rects[1]), 2 * u.y(8));
  EXPECT_EQ(height(rects[2]), u.y(14));
  EXPECT_EQ(height(rects[3]), u.y(14));
  for (size_t i = 0; i < rects.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(width(rects[i]), 300 - 2 * u.x(7)) << "children fill the box's width";
    if (i > 0) {
      EXPECT_EQ(rects[i].top, rects[i - 1].bottom + u.y(4)) << "padding";
    }
  }
}

TEST(BoxLayout, StretchyChildrenShareTheRestEqually) {
  const Units u = units_at(96);
  TestWindow t(500, 60, true);
  uiBox* row = uiNewHorizontalBox();
  uiBoxSetPadded(row, 1);
  uiButton* fixed = uiNewButton(" Fixed ");
  // An empty box serves as a stretchy spacer; it has a rectangle of its own to measure.
  uiBox* spacer = uiNewHorizontalBox();
  uiEntry* wide = uiNewEntry();
  uiBoxAppend(row, uiControl(fixed), 0);
  uiBoxAppend(row, uiControl(spacer), 1);
  uiBoxAppend(row, uiControl(wide), 1);
  uiWindowSetChild(t.w, uiControl(row));
  uiControlShow(uiControl(t.w));

  const RECT a = rect_of(fixed), b = rect_of(spacer), c = rect_of(wide);
  EXPECT_EQ(a.left, u.x(7));
  EXPECT_EQ(b.left, a.right + u.x(4));
  EXPECT_EQ(c.left, b.right + u.x(4));
  EXPECT_EQ(c.right, width(client_of(t.w)) - u.x(7)) << "the row ends at the margin";
  // An odd number of pixels cannot be halved, so the two may differ by one: 301 left over splits
  // into 151 and 150.
  EXPECT_LE(std::abs(width(b) - width(c)), 1);
  EXPECT_EQ(height(a), height(c)) << "a row gives every child its full height";

  // Growing the window widens only the stretchy children.
  const int fixed_width = width(a);
  // 800 x 200 is the outer size with the frame, so the checks read the client width back instead
  // of expecting 800.
  SetWindowPos(hwnd_of(t.w), nullptr, 0, 0, 800, 200, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(width(rect_of(fixed)), fixed_width);
  EXPECT_EQ(rect_of(wide).right, width(client_of(t.w)) - u.x(7));
  EXPECT_LE(std::abs(width(rect_of(spacer)) - width(rect_of(wide))), 1);
}

TEST(BoxLayout, HiddenChildrenTakeNoSpaceAndNoPadding) {
  TestWindow t(300, 200, false);
  uiBox* box = uiNewVerticalBox();
  uiBoxSetPadded(box, 1);
  uiLabel* first = uiNewLabel("first");
  uiLabel* middle = uiNewLabel("middle");
  uiLabel* last = uiNewLabel("last");
  uiBoxAppend(box, uiControl(first), 0);
  uiBoxAppend(box, uiControl(middle), 0);
  uiBoxAppend(box, uiControl(last), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  // Both positions are taken while all three labels are visible: one is where the last label
  // should move to, the other where it should return.
  const RECT middle_at = rect_of(middle);
  const RECT last_at = rect_of(last);

  uiControlHide(uiControl(middle));
  // The last label moves up by the hidden one's height and one padding. If that padding stayed, it
  // would sit 4 units too low.
  EXPECT_EQ(rect_of(last).top, middle_at.top);
  EXPECT_FALSE(IsWindowVisible(hwnd_of(middle)));

  uiControlShow(uiControl(middle));
  EXPECT_EQ(rect_of(last).top, last_at.top);
}

TEST(BoxLayout, DeletedAndDestroyedChildrenLeaveTheLayout) {
  TestWindow t(300, 200, false);
  uiBox* box = uiNewVerticalBox();
  uiLabel* a = uiNewLabel("a");
  uiLabel* b = uiNewLabel("b");
  uiLabel* c = uiNewLabel("c");
  uiBoxAppend(box, uiControl(a), 0);
  uiBoxAppend(box, uiControl(b), 0);
  uiBoxAppend(box, uiControl(c), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  const int top_of_a = rect_of(a).top;

  // Takes the label out of the box without destroying it. From here on it belongs to the test,
  // which destroys it below.
  uiBoxDelete(box, 0);
  EXPECT_EQ(uiBoxNumChildren(box), 2);
  EXPECT_EQ(rect_of(b).top, top_of_a);
  uiControlDestroy(uiControl(a));

  // Destroying a control that is still in a box takes it out first.
  HWND b_hwnd = hwnd_of(b);
  // The handle was read beforehand because the control cannot be asked for it once destroyed.
  uiControlDestroy(uiControl(b));
  EXPECT_FALSE(IsWindow(b_hwnd));
  EXPECT_EQ(uiBoxNumChildren(box), 1);
  EXPECT_EQ(rect_of(c).top, top_of_a);
}

TEST(BoxLayout, GroupHoldsItsChildInsideTheFrame) {
  TestWindow t(300, 200, true);
  uiBox* box = uiNewVerticalBox();
  uiGroup* group = uiNewGroup("");
  uiBox* inner = uiNewVerticalBox();
  uiLabel* row = uiNewLabel("row");
  uiBoxAppend(inner, uiControl(row), 0);
  uiGroupSetChild(group, uiControl(inner));
  uiBoxAppend(box, uiControl(group), 1);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));

  const RECT g = rect_of(group), i = rect_of(inner);
  // As the one stretchy child of an unpadded box, the group gets the full client height less the
  // top and bottom margins of 7 units.
  EXPECT_EQ(height(g), height(client_of(t.w)) - 2 * units_at(96).y(7)) << "stretchy group";
  // Strict comparisons: the child must leave room for the frame on all four sides, not just stay
  // within the group's rectangle.
  EXPECT_GT(i.left, g.left);
  EXPECT_GT(i.top, g.top);
  EXPECT_LT(i.right, g.right);
  EXPECT_LT(i.bottom, g.bottom);
}

TEST(WindowSize, GrowsToItsContentAndKeepsThatMinimum) {
  // Asks for far less than the content needs, so the size checked below comes from the controls.
  TestWindow t(40, 20, true);
  uiBox* box = uiNewVerticalBox();
  uiBoxSetPadded(box, 1);
  uiLabel* label = uiNewLabel("a label that is far wider than forty pixels");
  uiEntry* entry = uiNewEntry();
  uiBoxAppend(box, uiControl(label), 0);
  uiBoxAppend(box, uiControl(entry), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));

  const Units u = units_at(96);
  const RECT client = client_of(t.w);
  // 107 units is the narrowest an entry gets. With base_x 7 that is 187 px, plus two margins of
  // 12, so at least 211.
  EXPECT_GE(width(client), u.x(107) + 2 * u.x(7)) << "the entry's minimum width";
  EXPECT_GE(width(client), width(rect_of(label)) + 2 * u.x(7)) << "the label's width";
  EXPECT_GT(width(rect_of(label)), 40);
  EXPECT_FALSE(overlap(rect_of(label), rect_of(entry)));
  EXPECT_LE(rect_of(entry).bottom, client.bottom - u.y(7));

  // Shrinking below the minimum is refused.
  SetWindowPos(hwnd_of(t.w), nullptr, 0, 0, 50, 30, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_GE(width(client_of(t.w)), width(client));
  EXPECT_GE(height(client_of(t.w)), height(client));

  // A longer text set while the window is shown keeps the window's width; a text set
  // while it is hidden grows it again.
  const int shown_width = width(client_of(t.w));
  const char* longer = "a label that became much longer than it was when the window was shown";
  // The label now wants more than the window offers. The window keeps its width and the label has
  // to stay within the margins.
  uiLabelSetText(label, longer);
  EXPECT_EQ(width(client_of(t.w)), shown_width);
  EXPECT_GE(width(client_of(t.w)), width(rect_of(label)) + 2 * u.x(7));
  uiControlHide(uiControl(t.w));
  // Sets the same text again, so the growth comes from the window being hidden, not from different
  // text.
  uiLabelSetText(label, longer);
  EXPECT_GT(width(client_of(t.w)), shown_width);
  EXPECT_GE(width(client_of(t.w)), width(rect_of(label)) + 2 * u.x(7));
}

TEST(WindowSize, DpiChangeScalesTheLayout) {
  TestWindow t(300, 150, true);
  uiBox* box = uiNewVerticalBox();
  uiEntry* entry = uiNewEntry();
  uiBoxAppend(box, uiControl(entry), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));

  // WM_DPICHANGED passes a pointer to the suggested window rectangle in lParam, and the new DPI
  // for both axes in wParam.
  RECT suggested{0, 0, 600, 400};
  SendMessageW(hwnd_of(t.w), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  const Units u = units_at(144);
  EXPECT_EQ(rect_of(entry).left, u.x(7));
  EXPECT_EQ(height(rect_of(entry)), u.y(14));
  // Makes sure the two scales really differ; if they did not, the checks above would pass without
  // any rescaling.
  EXPECT_GT(u.y(14), units_at(96).y(14));
}

TEST(Timers, ATimerRunsWhileItsHandlerReturnsOne) {
  // Lives on the stack and is reached through the timers' data pointer, so both timers must have
  // ended before the test returns.
  struct Count {
    int repeating = 0;
    int once = 0;
  } count;
  uiTimer(5, [](void* data) -> int {
    auto* c = static_cast<Count*>(data);
    ++c->once;
    return 0;
  }, &count);
  uiTimer(10, [](void* data) -> int {
    auto* c = static_cast<Count*>(data);
    // Counts before comparing: calls 1 to 3 return 1 and keep the timer, the fourth ends the loop
    // and the timer.
    if (++c->repeating < 4) return 1;
    uiQuit();
    return 0;
  }, &count);
  // Blocks until the repeating timer calls uiQuit, by which time the 5 ms timer has long been due.
  uiMain();
  EXPECT_EQ(count.repeating, 4);
  EXPECT_EQ(count.once, 1);
}

// Runs a message loop of its own, as a message box or the open-file dialog does, until it
// has dispatched one timer message.
void modal_loop_until_a_tick() {
  MSG msg;
  bool ticked = false;
  // GetMessageW returns 0 for a quit and -1 for an error; both end the loop, so it cannot spin
  // without a message.
  while (!ticked && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Noted before dispatching, so the tick is fully handled by the time the loop ends.
    ticked = msg.message == WM_TIMER;
    DispatchMessageW(&msg);
  }
}

TEST(Timers, ATickThatFallsDueWhileAHandlerRunsIsHandledAfterIt) {
  // The -1 values mean "not reached yet", so a handler that never ran cannot look like one that
  // saw 0 ticks.
  struct Record {
    int ticks = 0;
    int ticks_inside = -1;
    int ticks_after_click = -1;
  } record;
  uiButton* button = uiNewButton("选择文件...");
  uiButtonOnClicked(button, [](uiButton*, void* data) {
    auto* r = static_cast<Record*>(data);
    // Two timer messages are dispatched inside the handler, so the test also shows that several
    // held ticks become a single call.
    modal_loop_until_a_tick();
    modal_loop_until_a_tick();
    // Read while the handler is still running: any tick the toolkit had let through would show
    // here.
    r->ticks_inside = r->ticks;
  }, &record);
  uiTimer(1, [](void* data) -> int {
    auto* r = static_cast<Record*>(data);
    ++r->ticks;
    return r->ticks_after_click < 0 ? 1 : 0;  // ends with the first tick after the click
  }, &record);
  const HWND hwnd = hwnd_of(button);
  // Sends the parent what a button sends when clicked. The call returns after the handler is done
  // and the held tick has run, so the count can be read at once.
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd));
  // Moving this off -1 is also what makes the timer's next call return 0 and end the timer.
  record.ticks_after_click = record.ticks;
  EXPECT_EQ(record.ticks_inside, 0) << "no tick ran inside the handler";
  EXPECT_EQ(record.ticks_after_click, 1) << "the ticks that fell due ran once, after it";
  modal_loop_until_a_tick();  // the timer's last tick: it ends before `record` goes
  // One held tick after the handler plus the closing one. A third would mean that the timer
  // outlived its answer of 0.
  EXPECT_EQ(record.ticks, 2);
  uiControlDestroy(uiControl(button));
}

TEST(Closing, TheHandlersAnswerDecidesWhetherTheWindowGoes) {
  struct Calls {
    int count = 0;
    int answer = 0;
  } calls;
  // Not a TestWindow, because here closing destroys the window as part of the test. Both handles
  // are taken while window and label exist.
  uiWindow* w = uiNewWindow("closing", 100, 100, 0);
  HWND hwnd = hwnd_of(w);
  uiLabel* label = uiNewLabel("child");
  uiWindowSetChild(w, uiControl(label));
  HWND label_hwnd = hwnd_of(label);

  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd)) << "without a handler closing does nothing";

  uiWindowOnClosing(w, [](uiWindow*, void* data) -> int {
    auto* c = static_cast<Calls*>(data);
    // Counts the call apart from the answer, so that "asked and refused" can be told from "not
    // asked".
    ++c->count;
    return c->answer;
  }, &calls);
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(calls.count, 1);
  EXPECT_TRUE(IsWindow(hwnd));

  // The handler reads its answer through the data pointer, so the same handler now lets the window
  // go.
  calls.answer = 1;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(calls.count, 2);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(label_hwnd));
}

TEST(Quitting, TheEndOfTheSessionAsksTheShouldQuitHandler) {
  struct Answer {
    int asked = 0;
    int value = 0;
  } answer;
  uiOnShouldQuit([](void* data) -> int {
    auto* a = static_cast<Answer*>(data);
    ++a->asked;
    return a->value;
  }, &answer);
  // Session messages go to the toolkit's hidden utility window, found here by its class name.
  HWND utility = FindWindowW(L"KestraneUiUtility", nullptr);
  ASSERT_NE(utility, nullptr);
  // The handler answers 0, which vetoes the end of the session.
  EXPECT_EQ(SendMessageW(utility, WM_QUERYENDSESSION, 0, 0), FALSE);
  answer.value = 1;
  EXPECT_EQ(SendMessageW(utility, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(answer.asked, 2);
  // Also takes the posted quit out of the queue; left there, it would end the loop of a later
  // test.
  uiMain();  // returns at once: the yes posted the quit
  // The handler points at `answer` on this stack frame, so it is removed before the frame goes.
  uiOnShouldQuit(nullptr, nullptr);
}

// One counter for each control, so a change reported to the wrong handler would show.
struct ChangeCount {
  int entry = 0;
  int multiline = 0;
};

TEST(Entries, TextSetByTheProgramDoesNotCallTheChangedHandler) {
  ChangeCount changes;
  uiEntry* entry = uiNewEntry();
  uiMultilineEntry* multi = uiNewMultilineEntry();
  uiEntryOnChanged(entry, [](uiEntry*, void* d) { ++static_cast<ChangeCount*>(d)->entry; },
                   &changes);
  uiMultilineEntryOnChanged(
      multi, [](uiMultilineEntry*, void* d) { ++static_cast<ChangeCount*>(d)->multiline; },
      &changes);

  // Goes through the toolkit's own setters, whose changes must not come back as if the user had
  // made them.
  uiEntrySetText(entry, "from code");
  uiMultilineEntrySetText(multi, "from code");
  EXPECT_EQ(changes.entry, 0);
  EXPECT_EQ(changes.multiline, 0);

  // Typing, pasting or another program's WM_SETTEXT all reach the control as a change.
  SendMessageW(hwnd_of(entry), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed"));
  EXPECT_EQ(changes.entry, 1);
  // Inserts at the selection, as typing or pasting does. TRUE makes the edit undoable.
  SendMessageW(hwnd_of(multi), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"typed"));
  EXPECT_EQ(changes.multiline, 1);

  // The returned text belongs to the caller and is given back with uiFreeText.
  char* text = uiEntryText(entry);
  EXPECT_STREQ(text, "typed");
  uiFreeText(text);
  uiControlDestroy(uiControl(entry));
  uiControlDestroy(uiControl(multi));
}

TEST(Entries, MultilineTextUsesLfOutsideAndCrLfInside) {
  // The text as set, as the edit control holds it, and as read back. Reading need not return what
  // was set: "a\r\nb" comes back as "a\nb".
  struct Case {
    const char* name;
    const char* set;
    const wchar_t* inside;
    const char* read;
  };
  const Case cases[] = {
      {"lone LF becomes CR LF", "a\nb\n", L"a\r\nb\r\n", "a\nb\n"},
      {"CR LF is not doubled", "a\r\nb", L"a\r\nb", "a\nb"},
      {"a lone CR stays", "a\rb", L"a\rb", "a\rb"},
      {"non-ASCII survives", "\xE4\xB8\xAD\n\xE6\x96\x87", L"\x4E2D\r\n\x6587", "\xE4\xB8\xAD\n\xE6\x96\x87"},
  };
  // One control serves all cases, so each set must also replace the whole text of the case before.
  uiMultilineEntry* multi = uiNewNonWrappingMultilineEntry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiMultilineEntrySetText(multi, c.set);
    wchar_t buffer[64] = {};
    // Reads the window text directly, to see the line ends before the toolkit converts them back.
    GetWindowTextW(hwnd_of(multi), buffer, 64);
    EXPECT_EQ(std::wstring(buffer), std::wstring(c.inside));
    char* text = uiMultilineEntryText(multi);
    EXPECT_STREQ(text, c.read);
    uiFreeText(text);
  }
  uiControlDestroy(uiControl(multi));
}

TEST(Entries, LongTextIsNotCutAtTheDefaultLimit) {
  uiEntry* entry = uiNewEntry();
  // 40000 characters are more than an edit control lets the user enter by default, which is about
  // 32K.
  const std::string long_text(40000, 'x');
  uiEntrySetText(entry, long_text.c_str());
  SendMessageW(hwnd_of(entry), EM_SETSEL, 40000, 40000);
  // Setting the whole text is not held to the entry limit but inserting is, so the two extra
  // characters are the real check: 40000 + 2 = 40002.
  SendMessageW(hwnd_of(entry), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"yz"));
  EXPECT_EQ(GetWindowTextLengthW(hwnd_of(entry)), 40002);
  uiControlDestroy(uiControl(entry));
}

// A key press as uiMain meets it: posted to the control, then the loop runs until the quit
// posted after it (unless the key's handler ends the loop itself).
void press(HWND target, WPARAM key, bool handler_quits = false) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  // Posted as an ordinary message, so it queues behind the key. It is left out when the handler
  // quits itself, since a modal loop in the handler would meet it too early.
  if (!handler_quits) PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
  uiMain();
}

// Changes just the Shift entry of this thread's key table; 0x80 is the bit for "down". A posted
// key message does not carry the Shift state, so the code that handles Tab has to find it here.
void set_shift(bool down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

TEST(Keyboard, TabWalksTheControlsInOrderAcrossBoxesAndEnterPressesTheFocusedButton) {
  TestWindow t(300, 150, true);
  uiBox* box = uiNewVerticalBox();
  uiEntry* entry = uiNewEntry();
  uiMultilineEntry* text = uiNewMultilineEntry();
  // Read-only, yet it still has to be a Tab stop: the second press below starts from it.
  uiMultilineEntrySetReadOnly(text, 1);
  uiBox* row = uiNewHorizontalBox();
  uiButton* left = uiNewButton("left");
  uiButton* right = uiNewButton("right");
  // Made before the row it ends up in: the order of appending decides, not of creating.
  uiBoxAppend(row, uiControl(left), 0);
  uiBoxAppend(row, uiControl(right), 0);
  uiBoxAppend(box, uiControl(entry), 0);
  uiBoxAppend(box, uiControl(text), 1);
  uiBoxAppend(box, uiControl(row), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  int clicks = 0;
  uiButtonOnClicked(right, [](uiButton*, void* d) { ++*static_cast<int*>(d); }, &clicks);

  SetFocus(hwnd_of(entry));
  // Posted to whatever has the focus, so each step continues from where the last one ended.
  press(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), hwnd_of(text));
  press(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), hwnd_of(left)) << "a read-only text passes Tab on";
  press(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), hwnd_of(right));
  // The handler sits on the right button alone, so the count shows that Enter reached the focused
  // one.
  press(GetFocus(), VK_RETURN);
  EXPECT_EQ(clicks, 1);

  set_shift(true);
  press(GetFocus(), VK_TAB);
  // Released before the check, so that Shift does not stay down for later tests.
  set_shift(false);
  EXPECT_EQ(GetFocus(), hwnd_of(left));
}

TEST(Keyboard, EscapeIsTheCloseButtonUnlessTheWindowHasACancelButton) {
  TestWindow t(200, 100, true);
  uiBox* box = uiNewVerticalBox();
  uiEntry* entry = uiNewEntry();
  uiButton* cancel = uiNewButton("cancel");
  uiBoxAppend(box, uiControl(entry), 0);
  uiBoxAppend(box, uiControl(cancel), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  struct Counts {
    int closing = 0;
    int cancel = 0;
  } counts;
  // The comma expression counts the call and returns 0, so the window stays open for the second
  // half of the test.
  uiWindowOnClosing(t.w, [](uiWindow*, void* d) { return ++static_cast<Counts*>(d)->closing, 0; },
                    &counts);
  uiButtonOnClicked(cancel, [](uiButton*, void* d) { ++static_cast<Counts*>(d)->cancel; }, &counts);

  SetFocus(hwnd_of(entry));
  press(GetFocus(), VK_ESCAPE);
  EXPECT_EQ(counts.closing, 1);
  EXPECT_EQ(counts.cancel, 0);

  // From here Escape goes to the button instead of the closing handler: the first count stays at 1
  // and the other rises to 1.
  uiWindowSetCancelButton(t.w, cancel);
  press(GetFocus(), VK_ESCAPE);
  EXPECT_EQ(counts.closing, 1);
  EXPECT_EQ(counts.cancel, 1);
}

TEST(Keyboard, EnterPressesTheFocusedEntrysDefaultButtonAsAClickWould) {
  TestWindow t(200, 100, true);
  uiBox* box = uiNewVerticalBox();
  uiEntry* with_default = uiNewEntry();
  uiEntry* without = uiNewEntry();
  uiButton* go = uiNewButton("go");
  uiBoxAppend(box, uiControl(with_default), 0);
  uiBoxAppend(box, uiControl(without), 0);
  uiBoxAppend(box, uiControl(go), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  // The default button belongs to the one entry, not to the window, so the other entry stays
  // without.
  uiEntrySetDefaultButton(with_default, go);
  struct Record {
    int clicks = 0;
    int ticks = 0;
    int ticks_inside = -1;
    bool done = false;
  } record;
  // A handler that opens a modal loop (a file picker, a message box) and then ends uiMain.
  uiButtonOnClicked(go, [](uiButton*, void* data) {
    auto* r = static_cast<Record*>(data);
    ++r->clicks;
    modal_loop_until_a_tick();
    modal_loop_until_a_tick();
    r->ticks_inside = r->ticks;
    // Ends the uiMain inside press, which is why the matching call below passes handler_quits as
    // true.
    uiQuit();
  }, &record);
  // Keeps ticking through the whole test and ends only after `done` is set, because it points at
  // `record` on this stack.
  uiTimer(1, [](void* data) -> int {
    auto* r = static_cast<Record*>(data);
    ++r->ticks;
    return r->done ? 0 : 1;
  }, &record);

  SetFocus(hwnd_of(without));
  press(GetFocus(), VK_RETURN);
  EXPECT_EQ(record.clicks, 0) << "an entry without a default button presses nothing";

  SetFocus(hwnd_of(with_default));
  // Read after the first press, whose loop may have let some ticks run. The later checks are
  // relative to this number.
  const int ticks_before = record.ticks;
  press(GetFocus(), VK_RETURN, true);
  EXPECT_EQ(record.clicks, 1);
  EXPECT_EQ(record.ticks_inside, ticks_before) << "no tick ran inside the handler";
  EXPECT_EQ(record.ticks, ticks_before + 1) << "the ticks that fell due ran once, after it";

  uiControlDisable(uiControl(go));
  // The handler does not run this time, so press has to post the quit itself.
  press(GetFocus(), VK_RETURN);
  EXPECT_EQ(record.clicks, 1) << "a disabled default button is not pressed";

  // Set before the last loop; otherwise the tick there would return 1 and the timer would go on
  // using `record`.
  record.done = true;
  modal_loop_until_a_tick();  // the timer's last tick: it ends before `record` goes
}

TEST(Focus, AControlTakesTheFocusAndSaysWhetherItHasIt) {
  TestWindow t(200, 100, true);
  uiBox* box = uiNewVerticalBox();
  uiButton* a = uiNewButton("a");
  uiButton* b = uiNewButton("b");
  uiBoxAppend(box, uiControl(a), 0);
  uiBoxAppend(box, uiControl(b), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  // Focus checks need an active window, and showing one does not promise that it becomes active.
  SetActiveWindow(hwnd_of(t.w));

  uiControlFocus(uiControl(b));
  EXPECT_EQ(GetFocus(), hwnd_of(b));
  EXPECT_TRUE(uiControlHasFocus(uiControl(b)));
  EXPECT_FALSE(uiControlHasFocus(uiControl(a)));

  // Taken out of its window with the focus, it leaves the focus to the window, which stays
  // the active one (not the toolkit's hidden window).
  uiBoxDelete(box, 1);
  uiControlDestroy(uiControl(b));
  EXPECT_EQ(GetActiveWindow(), hwnd_of(t.w));
  EXPECT_EQ(GetFocus(), hwnd_of(t.w));
  uiControlFocus(uiControl(a));
  EXPECT_EQ(GetFocus(), hwnd_of(a));
}

// Asks the window's accessible object for its name and role and joins them as "name|role".
// Failures give a text in brackets, so they show up in a comparison.
std::wstring accessible_name(HWND hwnd) {
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), kIidIAccessible,
                                        reinterpret_cast<void**>(&acc)))) {
    return L"(no object)";
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  // CHILDID_SELF asks about the object itself rather than one of its children.
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const HRESULT hr = acc->get_accName(self, &name);
  VARIANT role;
  VariantInit(&role);
  acc->get_accRole(self, &role);
  acc->Release();
  if (FAILED(hr)) return L"(no name)";
  // A call can succeed and still return no string, which counts as an empty name. The name has to
  // be freed by the caller.
  std::wstring text = name ? std::wstring(name, SysStringLen(name)) : L"";
  SysFreeString(name);
  // A role that is not a number becomes -1.
  return text + L"|" + std::to_wstring(role.vt == VT_I4 ? role.lVal : -1);
}

TEST(Access, AnExplicitNameReplacesTheCaptionAndTheRestOfTheObjectStays) {
  TestWindow t(200, 100, true);
  uiBox* box = uiNewHorizontalBox();
  uiButton* named = uiNewButton(" 退出 ");
  uiButton* plain = uiNewButton(" 刷新 ");
  uiBoxAppend(box, uiControl(named), 0);
  uiBoxAppend(box, uiControl(plain), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  // "name|role": the role, like everything but the name, is the standard object's.
  const std::wstring plain_object = accessible_name(hwnd_of(plain));
  // Keeps the part from the bar on, such as "|43" for a push button, to append to the expected
  // name.
  const std::wstring role = plain_object.substr(plain_object.find(L'|'));
  EXPECT_NE(plain_object.find(L"刷新"), std::wstring::npos) << "the caption, as before";

  uiControlSetAccessibleName(uiControl(named), "退出 Moon 000000deadbeef00");
  EXPECT_EQ(accessible_name(hwnd_of(named)), L"退出 Moon 000000deadbeef00" + role);
  // A space, two characters and a space: the visible caption still has its 4 units.
  EXPECT_EQ(GetWindowTextLengthW(hwnd_of(named)), 4) << "the caption itself stays";

  // A null name takes the explicit one away, and the caption is the name again.
  uiControlSetAccessibleName(uiControl(named), nullptr);
  EXPECT_NE(accessible_name(hwnd_of(named)).find(L"退出"), std::wstring::npos);
  EXPECT_EQ(accessible_name(hwnd_of(named)).find(L"Moon"), std::wstring::npos);
}

// Global because the event callback has no parameter for user data. Each entry is the window that
// announced a change.
std::vector<HWND> g_live_events;

void CALLBACK on_live_event(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  if (object == OBJID_CLIENT) g_live_events.push_back(hwnd);
}

TEST(Access, ALiveLabelAnnouncesEachChangeOfItsText) {
  TestWindow t(200, 100, true);
  uiBox* box = uiNewVerticalBox();
  uiLabel* live = uiNewLabel(" ");
  uiLabel* quiet = uiNewLabel(" ");
  uiBoxAppend(box, uiControl(live), 0);
  uiBoxAppend(box, uiControl(quiet), 0);
  uiWindowSetChild(t.w, uiControl(box));
  uiControlShow(uiControl(t.w));
  uiLabelSetLiveRegion(live, 1);
  g_live_events.clear();
  // Out-of-context events arrive through this thread's message queue, so none is seen until the
  // loop below pumps. The process ID keeps other programs' events out.
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED,
                                       EVENT_OBJECT_LIVEREGIONCHANGED, nullptr, on_live_event,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);

  uiLabelSetText(live, "正在加入...");
  uiLabelSetText(live, "正在加入...");  // the same text: nothing to tell
  uiLabelSetText(quiet, "not live");
  uiLabelSetText(live, "已加入");
  // Waits at most 5 seconds and stops as soon as both expected events are in, so a missing one
  // fails the test instead of hanging it.
  const ULONGLONG until = GetTickCount64() + 5000;
  while (g_live_events.size() < 2 && GetTickCount64() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  // One more round after the two events, so that a superfluous third from the repeated text or the
  // quiet label would be caught.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  UnhookWinEvent(hook);
  // Exactly two entries, both from the live label: one for each text that differed from the one
  // before.
  EXPECT_EQ(g_live_events, (std::vector<HWND>{hwnd_of(live), hwnd_of(live)}));
}

TEST(Controls, DisablingAContainerDisablesWhatItHolds) {
  uiBox* box = uiNewVerticalBox();
  uiButton* button = uiNewButton("b");
  uiBoxAppend(box, uiControl(button), 0);
  uiControlDisable(uiControl(box));
  EXPECT_FALSE(IsWindowEnabled(hwnd_of(button)));
  // A control keeps its own state apart from its container's. The window is enabled only if both
  // allow it, which is why enabling the box is enough below.
  EXPECT_TRUE(uiControlEnabled(uiControl(button))) << "its own state is kept";
  uiControlEnable(uiControl(box));
  EXPECT_TRUE(IsWindowEnabled(hwnd_of(button)));
  uiControlDisable(uiControl(button));
  EXPECT_FALSE(IsWindowEnabled(hwnd_of(button)));
  // Takes the button with it; the box was never put in a window.
  uiControlDestroy(uiControl(box));
}

// Pumps until no message is left, painting included.
void pump() {
  MSG msg;
  // Paint messages come after the other messages, so an empty queue means the pending painting is
  // done as well.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Returns the picture as 32-bit values, either copied from `source` or, when `print_from` is
// given, drawn anew by that window.
std::vector<COLORREF> pixels(HDC source, int w, int h, HWND print_from) {
  BITMAPINFO info{};
  // The negative height makes the rows run from top to bottom; at 32 bits a pixel each one fills a
  // COLORREF-sized element.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  if (print_from) {
    PrintWindow(print_from, dc, 0);
  } else {
    BitBlt(dc, 0, 0, w, h, source, 0, 0, SRCCOPY);
  }
  // GDI may hold drawing calls back, so they are flushed before the bits are read directly.
  GdiFlush();
  // Copied out here because the bits go with the bitmap when it is deleted.
  std::vector<COLORREF> out(static_cast<const COLORREF*>(bits),
                            static_cast<const COLORREF*>(bits) + static_cast<size_t>(w) * h);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

// True when what the screen shows of the control is what the control draws now: a control
// moved without being repainted still shows the old picture (or its parent's background).
bool screen_matches_drawing(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  // A window device context covers the whole control with its border, the same area as
  // GetWindowRect and PrintWindow.
  HDC screen = GetWindowDC(hwnd);
  const std::vector<COLORREF> shown = pixels(screen, width(r), height(r), nullptr);
  ReleaseDC(hwnd, screen);
  return shown == pixels(nullptr, width(r), height(r), hwnd);
}

TEST(Repaint, ALongerLabelTextKeepsTheWindowWidthAndEveryControlIsRedrawn) {
  // At its minimum height: a second line of status moves everything below it down.
  TestWindow t(200, 10, true);
  uiBox* root = uiNewVerticalBox();
  uiBoxSetPadded(root, 1);
  uiLabel* status = uiNewLabel(" ");
  uiBoxAppend(root, uiControl(status), 0);
  uiGroup* group = uiNewGroup("");
  uiBox* list = uiNewVerticalBox();
  uiBox* row = uiNewHorizontalBox();
  uiBoxSetPadded(row, 1);
  uiLabel* row_label = uiNewLabel("1. 0000006f3b2a9c41");
  uiButton* leave = uiNewButton(" 退出 ");
  uiBoxAppend(row, uiControl(row_label), 1);
  uiBoxAppend(row, uiControl(leave), 0);
  uiBoxAppend(list, uiControl(row), 0);
  uiGroupSetChild(group, uiControl(list));
  uiBoxAppend(root, uiControl(group), 1);
  uiBox* buttons = uiNewHorizontalBox();
  uiBoxSetPadded(buttons, 1);
  // An empty stretchy box takes up the spare width and pushes the two buttons to the right.
  uiBoxAppend(buttons, uiControl(uiNewHorizontalBox()), 1);
  uiButton* refresh = uiNewButton(" 刷新 ");
  uiButton* close = uiNewButton(" 关闭 ");
  uiBoxAppend(buttons, uiControl(refresh), 0);
  uiBoxAppend(buttons, uiControl(close), 0);
  uiBoxAppend(root, uiControl(buttons), 0);
  uiWindowSetChild(t.w, uiControl(root));
  uiControlShow(uiControl(t.w));
  // Keeps the window above others, whose pixels would otherwise be copied in place of the
  // controls'.
  SetWindowPos(hwnd_of(t.w), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  UpdateWindow(hwnd_of(t.w));
  // Finishes the first painting, so that what is checked later comes from the text change.
  pump();
  const RECT before = client_of(t.w);

  const std::string path = "C:\\users\\张三 test\\下载\\" + std::string(300, 'x') + ".moon";
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_of(t.w), MONITOR_DEFAULTTONEAREST), &monitor);
  struct Case {
    std::string text;
    bool same_width;  // one line keeps the width; several lines are never cut
  };
  // The cases follow one another in the same window. The one that may widen it comes last, since
  // the others compare with the width at the start.
  const Case cases[] = {
      {"已上传 moon：" + path, true},
      {"第一行\n第二行", true},  // moves everything below it down
      {"第一行\n" + path, false},
  };
  for (const Case& c : cases) {
    const std::string& text = c.text;
    SCOPED_TRACE(text.substr(0, 20));
    uiLabelSetText(status, text.c_str());
    pump();

    const RECT client = client_of(t.w);
    if (c.same_width) {
      EXPECT_EQ(width(client), width(before)) << "a line set later does not widen the window";
    } else {
      RECT frame{};
      GetWindowRect(hwnd_of(t.w), &frame);
      // The whole frame is measured, not the client area, since the borders must fit into the work
      // area too.
      EXPECT_LE(width(frame), width(monitor.rcWork)) << "wider than the screen";
    }
    const Units u = units_at(96);
    // At least one line of 8 units, or two if the text has a line break; more is allowed, since a
    // long line may wrap.
    EXPECT_GE(height(rect_of(status)), u.y(8) * (text.find('\n') == std::string::npos ? 1 : 2));
    const std::pair<const char*, void*> leaves[] = {
        {"status", status}, {"row label", row_label}, {"退出", leave},
        {"刷新", refresh},  {"关闭", close}};
    for (const auto& [name, control] : leaves) {
      const RECT r = rect_of(control);
      RECT inside{};
      // The part of the control inside the client area equals the control itself only if nothing
      // sticks out.
      IntersectRect(&inside, &client, &r);
      EXPECT_TRUE(EqualRect(&inside, &r)) << name << " is outside the client area";
      EXPECT_TRUE(screen_matches_drawing(hwnd_of(control))) << name << " was not repainted";
    }
    // Neighbours must stay apart at each level: the rows of the window, the parts of the list row
    // and the buttons.
    EXPECT_FALSE(overlap(rect_of(status), rect_of(group)));
    EXPECT_FALSE(overlap(rect_of(group), rect_of(buttons)));
    EXPECT_FALSE(overlap(rect_of(row_label), rect_of(leave)));
    EXPECT_FALSE(overlap(rect_of(refresh), rect_of(close)));
  }
}

}  // namespace
