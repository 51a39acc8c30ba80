// Registration and instance setup shared by every plug-in: the calls to the
// host, in their fixed order, driven by a component's constant tables.
#ifndef ML_RUNTIME_REGISTRATION_H
#define ML_RUNTIME_REGISTRATION_H

#include "component.h"
#include "ne_host.h"

// Declares the component's equation group; returns the group handle.
NeGroup ml_register_group(NeBuilder builder, const ComponentDef* def, NeSetupFn setup, NeCleanupFn cleanup);

// Allocates and fills a ParamRecord; null when the host's allocator fails.
void* ml_setup_params(NeParamHandle handle, const ComponentDef* def);

// Frees a ParamRecord.
void ml_cleanup_params(void* record);

// Defines the module's entry points for one component:
// mexFunction (the only export), local_equation_group_setup, setup_eqn and cleanup_eqn.
#if defined(_WIN32)
#define ML_EXPORT extern "C"
#else
#define ML_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define ML_PLUGIN_ENTRY(component_def)                                                                 \
    static void* setup_eqn(NeParamHandle handle) { return ml_setup_params(handle, &(component_def)); } \
    static void cleanup_eqn(void* record) { ml_cleanup_params(record); }                               \
    static NeGroup local_equation_group_setup(NeBuilder builder)                                       \
    {                                                                                                  \
        return ml_register_group(builder, &(component_def), setup_eqn, cleanup_eqn);                   \
    }                                                                                                  \
    ML_EXPORT void mexFunction(HostEntryRecord* record)                                                \
    {                                                                                                  \
        record->group_setup = local_equation_group_setup;                                              \
    }

#endif
