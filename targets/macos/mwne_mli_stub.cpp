// Link-time stand-in of the host's equation-network library for the macOS
// bundles: every operation of ne_host.h, defined from those declarations so
// the compiler checks each signature. Bundles are only linked against it; the
// host's own library answers the calls when a bundle is loaded.
#include "ne_host.h"

extern "C" {

NeGroup ne_builder_add_group(NeBuilder) { return 0; }
NeVariable ne_builder_get_time(NeBuilder) { return 0; }
NeVariable ne_builder_get_element_variable(NeBuilder, const char*, int32_t) { return 0; }
void ne_eqn_group_add_input(NeGroup, NeVariable) { }
void ne_eqn_group_set_zc_ranges(NeGroup, const SourceRange*, int32_t, const ZcDataEntry*, int32_t) { }
NeEquation ne_eqn_group_add_equation(NeGroup) { return 0; }
void ne_eqn_add_range(NeEquation, const SourceRange*, int32_t) { }
void ne_eqn_set_differential(NeEquation, int32_t) { }
void ne_eqn_set_method(NeEquation, int32_t, NeAnyFn) { }
void ne_eqn_set_param_method(NeEquation, int32_t, NeRowFn) { }
void ne_eqn_group_set_method_size(NeGroup, int32_t, int32_t) { }
void ne_eqn_group_set_method(NeGroup, int32_t, NeAnyFn) { }
void ne_eqn_group_set_setup_cleanup_fcn(NeGroup, NeSetupFn, NeCleanupFn) { }
const double* ne_eqn_get_parameter(NeParamHandle, const char*) { return 0; }

} // extern "C"
