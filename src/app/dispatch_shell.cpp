// The command rows of one family: shell services of the page: key-value store, events between windows, page log.

#include "app/app.h"

namespace brindlex::app {

void add_shell_commands(CommandTable&) {}

}  // namespace brindlex::app
