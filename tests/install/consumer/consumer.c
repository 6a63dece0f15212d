/* Encodes a name through the installed library. */
#include <orvex-ui-util.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char key[LOGIN_LOCK_HEXUSER_SIZE];
    login_lock_get_hexuser(key, "root");
    puts(key);
    return strcmp(key, "114 111 111 116 ") != 0;
}
