/*
 * Turns small MenuItem trees into native arrays with convert_menu and checks what comes back, then
 * calls entry callbacks by hand to see which actions run. A native array carries no length: it
 * ends at the first entry whose text is null, and shape and length both walk to that point. The
 * entries hold raw pointers, so each test keeps its ConvertedMenu alive while it reads them.
 */
#include "tray/menu_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrane {
namespace {

// Null text gives an empty string, just as an empty label does, so a test that must tell them
// apart looks at the pointer itself.
std::u16string label_of(const NativeMenuEntry& e) { return e.text ? std::u16string(e.text) : u""; }

// The labels of an array up to its terminator, separators shown as "-", a submenu as
// "label[children]".
std::u16string shape(const NativeMenuEntry* array) {
  std::u16string out;
  // Only null text ends the walk; an empty label does not. The recursion passes no length either,
  // so a child array needs its own terminator: B over b1 and b2 comes out as "B[b1,b2]".
  for (const NativeMenuEntry* e = array; e->text != nullptr; ++e) {
    if (!out.empty()) out += u",";
    out += label_of(*e);
    if (e->submenu) {
      out += u'[';
      out += shape(e->submenu);
      out += u']';
    }
  }
  return out;
}

size_t length(const std::vector<NativeMenuEntry>& array) {
  size_t n = 0;
  while (array[n].text != nullptr) ++n;
  return n;
}

TEST(ConvertMenu, EntrySeparatorEntryGivesFourEntriesWithTerminator) {
  ConvertedMenu m = convert_menu(
      {MenuItem::entry("已复制"), MenuItem::separator(), MenuItem::entry("退出")});

  // Three items plus the terminator, which has no element in keep_alive.
  ASSERT_EQ(m.array.size(), 4u);
  EXPECT_EQ(m.keep_alive.size(), 3u);
  EXPECT_EQ(shape(m.array.data()), u"已复制,-,退出");

  const NativeMenuEntry& sep = m.array[1];
  EXPECT_STREQ(sep.narrow_text, "-");
  EXPECT_EQ(m.array[0].narrow_text, nullptr);

  const NativeMenuEntry& end = m.array[3];
  EXPECT_EQ(end.text, nullptr);
  EXPECT_EQ(end.narrow_text, nullptr);
  EXPECT_EQ(end.submenu, nullptr);
  EXPECT_EQ(end.context, nullptr);
  // The loop takes in the terminator, whose callback is set like the others although its remaining
  // pointers are null.
  for (const NativeMenuEntry& e : m.array) EXPECT_EQ(e.callback, &entry_trampoline);
}

TEST(ConvertMenu, FlagsFollowTheItemKind) {
  struct Case {
    const char* name;
    MenuItem item;
    int disabled;
    int checked;
  };
  std::vector<Case> cases;
  cases.push_back({"plain entry", MenuItem::entry("a"), 0, 0});
  // The third argument sets checked and the fourth disabled, as this row and the next show.
  cases.push_back({"checked entry", MenuItem::entry("a", {}, true, false), 0, 1});
  cases.push_back({"disabled entry", MenuItem::entry("a", {}, false, true), 1, 0});
  cases.push_back({"checked submenu",
                   MenuItem::submenu("s", {MenuItem::entry("c")}, true), 0, 1});
  MenuItem disabled_submenu = MenuItem::submenu("s", {MenuItem::entry("c")});
  disabled_submenu.disabled = true;  // a submenu is never shown disabled
  cases.push_back({"submenu ignores disabled", std::move(disabled_submenu), 0, 0});
  MenuItem separator = MenuItem::separator();
  separator.checked = true;
  separator.disabled = true;
  cases.push_back({"separator carries no flags", std::move(separator), 0, 0});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Menu menu;
    menu.push_back(std::move(c.item));
    ConvertedMenu m = convert_menu(std::move(menu));
    ASSERT_EQ(length(m.array), 1u);
    EXPECT_EQ(m.array[0].disabled, c.disabled);
    EXPECT_EQ(m.array[0].checked, c.checked);
  }
}

TEST(ConvertMenu, EmptySubmenusVanishAndNestedOnesKeepTheirChildren) {
  Menu menu;
  menu.push_back(MenuItem::entry("A"));
  menu.push_back(MenuItem::submenu("空", {}));
  menu.push_back(MenuItem::submenu("only empty", {MenuItem::submenu("inner", {})}));
  menu.push_back(MenuItem::submenu(
      "B", {MenuItem::entry("b1"), MenuItem::submenu("b2", {MenuItem::entry("x")})}));
  menu.push_back(MenuItem::entry("C"));

  ConvertedMenu m = convert_menu(std::move(menu));

  EXPECT_EQ(shape(m.array.data()), u"A,B[b1,b2[x]],C");
  // Five items go in and two vanish: the first empty submenu, and "only empty", which loses its
  // only child. B therefore sits at index 1, not 3.
  ASSERT_EQ(m.keep_alive.size(), 3u);
  const KeepAlive& b = m.keep_alive[1];
  EXPECT_EQ(b.children.size(), 2u);
  EXPECT_EQ(b.entry.submenu, b.children_array.data());
  EXPECT_EQ(b.children_array.back().text, nullptr);
}

TEST(ConvertMenu, LabelsAreUtf16AndNulTerminated) {
  // "网络 " + emoji (a surrogate pair in UTF-16) and an invalid byte that becomes U+FFFD.
  ConvertedMenu m = convert_menu({MenuItem::entry("网络 \xF0\x9F\x9A\x80\xFF")});
  EXPECT_EQ(label_of(m.array[0]), u"网络 \U0001F680\uFFFD");
  ConvertedMenu empty = convert_menu({MenuItem::entry("")});
  // An empty label must still point at a NUL, since a null pointer here would end the array and
  // hide the entries after it.
  ASSERT_NE(empty.array[0].text, nullptr);
  EXPECT_EQ(empty.array[0].text[0], u'\0');
}

TEST(ConvertMenu, PointersSurviveMovingTheResult) {
  // Short labels would live inside a string object and move with it; the arrays must keep
  // pointing at storage that stays put (AddressSanitizer sees any dangling read).
  std::vector<ConvertedMenu> kept;
  // Nothing is reserved, so growth can relocate results already stored; they are read only after
  // the last push.
  for (int i = 0; i < 8; ++i) {
    kept.push_back(convert_menu(
        {MenuItem::entry("x"), MenuItem::submenu("s", {MenuItem::entry("y")})}));
  }
  for (const ConvertedMenu& m : kept) EXPECT_EQ(shape(m.array.data()), u"x,s[y]");
}

TEST(EntryTrampoline, RunsTheActionEveryTimeAndIgnoresEntriesWithout) {
  int runs = 0;
  ConvertedMenu m = convert_menu({MenuItem::entry("go", [&runs] { ++runs; }),
                                  MenuItem::entry("info"), MenuItem::separator()});
  ASSERT_NE(m.array[0].context, nullptr);
  EXPECT_EQ(m.array[1].context, nullptr);

  // Four calls, terminator included, but only "go" has an action, so runs is 1 here. The direct
  // call below makes it 2, and the null entry must add nothing.
  for (const NativeMenuEntry& e : m.array) e.callback(&e);
  m.array[0].callback(&m.array[0]);
  entry_trampoline(nullptr);

  EXPECT_EQ(runs, 2);
}

TEST(EntryTrampoline, ActionsAreReleasedWithTheConvertedMenu) {
  auto shared = std::make_shared<int>(7);
  std::weak_ptr<int> watch = shared;
  {
    ConvertedMenu m = convert_menu(
        {MenuItem::submenu("s", {MenuItem::entry("a", [shared] { (void)*shared; })})});
    // The temporary items died with the statement above, so once this reference goes, only the
    // action inside m keeps the int alive.
    shared.reset();
    EXPECT_FALSE(watch.expired()) << "the menu's action holds the only reference";
    const NativeMenuEntry* child = m.array[0].submenu;
    child->callback(child);
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kestrane
