/*
 * Exposes the voltage-threshold memristor, whose mode flags select relaxation or exponential
 * growth.
 */
#ifndef ML_COMPONENTS_MY_MEMRISTOR_5_H
#define ML_COMPONENTS_MY_MEMRISTOR_5_H
#include "component.h"
extern const ComponentDef my_memristor_5_component;
#endif
