/*
 * Declares the ideal_memristor_window component definition for sources that refer to it.
 */
#ifndef ML_COMPONENTS_IDEAL_MEMRISTOR_WINDOW_H
#define ML_COMPONENTS_IDEAL_MEMRISTOR_WINDOW_H
#include "component.h"
extern const ComponentDef ideal_memristor_window_component;
#endif
