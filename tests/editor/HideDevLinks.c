/* Preloaded into a test's host process to stand in for a machine without -dev packages: dlopen of a bare
   "libNAME.so" (the link only a -dev package installs) fails as if the file were missing. Versioned names
   ("libNAME.so.0") and full paths load as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen (const char* file, int mode)
{
    static void* (*next) (const char*, int);
    if (next == NULL)
        next = (void* (*) (const char*, int)) dlsym (RTLD_NEXT, "dlopen");

    if (file != NULL && strchr (file, '/') == NULL)
    {
        const size_t length = strlen (file);
        if (length > 3 && strcmp (file + length - 3, ".so") == 0)
            return NULL;
    }
    return next (file, mode);
}
