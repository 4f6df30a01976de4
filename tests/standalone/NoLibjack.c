/* Preloaded into the Standalone to stand in for a machine without JACK: dlopen of any libjack fails as if no
   JACK library were installed. Everything else loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void* dlopen (const char* file, int mode)
{
    static void* (*next) (const char*, int);
    if (next == NULL)
        next = (void* (*) (const char*, int) ) dlsym (RTLD_NEXT, "dlopen");

    if (file != NULL)
    {
        const char* name = strrchr (file, '/');
        if (strncmp (name != NULL ? name + 1 : file, "libjack", 7) == 0)
            return NULL;
    }
    return next (file, mode);
}
