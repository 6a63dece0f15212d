// export.h - marks the definitions that form the library's C interface.
//
// The library is built with hidden visibility; only what is marked here, and
// named in the linker version script, is exported.
#ifndef ORVEX_UI_UTIL_EXPORT_H
#define ORVEX_UI_UTIL_EXPORT_H

#define ORVEX_EXPORT extern "C" __attribute__((visibility("default")))

#endif
