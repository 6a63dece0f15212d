/*
 * ox_client.h - the management client record: which management client the
 * calling process serves.
 *
 * A management daemon fills ox_client_data when it takes a client on; in
 * any other process it stays zero (no client).
 */
#ifndef PLATFORM_OX_CLIENT_H
#define PLATFORM_OX_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ox_client {
    int32_t oc_pid; /* the client's process id */
};

extern struct ox_client ox_client_data;

#ifdef __cplusplus
}
#endif

#endif
