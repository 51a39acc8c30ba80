// Entry point of memlab_fit.so (see modules.h).
#include <cstring>
#include <exception>
#include <new>

#include "commands.h"
#include "modules.h"

// Runs the fit command and passes its status through, turning std::exception failures into -1 with
// a text in message, cut to fit and terminated.
extern "C" __attribute__((visibility("default"))) int memlab_fit_module_run(const memlab::FitCommand& command, char* message,
                                                                            unsigned long message_size)
{
    auto say = [&](const char* text) {
        if (!message_size) return;
        std::strncpy(message, text, message_size - 1);
        message[message_size - 1] = '\0';
    };
    try {
        return memlab::fit(command);
    } catch (const std::bad_alloc&) {
        // Caught apart from the others to give a plain text.
        say("out of memory");
    } catch (const std::exception& e) {
        say(e.what());
    }
    return -1;
}
