// version_record.cpp - the version record read by the system's
// version-reporting tools, filled from the values CMake computed at
// configure time (version_record_values.h).  No function reads it.
//
// The public header declares both records as plain byte arrays; this file
// gives them their field layout instead, so it does not include that header.
#include "version_record_values.h"

#include <cstddef>

#define ORVEX_NAME "LIBORVEX-UI-UTIL"
#define ORVEX_NOTICE_1 "Copyright (c) 2026 Orvex Networks. All rights reserved.\n"
#define ORVEX_NOTICE_2 "Use is subject to the terms of the Orvex software license.\n"

namespace orvex {

// Every field is a byte array, so the layout has no padding; the offsets
// are checked below.
struct VersionRecord {
    char magic[5];
    unsigned char kind;
    unsigned char format_version[2]; // big-endian
    unsigned char reserved[2];
    char release[128];
    char build_kind[32];
    char account[16];
    char date[32];
    char what[260];
    char banner[512];
    char what_host[516];
    char host[32];
    char dir[256];
    char name[66];
};

static_assert(offsetof(VersionRecord, release) == 10);
static_assert(offsetof(VersionRecord, build_kind) == 138);
static_assert(offsetof(VersionRecord, account) == 170);
static_assert(offsetof(VersionRecord, date) == 186);
static_assert(offsetof(VersionRecord, what) == 218);
static_assert(offsetof(VersionRecord, banner) == 478);
static_assert(offsetof(VersionRecord, what_host) == 990);
static_assert(offsetof(VersionRecord, host) == 1506);
static_assert(offsetof(VersionRecord, dir) == 1538);
static_assert(offsetof(VersionRecord, name) == 1794);
static_assert(sizeof(VersionRecord) == 1860);

} // namespace orvex

#pragma GCC visibility push(default)
extern "C" {

orvex::VersionRecord orvex_eba83027_liborvex_ui_util_sw_version = {
    {'@', 'V', 'Y', 'K', 'R'},
    0x17,
    {0x00, 0x04},
    {0, 0},
    ORVEX_VR_RELEASE,
    ORVEX_VR_KIND,
    ORVEX_VR_ACCOUNT,
    ORVEX_VR_DATE,
    "@(#)" ORVEX_NAME " release " ORVEX_VR_RELEASE " built by " ORVEX_VR_ACCOUNT " on " ORVEX_VR_DATE,
    ORVEX_NAME " release " ORVEX_VR_RELEASE "\n"
    "Built by " ORVEX_VR_ACCOUNT " on " ORVEX_VR_DATE "\n"
    ORVEX_NOTICE_1 ORVEX_NOTICE_2,
    "@(#)" ORVEX_VR_HOST ":" ORVEX_VR_DIR,
    ORVEX_VR_HOST,
    ORVEX_VR_DIR,
    ORVEX_NAME,
};

unsigned char sw_version[sizeof(orvex::VersionRecord)];

} // extern "C"
#pragma GCC visibility pop
