// Constant description of one equation-based component: everything the shared
// registration routine needs to declare the component to the host. A component
// file is these tables plus its method functions.
#ifndef ML_RUNTIME_COMPONENT_H
#define ML_RUNTIME_COMPONENT_H

#include "ne_records.h"

// Build target of the plug-in: selects component paths and per-target zeros.
#define ML_TARGET_WIN32 1
#define ML_TARGET_WIN64 2
#define ML_TARGET_MACI64 3

#if !defined(ML_TARGET)
#error "ML_TARGET must be set to ML_TARGET_WIN32, ML_TARGET_WIN64 or ML_TARGET_MACI64"
#endif

#if ML_TARGET == ML_TARGET_WIN32
#define ML_PATH(win32, win64, maci64) win32
#elif ML_TARGET == ML_TARGET_WIN64
#define ML_PATH(win32, win64, maci64) win64
#elif ML_TARGET == ML_TARGET_MACI64
#define ML_PATH(win32, win64, maci64) maci64
#else
#error "unknown ML_TARGET"
#endif

// The constant zero that 64-bit builds write as -0.0 and the 32-bit Windows
// build writes as +0.0, where a component says so.
#if ML_TARGET == ML_TARGET_WIN32
static const double ml_target_zero = 0.0;
#else
static const double ml_target_zero = -0.0;
#endif

#define ML_COUNT(array) ((int32_t)(sizeof(array) / sizeof((array)[0])))

// One SourceRange: begin_line:begin_column-end_line:end_column.
#define ML_RANGE(path, bl, bc, el, ec) \
    {                                  \
        path, bl, bc, el, ec, 0        \
    }

// One ZcDataEntry for signal k.
#define ML_ZC_DATA(k)    \
    {                    \
        "", 1, k, "", "" \
    }

// One equation. differential is the input index of its differential variable,
// or ML_ALGEBRAIC. A null method is not registered.
#define ML_ALGEBRAIC (-1)

struct EquationDef {
    int32_t differential;
    NeRowFn c1;     // parameter-method slot 0
    NeValueFn m;    // slot 0
    NeListFn dm_p;  // slot 1
    NeValueFn f;    // slot 3
    NeFlagFn vmf;   // slot 4
    NeFlagFn vmm;   // slot 6
    NeListFn df_p;  // slot 7
    NeValueFn df;   // slot 8
    NeListFn tdf_p; // slot 9
};

struct ComponentDef {
    const char* const* variables; // element variables, after the time
    int32_t n_variables;
    const char* const* parameters; // component parameters, after the node parameters
    int32_t n_parameters;
    const SourceRange* eq_range; // one per equation
    const EquationDef* equations;
    int32_t n_equations;
    const SourceRange* zc_range; // one per zero-crossing signal, or null
    const ZcDataEntry* zc_data;  // one per zero-crossing signal, or null
    int32_t n_zc;
    NeValueFn zc; // eqn_zc, or null
    int32_t n_modes;
    NeListFn mode; // eqn_mode, or null
};

// Node parameters that occupy ParamRecord slots 0 to 3.
#define ML_NODE_PARAMETERS 4

// Compile-time tie of an index enum to its name table: ML_TIE(table, first,
// {ENUMERATOR, "name"}, ...) fails to compile unless the pairs list the whole
// table in order and each enumerator equals first plus its entry's position.
// first is ML_NODE_PARAMETERS for parameters and 1 for the element variables
// (input 0 is the time).
struct MlTie {
    int32_t index;
    const char* name;
};

static constexpr bool ml_same_name(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <int32_t N, int32_t K>
static constexpr bool ml_tied(const char* const (&table)[N], int32_t first, const MlTie (&pairs)[K])
{
    if (N != K) {
        return false;
    }
    for (int32_t k = 0; k < K; ++k) {
        if (pairs[k].index != first + k || !ml_same_name(table[k], pairs[k].name)) {
            return false;
        }
    }
    return true;
}

#define ML_TIE(table, first, ...) \
    static_assert(ml_tied(table, first, {__VA_ARGS__}), #table " and its index enum differ")

// Smaller of two zero-crossing operands, with the operand that a tie (or a
// NaN in either operand) gives fixed: the first, or the second.
static inline double ml_min_tie_first(double a, double b)
{
    if (a > b) {
        return b;
    }
    return a;
}

static inline double ml_min_tie_second(double a, double b)
{
    return ml_min_tie_first(b, a);
}

// Writes a constant index list (closed by NE_LIST_END) to a host buffer.
static inline void ml_put_list(int32_t* out, const int32_t* list)
{
    int32_t k = 0;
    do {
        out[k] = list[k];
    } while (list[k++] != NE_LIST_END);
}

// Writes n constant doubles to a host buffer.
static inline void ml_put_values(double* out, const double* values, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        out[k] = values[k];
    }
}

#endif
