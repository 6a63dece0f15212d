/* The public header compiles as C99 and its declarations link from C. */
#include "orvex-ui-util.h"

int orvex_c99_hexuser_of_root(char *dst);

int orvex_c99_hexuser_of_root(char *dst)
{
    login_lock_record record = {{0}, 0, 0};
    login_lock_get_hexuser(dst, "root");
    return (int)sizeof record.ll_user;
}
