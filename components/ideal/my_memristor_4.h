/*
 * Exposes the sine-squared-rate memristor, a smooth model with no modes or zero-crossing signals.
 */
#ifndef ML_COMPONENTS_MY_MEMRISTOR_4_H
#define ML_COMPONENTS_MY_MEMRISTOR_4_H
#include "component.h"
extern const ComponentDef my_memristor_4_component;
#endif
