// The command rows of one family: export and import of library items.

#include "app/app.h"

namespace brindlex::app {

void add_export_commands(CommandTable&) {}

}  // namespace brindlex::app
