/*
 * Declares one constant component definition, making it available to other sources.
 */
#ifndef ML_COMPONENTS_HPMEMRISTOR_JOGLEKAR_H
#define ML_COMPONENTS_HPMEMRISTOR_JOGLEKAR_H
#include "component.h"
extern const ComponentDef hpmemristor_joglekar_component;
#endif
