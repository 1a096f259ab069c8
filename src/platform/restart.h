#pragma once
// Restarting the program in place: the same process (same pid) runs the
// program file again with the original arguments.

#include <string>
#include <vector>

#include "records/result.h"

namespace brindlex::platform {

// Remembers the arguments and resolves the program file (/proc/self/exe) now:
// after an update replaced the file, the restart must run the new one. Call
// once, at the start of the process.
void remember_start(int argc, char** argv);

// The program file remembered at start (empty before remember_start, or when
// /proc/self/exe could not be read): the file an update replaces.
std::string started_program_file();

// Marks every descriptor above standard error close-on-exec (the instance
// lock, sockets and listeners are freed by the exec), then executes the
// remembered program file, or /proc/self/exe when that file is gone. Returns
// only when the exec failed.
Status restart_process();

}  // namespace brindlex::platform
