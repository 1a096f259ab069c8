// The command rows of one family: processors, pipelines, grok packs and their files.

#include "app/app.h"

namespace brindlex::app {

void add_library_commands(CommandTable&) {}

}  // namespace brindlex::app
