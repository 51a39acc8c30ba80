// The value of a deck's {expression}: + - * / ^, parentheses, the usual
// functions, pi, and the names given. The deck reader calls this one
// function; a program links the evaluator it wants (memcircuit_muparser, or
// memlab's, which loads it from a module on first use).
#ifndef ML_CIRCUIT_EXPRESSION_H
#define ML_CIRCUIT_EXPRESSION_H

#include <map>
#include <stdexcept>
#include <string>

namespace memcircuit {

struct ExpressionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ExpressionError with the evaluator's message (without the text).
double evaluate_expression(const std::string& text, const std::map<std::string, double>& names);

} // namespace memcircuit

#endif
