// The command rows of one family: parsing previews, parse detail, processor tests and stored patterns.

#include "app/app.h"

namespace brindlex::app {

void add_parse_commands(CommandTable&) {}

}  // namespace brindlex::app
