// ox_client.cpp - the management client record of the process.
#include "platform/ox_client.h"

extern "C" struct ox_client ox_client_data;
struct ox_client ox_client_data;
