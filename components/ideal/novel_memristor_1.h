/*
 * Exposes the constant-rate memristor and, on 32-bit Windows, its second registration under
 * another path.
 */
#ifndef ML_COMPONENTS_NOVEL_MEMRISTOR_1_H
#define ML_COMPONENTS_NOVEL_MEMRISTOR_1_H
#include "component.h"
extern const ComponentDef novel_memristor_1_component;
#if ML_TARGET == ML_TARGET_WIN32
extern const ComponentDef my_memristor_component; // same model, 32-bit Windows only
#endif
#endif
