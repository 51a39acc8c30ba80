// Operations of the host's equation-network library (ne_mli) and utility
// library (physmod_foundation_util) that the plug-ins call.
#ifndef ML_RUNTIME_NE_HOST_H
#define ML_RUNTIME_NE_HOST_H

#include "ne_records.h"

#if defined(_WIN32) && defined(ML_BUILDING_HOST)
// Only a build that defines ML_BUILDING_HOST exports these functions; for a plug-in the macro is
// empty and they are plain external declarations.
#define ML_HOST_API __declspec(dllexport)
#elif defined(ML_BUILDING_HOST)
#define ML_HOST_API __attribute__((visibility("default")))
#else
#define ML_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ne_mli: registration
ML_HOST_API NeGroup ne_builder_add_group(NeBuilder builder);
ML_HOST_API NeVariable ne_builder_get_time(NeBuilder builder);
ML_HOST_API NeVariable ne_builder_get_element_variable(NeBuilder builder, const char* name, int32_t zero);
ML_HOST_API void ne_eqn_group_add_input(NeGroup group, NeVariable variable);
// Each table travels with its own count: n_ranges belongs to ranges and n_data to data.
ML_HOST_API void ne_eqn_group_set_zc_ranges(NeGroup group, const SourceRange* ranges, int32_t n_ranges,
                                            const ZcDataEntry* data, int32_t n_data);
ML_HOST_API NeEquation ne_eqn_group_add_equation(NeGroup group);
ML_HOST_API void ne_eqn_add_range(NeEquation equation, const SourceRange* table, int32_t index);
ML_HOST_API void ne_eqn_set_differential(NeEquation equation, int32_t input);
// Typed methods are cast to NeAnyFn to pass through here. The slot is what tells their real
// signature, and a function must be called through its own type, so slot and function have to
// match.
ML_HOST_API void ne_eqn_set_method(NeEquation equation, int32_t slot, NeAnyFn function);
// Has its own setter because a NeRowFn receives the parameter array directly, not a MethodContext.
ML_HOST_API void ne_eqn_set_param_method(NeEquation equation, int32_t slot, NeRowFn function);
ML_HOST_API void ne_eqn_group_set_method_size(NeGroup group, int32_t slot, int32_t count);
ML_HOST_API void ne_eqn_group_set_method(NeGroup group, int32_t slot, NeAnyFn function);
// The pointer that setup returns has the same untyped form as the record cleanup takes.
ML_HOST_API void ne_eqn_group_set_setup_cleanup_fcn(NeGroup group, NeSetupFn setup, NeCleanupFn cleanup);

// ne_mli: instance parameters
ML_HOST_API const double* ne_eqn_get_parameter(NeParamHandle handle, const char* name);

// physmod_foundation_util
ML_HOST_API void* pmf_calloc(size_t count, size_t size);
ML_HOST_API void pmf_free(void* block);
ML_HOST_API uint8_t pmf_is_finite(double value);

#ifdef __cplusplus
}
#endif

#endif
