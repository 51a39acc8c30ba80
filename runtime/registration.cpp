/*
 * Turns a component's constant tables into host calls, along two separate paths. Registration
 * creates the group, adds its inputs, then its equations, then the zero-crossing and mode methods,
 * and last hands over the setup and cleanup functions. Instance setup builds a flat array of
 * doubles, filled by parameter name, which cleanup releases. The positions in the tables fix both
 * the input indices and the record slots, so reordering a table changes what the method functions
 * read.
 */
#include "registration.h"

// The order gives record slots 0 to 3; component parameters follow from slot 4.
static const char* const ml_node_parameters[ML_NODE_PARAMETERS] = {
    "p.Temperature",
    "p.GMIN",
    "n.Temperature",
    "n.GMIN",
};

static void ml_register_equation(NeGroup group, const ComponentDef* def, int32_t k)
{
    const EquationDef* e = &def->equations[k];
    NeEquation eq = ne_eqn_group_add_equation(group);
    ne_eqn_add_range(eq, def->eq_range, k);
    if (e->differential != ML_ALGEBRAIC) {
        ne_eqn_set_differential(eq, e->differential);
    }
    if (e->c1) {
        ne_eqn_set_param_method(eq, 0, e->c1);
    }
    // Slots in ascending order; absent methods are not registered.
    if (e->m) ne_eqn_set_method(eq, NE_SLOT_M, (NeAnyFn)e->m);
    if (e->dm_p) ne_eqn_set_method(eq, NE_SLOT_DM_P, (NeAnyFn)e->dm_p);
    if (e->f) ne_eqn_set_method(eq, NE_SLOT_F, (NeAnyFn)e->f);
    if (e->vmf) ne_eqn_set_method(eq, NE_SLOT_VMF, (NeAnyFn)e->vmf);
    if (e->vmm) ne_eqn_set_method(eq, NE_SLOT_VMM, (NeAnyFn)e->vmm);
    if (e->df_p) ne_eqn_set_method(eq, NE_SLOT_DF_P, (NeAnyFn)e->df_p);
    if (e->df) ne_eqn_set_method(eq, NE_SLOT_DF, (NeAnyFn)e->df);
    if (e->tdf_p) ne_eqn_set_method(eq, NE_SLOT_TDF_P, (NeAnyFn)e->tdf_p);
}

NeGroup ml_register_group(NeBuilder builder, const ComponentDef* def, NeSetupFn setup, NeCleanupFn cleanup)
{
    NeGroup group = ne_builder_add_group(builder);
    ne_eqn_group_add_input(group, ne_builder_get_time(builder));
    // The time is already input 0, so variables[k] becomes input k + 1, the numbering that an
    // equation's differential index uses.
    for (int32_t k = 0; k < def->n_variables; ++k) {
        NeVariable variable = ne_builder_get_element_variable(builder, def->variables[k], 0);
        ne_eqn_group_add_input(group, variable);
    }
    ne_eqn_group_set_zc_ranges(group, def->zc_range, def->n_zc, def->zc_data, def->n_zc);
    for (int32_t k = 0; k < def->n_equations; ++k) {
        ml_register_equation(group, def, k);
    }
    // With no signals, neither the zero-crossing nor the mode method is registered, whatever the
    // table holds for them.
    if (def->n_zc > 0) {
        ne_eqn_group_set_method_size(group, NE_GROUP_ZC, def->n_zc);
        ne_eqn_group_set_method(group, NE_GROUP_ZC, (NeAnyFn)def->zc);
        ne_eqn_group_set_method_size(group, NE_GROUP_MODE, def->n_modes);
        ne_eqn_group_set_method(group, NE_GROUP_MODE, (NeAnyFn)def->mode);
    }
    ne_eqn_group_set_setup_cleanup_fcn(group, setup, cleanup);
    return group;
}

static void ml_fill_slot(double* record, int32_t slot, NeParamHandle handle, const char* name)
{
    // A null lookup leaves the slot at the zero it got from pmf_calloc.
    const double* value = ne_eqn_get_parameter(handle, name);
    if (value) {
        record[slot] = *value;
    }
}

void* ml_setup_params(NeParamHandle handle, const ComponentDef* def)
{
    // With 3 component parameters the record has 7 doubles, and parameters[0] lands in slot 4.
    const int32_t n = ML_NODE_PARAMETERS + def->n_parameters;
    double* record = (double*)pmf_calloc(1, sizeof(double) * (size_t)n);
    if (!record) {
        return 0;
    }
    for (int32_t k = 0; k < ML_NODE_PARAMETERS; ++k) {
        ml_fill_slot(record, k, handle, ml_node_parameters[k]);
    }
    for (int32_t k = 0; k < def->n_parameters; ++k) {
        ml_fill_slot(record, ML_NODE_PARAMETERS + k, handle, def->parameters[k]);
    }
    return record;
}

void ml_cleanup_params(void* record)
{
    pmf_free(record);
}
