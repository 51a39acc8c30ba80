// memlab's evaluate_expression: muParser's, from memlab_expr.so, loaded by
// the first deck that has an {expression}.
#include <stdexcept>
#include <vector>

#include "expression.h"
#include "modules.h"

namespace memcircuit {

double evaluate_expression(const std::string& text, const std::map<std::string, double>& names)
{
    MlExprModuleEval eval = nullptr;
    try {
        eval = reinterpret_cast<MlExprModuleEval>(memlab::module_export("memlab_expr.so", "the expression evaluator", ML_EXPR_MODULE_EVAL_SYMBOL));
    } catch (const std::runtime_error& e) {
        throw ExpressionError(e.what()); // told with the deck and line of the expression
    }
    std::vector<const char*> keys;
    std::vector<double> values;
    for (const auto& [name, value] : names) {
        keys.push_back(name.c_str());
        values.push_back(value);
    }
    double result = 0.0;
    char message[512] = "";
    if (eval(text.c_str(), keys.size(), keys.data(), values.data(), &result, message, sizeof message) != 0) throw ExpressionError(message);
    return result;
}

} // namespace memcircuit
