/* Entry point of a plug-in module. Plug-ins hold only constant tables and
   pure functions, so there is nothing to initialise or tear down, and the C
   runtime's start-up code (with its allocator and stdio imports) is left out. */
#include <windows.h>

BOOL WINAPI ml_module_entry(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
