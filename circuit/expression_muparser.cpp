// evaluate_expression by muParser.
#include "expression.h"

// muParser.h uses CHAR_MAX without including <climits>.
#include <climits>
#include <muParser.h>

#include <cmath>

namespace memcircuit {

double evaluate_expression(const std::string& text, const std::map<std::string, double>& names)
{
    try {
        std::map<std::string, double> values = names; // muParser binds variables by address
        mu::Parser p;
        p.DefineConst("pi", M_PI);
        for (auto& [name, value] : values) p.DefineVar(name, &value);
        p.SetExpr(text);
        return p.Eval();
    } catch (const mu::Parser::exception_type& e) {
        throw ExpressionError(e.GetMsg());
    }
}

} // namespace memcircuit
