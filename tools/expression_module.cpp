// Entry point of memlab_expr.so (see modules.h): muParser's evaluator behind a C interface.
#include <cstring>
#include <map>
#include <string>

#include "expression.h"
#include "modules.h"

// Turns the evaluator's exceptions into a C result: 0 with the value in *result, or 1 with the
// exception's text in message, so that no std::exception crosses the C interface.
extern "C" __attribute__((visibility("default"))) int memlab_expr_module_eval(const char* text, unsigned long count,
                                                                              const char* const* names, const double* values,
                                                                              double* result, char* message,
                                                                              unsigned long message_size)
{
    try {
        std::map<std::string, double> named;
        // A name given twice keeps its last value.
        for (unsigned long k = 0; k < count; ++k) named[names[k]] = values[k];
        *result = memcircuit::evaluate_expression(text, named);
        return 0;
    } catch (const std::exception& e) {
        // strncpy adds no terminator when it cuts a long text, so the last byte is set by hand.
        if (message_size) {
            std::strncpy(message, e.what(), message_size - 1);
            message[message_size - 1] = '\0';
        }
        return 1;
    }
}
