// Stands in for a second launch of the program: asks the running tray to open its menu.
// Exit status 0 when a tray window was found, 1 otherwise.
#include "native/tray.h"

int main() { return tray_show_running_menu() ? 0 : 1; }
