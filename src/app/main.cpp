/*
 * Passes the arguments to main_entry and exits with the status it returns.
 */
#include "app/app.h"

int main(int argc, char** argv) {
  return brindlex::app::main_entry(argc, argv);
}
