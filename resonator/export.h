/* Symbols marked TAP_EXPORT form the plug-ins' C interface; everything else
   is compiled with hidden visibility and a linker version script keeps it
   out of the dynamic symbol table. On Windows a module-definition file,
   made from the same list, names the exports instead. */
#ifndef TAP_EXPORT_H
#define TAP_EXPORT_H

#ifdef _WIN32
#define TAP_EXPORT
#else
#define TAP_EXPORT __attribute__((visibility("default")))
#endif

#endif
