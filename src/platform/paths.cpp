// paths.cpp - fixed paths of the system's files.
#include "platform/paths.h"

// Under /var/db, beside the system's other state, so that a private /var/db
// (as the tests and the demo use) holds its own commit log.
extern "C" const char *path_vorlane_log_commits(void) { return "/var/db/commits.log"; }
