/*
 * Exposes the memristor with state rate M*x*i, which has no modes or zero-crossing signals.
 */
#ifndef ML_COMPONENTS_NOVEL_MEMRISTOR_2_H
#define ML_COMPONENTS_NOVEL_MEMRISTOR_2_H
#include "component.h"
extern const ComponentDef novel_memristor_2_component;
#endif
