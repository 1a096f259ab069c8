// The command rows of one family: desktop services: window operations, dialogs, credential store, opener, restart.

#include "app/app.h"

namespace brindlex::app {

void add_desktop_commands(CommandTable&) {}

}  // namespace brindlex::app
