/*
 * Exposes the memristor with exponential state rate, whose definition supplies mode and
 * zero-crossing methods.
 */
#ifndef ML_COMPONENTS_MY_MEMRISTOR_2_H
#define ML_COMPONENTS_MY_MEMRISTOR_2_H
#include "component.h"
extern const ComponentDef my_memristor_2_component;
#endif
