// ui-util - unlock operations on the lock-out store.
#include "orvex-ui-util.h"
#include "sandbox.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "unlock") == 0) {
        int rc = std::strcmp(argv[2], "--all") == 0 ? login_lock_clear_all() : login_lock_clear(argv[2]);
        std::printf("%s\n", rc == 0 ? "unlocked" : rc == 1 ? "was not locked" : "failed");
        return rc < 0 ? 1 : 0;
    }
    std::fprintf(stderr, "usage: ui-util unlock USER|--all\n");
    return 2;
}
