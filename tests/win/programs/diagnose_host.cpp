// Runs the connection diagnosis dialog on its own, as the "diagnose" mode of the program
// does, for end-to-end tests and screenshots.
#include "dialogs/dialogs.h"
#include "menu/notices.h"

int main() {
  // The dialog names the menu layer's status texts, which the link line of test programs
  // places before the dialogs library; naming them here pulls them in first.
  static auto* volatile status_text = &kestrane::status_text;
  (void)status_text;
  return kestrane::run_diagnose_dialog();
}
